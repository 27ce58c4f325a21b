// OpenCL status names and the one report format every OpenCL failure of the library uses.
//
// Everything the library says goes through the writers here.  Without a report sink they write
// to standard output (standard error for PrintErrorLine) exactly as described below; with one
// (SetReportSink, ReportSink.h) the same text reaches the sink one line at a time, without line
// breaks, and a text that does not end in a line break still ends its line there.  Any thread
// may report: each report is written whole under the reporting lock.
#pragma once

#include <CL/cl.h>

namespace korvex {

// Table name of an OpenCL status without its "CL_" prefix, or "***UKNOWN STATUS VALUE***".
const char* ClStatusName(int status);

// "<message>(<NAME> (<status>) ) in line <line> in file <source>\n" on standard output.
void ReportClError(const char* message, cl_int status, int line, const char* sourceName);

// The short form where there is no status: "<message>in line <line> in file <source>\n".
void ReportShort(const char* message, int line, const char* sourceName);

// A line of text on standard output, flushed, so that reports and progress interleave
// correctly with a host's own output.
void PrintLine(const char* text);
void PrintText(const char* text);
// printf-style text on standard output, flushed.
void PrintFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A call refused before any device work: one line "Error: <text>" on standard output; returns 1
// so that a caller can write `return Refuse(...)`.
int Refuse(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A line of text on standard error, flushed: for the few messages that belong there.
void PrintErrorLine(const char* text);

}  // namespace korvex
