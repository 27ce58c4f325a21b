// Message lines assembled from text and numbers, numbers in the stream's default format (six
// significant digits for floating-point values).
#pragma once

#include <sstream>
#include <string>
#include <utility>

namespace korvex {

template <class... Parts>
std::string MessageText(Parts&&... parts) {
    std::ostringstream text;
    (text << ... << std::forward<Parts>(parts));
    return text.str();
}

}  // namespace korvex
