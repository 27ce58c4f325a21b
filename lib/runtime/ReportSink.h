// Where the reporting layer's text goes: standard output (and standard error for the few lines
// that belong there) as the C library writes it, or, once a host has set a sink, the sink, one
// call per line without its line break.  Every report holds the one reporting lock while it is
// written, so that lines from worker threads neither interleave nor race a change of sink.
#pragma once

#include <cstdarg>
#include <mutex>

namespace korvex {

using ReportSinkFunction = void (*)(const char* line, void* user);

// The reporting lock: recursive, so that a report written while another is being composed on the
// same thread (a sink that reports) does not wait for itself.  Never destroyed, so that reports
// written while the process ends still find it.
std::recursive_mutex& ReportMutex();

// Replaces the sink (NULL: standard output again).  Takes the reporting lock.
void ReplaceReportSink(ReportSinkFunction sink, void* user);

// With the reporting lock held: whether a sink is set.
bool ReportSinkSet();

// With the reporting lock held and a sink set: prefix, the formatted text and suffix (either may
// be NULL) go to the sink line by line.  A text that does not end in a line break still ends its
// line: the sink cannot join it to whatever a later report says.
void SendToReportSink(const char* prefix, const char* format, va_list arguments, const char* suffix);

}  // namespace korvex
