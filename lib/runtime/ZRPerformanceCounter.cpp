// The exported timer: monotonic clock ticks in nanoseconds, local time with milliseconds.
#include <sys/time.h>
#include <time.h>

#include <cstdio>

#include "PerformanceCounterFormat.h"
#include "korvexctcl.h"

namespace korvex {
namespace {

// Measures elapsed time from a clock that changes of the system time do not set back, and formats
// durations and wall-clock times. Start and Stop record ticks, Stop derives the seconds, and Print
// shows them. Print and TimeStamp write into the same text member and return a pointer to it, so
// each call overwrites the previous result.
int64_t MonotonicTicks() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

}  // namespace
}  // namespace korvex

// The timer belongs to the exported interface: it stays outside the library's namespace.
ZRPerformanceCounter::ZRPerformanceCounter()
    : text{}, frequency(1000000000LL), startTicks(korvex::MonotonicTicks()), stopTicks(0), duration(0.0) {}

ZRPerformanceCounter& ZRPerformanceCounter::operator=(const ZRPerformanceCounter& other) {
    for (int i = 0; i < 64; ++i) text[i] = other.text[i];
    frequency = other.frequency;
    startTicks = other.startTicks;
    stopTicks = other.stopTicks;
    duration = other.duration;
    return *this;
}

void ZRPerformanceCounter::Start() { startTicks = korvex::MonotonicTicks(); }

double ZRPerformanceCounter::Stop(double* accumulator) {
    stopTicks = korvex::MonotonicTicks();
    duration = static_cast<double>(stopTicks - startTicks) / static_cast<double>(frequency);
    if (accumulator != nullptr) *accumulator += duration;
    return duration;
}

double ZRPerformanceCounter::Duration() { return duration; }

const char* ZRPerformanceCounter::Print(double seconds) {
    // The negated comparison also sends not-a-number here, along with zero and negative values.
    if (!(seconds > 2.220446049250313e-16)) {
        std::snprintf(text, sizeof(text), "0 s");
    } else if (seconds >= 1.0) {
        // snprintf cuts a value of more than 60 digits to the buffer.
        std::snprintf(text, sizeof(text), "%.2f s", seconds);
    } else {
        // m, u, n, p as fixed; f and a below a picosecond (the smallest value above the
        // threshold needs six steps).
        static const char kUnits[] = "munpfa";
        int k = 0;
        // 0.0025 becomes 2.5 after one step and prints as "2.50 ms". Rounding comes afterwards, so
        // 0.999999 prints as "1000.00 ms".
        while (seconds < 1.0) {
            seconds *= 1000.0;
            ++k;
        }
        std::snprintf(text, sizeof(text), "%.2f %cs", seconds, kUnits[k - 1]);
    }
    return text;
}

const char* ZRPerformanceCounter::Print() { return Print(duration); }

const char* ZRPerformanceCounter::TimeStamp(bool withDate) {
    timeval now;
    gettimeofday(&now, nullptr);
    tm local;
    const time_t seconds = now.tv_sec;
    localtime_r(&seconds, &local);
    korvex::FormatLocalTime(text, sizeof(text), local, static_cast<int>(now.tv_usec / 1000), withDate);
    return text;
}

namespace korvex {

void FormatLocalTime(char* text, size_t size, const tm& local, int milliseconds, bool withDate) {
    // tm counts years from 1900 and months from 0, so 100 and 0 print as 2000-01.
    if (withDate)
        std::snprintf(text, size, "%4d-%02d-%02dT%02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, milliseconds);
    else
        std::snprintf(text, size, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec, milliseconds);
}

}  // namespace korvex
