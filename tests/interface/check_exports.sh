#!/usr/bin/env bash
# The shared library exports exactly its interface: the plain C entry points, the context
# pointer and the timer's members, and nothing else (no helper, no template instance).
set -euo pipefail
lib=$1
expected=$(cat <<'LIST'
BackProjectionSetup
CleanUpCL
Deconv
DeconvInterp2D
DeconvInterpRecon2D
DeconvInterpRecon3D
DoRecon
DoRecon2D
DoRecon3D
FileExists
FilterResponseData
GetVersionCL
InitCL
Interp2D
Interp2DRecon2D
Interp2DRecon3D
KorvexGpu
ListOclBinaries
PPP
PrepareMBR
ReconMBR
ReconMBRWithOptions
ReleaseMBR
SetReportSink
SetSensorSpectraAndChannels
ZRPerformanceCounter::Duration()
ZRPerformanceCounter::Print()
ZRPerformanceCounter::Print(double)
ZRPerformanceCounter::Start()
ZRPerformanceCounter::Stop(double*)
ZRPerformanceCounter::TimeStamp(bool)
ZRPerformanceCounter::ZRPerformanceCounter()
ZRPerformanceCounter::operator=(ZRPerformanceCounter const&)
cUnmix_M_pinv
clDWT2
clErrorMessage
clReconWL
clSetFiltersD
clSetFiltersS
clT2WL
clT2WL2
clWAVEDEC2
clWAVEDEC2m
clWLLoadModel
LIST
)
actual=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TBDRVW]$/ {print $3}' | c++filt | sort -u)
if [ "$actual" != "$(printf '%s\n' "$expected" | sort -u)" ]; then
  echo "exports differ from the interface:"
  diff <(printf '%s\n' "$expected" | sort -u) <(printf '%s\n' "$actual") || true
  exit 1
fi
# The C entry points carry undecorated names.
nm -D --defined-only "$lib" | grep -q ' T InitCL$'
echo "exports OK"
