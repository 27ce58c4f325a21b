// MexArgs.h — argument checks and conversions shared by the MEX gateways.  Nothing here raises a
// host error: each helper answers, and the gateway decides which message to raise, so that no
// error leaves a helper with memory still held.
#ifndef KORVEX_MEX_ARGS_H
#define KORVEX_MEX_ARGS_H

#include "MexHost.h"

#include <cstdint>
#include <string>

namespace mexargs {

// Count checks of a gateway's inputs and outputs.
inline bool HasAtLeast(int given, int needed) { return given >= needed; }
inline bool HasAtMost(int given, int allowed) { return given <= allowed; }

// True when each of the first `count` inputs is of class double.
bool AllDouble(const mxArray* const inputs[], int count);
bool IsDouble(const mxArray* a);
// True when any of the first `count` inputs is sparse.
bool AnySparse(const mxArray* const inputs[], int count);

// Extent of dimension `which` (0 = rows, 1 = columns) from the dimension vector.
std::int64_t Dimension(const mxArray* a, int which);
std::int64_t ElementCount(const mxArray* a);

// First element as double (the host's scalar reading).
double Scalar(const mxArray* a);
// Truncation toward zero into int; not-a-number gives 0 and values beyond int saturate, where a
// plain conversion would be undefined.
int TruncateToInt(double value);
// The first element, truncated as above, whatever the argument holds: for the arguments whose
// every value has a documented meaning (a thread count that is clamped anyway).
int ScalarAsInt(const mxArray* a);

// What keeps an argument from becoming an int under an IntRule, in the order it is checked.
enum class ScalarFault {
  kNone,
  kNotRealNumeric,  // not a real full numeric array (a cell, struct, text, logical, complex, sparse)
  kNotScalar,       // not exactly one value
  kNotFinite,       // infinite or not a number
  kNotWhole,        // a fraction where the rule refuses one
  kOutOfRange       // outside [lowest, highest] (after the truncation the rule allows)
};

// The values a scalar argument may take.  A bound of -HUGE_VAL or HUGE_VAL is no bound: finite
// values beyond int then saturate, for the gateway's own range check to refuse or clamp.
struct IntRule {
  double lowest;
  double highest;
  bool truncate;  // a fraction is truncated toward zero; else it is refused
};

// kNone when `a` holds exactly one real value of a full numeric array, whatever the value (not a
// number included), else kNotRealNumeric or kNotScalar.  Only then can the host read it as a
// scalar without raising its own error.
ScalarFault RealScalar(const mxArray* a);

// Checks `a` against `rule`; with kNone its value, as an int, is in `value` (untouched otherwise).
// Nothing is read from an argument before its class and size are known to allow it, so that no
// host conversion can fail on it.
ScalarFault ScalarAsInt(const mxArray* a, const IntRule& rule, int& value);

// The message for `fault` of argument `name`: "<name> must be ..., not <what it is>", after
// "<call>: " when call is not empty.
std::string ScalarFaultText(const char* call, const char* name, const mxArray* a, ScalarFault fault,
                            const IntRule& rule);

// A value as the host would print it, without losing digits ("2.5", "1e+300", "Inf", "NaN").
std::string ValueText(double value);
// The dimensions of `a`, "2 x 3".
std::string SizeText(const mxArray* a);

const double* RealData(const mxArray* a);

// New zero-filled real double rows × cols matrix, or nullptr when the sizes are negative, do not
// fit the host's index type, ask for more bytes than an address can count, or the host cannot
// allocate.
mxArray* CreateZeroMatrix(std::int64_t rows, std::int64_t cols);

}  // namespace mexargs

#endif
