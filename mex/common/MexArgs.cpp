// MexArgs.cpp — argument checks and conversions shared by the MEX gateways.
#include "MexArgs.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace mexargs {

// The null test comes first, so a null pointer answers false and never reaches the host call;
// AllDouble relies on this.
bool IsDouble(const mxArray* a) { return a != nullptr && mxIsDouble(a); }

// A count of 0 gives true, so the gateway must check the number of inputs separately.
bool AllDouble(const mxArray* const inputs[], int count)
{
  for (int i = 0; i < count; ++i) {
    if (!IsDouble(inputs[i])) return false;
  }
  return true;
}

bool AnySparse(const mxArray* const inputs[], int count)
{
  for (int i = 0; i < count; ++i) {
    if (mxIsSparse(inputs[i])) return true;
  }
  return false;
}

std::int64_t Dimension(const mxArray* a, int which)
{
  // Every host array has at least two dimensions, so rows and columns are always present.
  const mwSize* dims = mxGetDimensions(a);
  // No bounds check: which must be below the array's number of dimensions. Higher dimensions are
  // not folded in as mxGetN does: for 2 x 3 x 4, which = 1 gives 3, not 12.
  return static_cast<std::int64_t>(dims[which]);
}

std::int64_t ElementCount(const mxArray* a) { return static_cast<std::int64_t>(mxGetNumberOfElements(a)); }

double Scalar(const mxArray* a) { return mxGetScalar(a); }

int TruncateToInt(double value)
{
  // Not-a-number compares false with both limits below, so without this test it would reach the
  // cast, which is undefined for it.
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (value <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  // Only values strictly between the limits get here, so the cast is defined; -2.7 gives -2.
  return static_cast<int>(value);
}

int ScalarAsInt(const mxArray* a) { return TruncateToInt(Scalar(a)); }

namespace {

bool IsRealFullNumeric(const mxArray* a)
{
  return a != nullptr && mxIsNumeric(a) && !mxIsComplex(a) && !mxIsSparse(a);
}

bool Bounded(double bound) { return std::isfinite(bound); }

// The format must consume exactly one double. Text beyond 63 characters is cut by snprintf, though
// still terminated, which matters for "%.0f" with very large bounds.
std::string Format(const char* format, double value)
{
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

ScalarFault RealScalar(const mxArray* a)
{
  // Class before count: this also stops a null pointer before ElementCount passes it to the host.
  if (!IsRealFullNumeric(a)) return ScalarFault::kNotRealNumeric;
  if (ElementCount(a) != 1) return ScalarFault::kNotScalar;
  return ScalarFault::kNone;
}

ScalarFault ScalarAsInt(const mxArray* a, const IntRule& rule, int& value)
{
  const ScalarFault shape = RealScalar(a);
  if (shape != ScalarFault::kNone) return shape;
  const double given = Scalar(a);
  if (!std::isfinite(given)) return ScalarFault::kNotFinite;
  const double whole = std::trunc(given);
  if (whole != given && !rule.truncate) return ScalarFault::kNotWhole;
  // The range applies to the truncated value: with truncate set and highest 10, 10.9 passes as 10,
  // while 11 is refused.
  if (whole < rule.lowest || whole > rule.highest) return ScalarFault::kOutOfRange;
  // Saturation matters only for rules wider than int: with highest HUGE_VAL, 3e9 is stored as
  // 2147483647.
  value = TruncateToInt(whole);
  return ScalarFault::kNone;
}

std::string ValueText(double value)
{
  // Not-a-number never equals itself, so the read-back test below could not recognise it.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
  // The shortest of the usual widths that reads back as the same value.
  for (const char* format : {"%.6g", "%.15g"}) {
    const std::string text = Format(format, value);
    // 1234567 prints as 1.23457e+06 at six digits, which reads back as 1234570, so the
    // fifteen-digit form is returned instead.
    if (std::strtod(text.c_str(), nullptr) == value) return text;
  }
  return Format("%.17g", value);
}

std::string SizeText(const mxArray* a)
{
  const mwSize count = mxGetNumberOfDimensions(a);
  const mwSize* dims = mxGetDimensions(a);
  std::string text;
  for (mwSize k = 0; k < count; ++k) {
    if (k > 0) text += " x ";
    text += std::to_string(static_cast<unsigned long long>(dims[k]));
  }
  return text;
}

// The fault must be the one found for this same argument: the cases after kNotScalar read a as a
// scalar, which is valid only once RealScalar has accepted it.
std::string ScalarFaultText(const char* call, const char* name, const mxArray* a, ScalarFault fault,
                            const IntRule& rule)
{
  std::string text = call != nullptr && *call != '\0' ? std::string(call) + ": " : std::string();
  text += name;
  switch (fault) {
    case ScalarFault::kNone:
      return std::string();
    case ScalarFault::kNotRealNumeric: {
      text += " must be a real numeric scalar, not a ";
      if (a == nullptr) return text + "missing value";
      if (mxIsSparse(a)) text += "sparse ";
      if (mxIsComplex(a)) text += "complex ";
      return text + mxGetClassName(a);
    }
    case ScalarFault::kNotScalar:
      return text + " must be a real numeric scalar, not a " + SizeText(a) + " array";
    case ScalarFault::kNotFinite:
      return text + " must be finite, not " + ValueText(Scalar(a));
    case ScalarFault::kNotWhole:
      return text + " must be a whole number, not " + ValueText(Scalar(a));
    case ScalarFault::kOutOfRange: {
      const std::string low = Format("%.0f", rule.lowest), high = Format("%.0f", rule.highest);
      // An infinite bound is left out of the text. For kSideRule-like bounds 1 and 46340, a given
      // 50000 yields "must be from 1 to 46340, not 50000".
      if (Bounded(rule.lowest) && Bounded(rule.highest)) text += " must be from " + low + " to " + high;
      else if (Bounded(rule.lowest)) text += " must be at least " + low;
      else text += " must be at most " + high;
      // Shows the value as given, before any truncation.
      return text + ", not " + ValueText(Scalar(a));
    }
  }
  return text;
}

const double* RealData(const mxArray* a) { return mxGetPr(a); }

mxArray* CreateZeroMatrix(std::int64_t rows, std::int64_t cols)
{
  const std::int64_t limit = static_cast<std::int64_t>(std::numeric_limits<mwSize>::max());
  if (rows < 0 || cols < 0 || rows > limit || cols > limit) return nullptr;
  // The host counts the bytes in a signed address-sized type, which rows · cols · 8 can wrap.
  const double bytes = static_cast<double>(rows) * static_cast<double>(cols) * sizeof(double);
  // The product is formed in double, which rounds but does not wrap: 2^31 rows by 2^31 columns
  // need 2^65 bytes, which 64-bit arithmetic would reduce to 0.
  if (bytes > static_cast<double>(std::numeric_limits<std::ptrdiff_t>::max())) return nullptr;
  const mwSize dims[2] = {static_cast<mwSize>(rows), static_cast<mwSize>(cols)};
  return mxCreateNumericArray(2, dims, mxDOUBLE_CLASS, mxREAL);
}

}  // namespace mexargs
