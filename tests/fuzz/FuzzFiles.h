// What the file-reading fuzz targets share: a scratch directory of their own, made the current
// directory and the kernel-file directory, and the input written into one of its files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzfiles {

// The scratch directory (created on first use, current directory and KORVEXFILES1 from then on).
const std::string& Directory();

// Writes the input as the file `name` of the scratch directory and returns its path.
std::string WriteInput(const char* name, const uint8_t* data, size_t size);

}  // namespace fuzzfiles
