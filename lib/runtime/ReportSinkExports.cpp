// The export that hands the library's report lines to the host (ReportSink.h); needs no context.
#include "ExportGuard.h"
#include "ReportSink.h"
#include "korvexctcl.h"

using namespace korvex;

extern "C" KORVEX_API int SetReportSink(void (*sink)(const char* line, void* user), void* user) {
    return CallGuarded([&] {
        ReplaceReportSink(sink, user);
        return 0;
    });
}
