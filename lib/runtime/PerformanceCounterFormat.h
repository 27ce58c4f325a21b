// Text form of a local time for ZRPerformanceCounter::TimeStamp.
#pragma once

#include <time.h>

#include <cstddef>

namespace korvex {

// "YYYY-MM-DDThh:mm:ss.mmm" with the date, "hh:mm:ss.mmm" without.
void FormatLocalTime(char* text, size_t size, const tm& local, int milliseconds, bool withDate);

}  // namespace korvex
