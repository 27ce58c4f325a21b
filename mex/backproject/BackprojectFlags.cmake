# Compiler flags of the back-projection computation, shared by the plug-in build and the
# benchmark that compiles the same source, so that both measure the same code.
#  -fno-math-errno    lets sqrt become one instruction and the pixel loop vectorise
#  -fno-trapping-math lets the selects of the rounding become vector blends (FP exception flags are
#                     never read, so no value changes)
#  -ffp-contract=off  no fused multiply-adds: every build (and the test references) rounds the
#                     same operations the same way
#  -O3                the dynamic vectoriser cost model
set(KORVEX_BACKPROJECT_CXXFLAGS
    -std=c++17 -O3 -fno-math-errno -fno-trapping-math -ffp-contract=off -fopenmp -Wall -Wextra)
