// Argument checks of the entry points.
#include "ArgumentChecks.h"

#include <cmath>

#include "ClStatus.h"

namespace korvex {

// Tests arguments one group at a time; the first failure in a call sends one message to Refuse and
// answers false, and later items are not looked at. The checks change nothing, but CheckProduct
// relies on its factors having passed CheckCount.
bool CheckPointers(const char* operation, std::initializer_list<NamedPointer> pointers) {
    for (const NamedPointer& p : pointers) {
        if (p.pointer == nullptr) {
            Refuse("%s: %s is NULL", operation, p.name);
            return false;
        }
    }
    return true;
}

bool CheckCount(const char* operation, const char* name, int64_t value, int64_t minimum, int64_t maximum) {
    if (value >= minimum && value <= maximum) return true;
    if (value < minimum)
        Refuse("%s: %s must be at least %lld (got %lld)", operation, name, static_cast<long long>(minimum),
               static_cast<long long>(value));
    else
        Refuse("%s: %s must be at most %lld (got %lld)", operation, name, static_cast<long long>(maximum),
               static_cast<long long>(value));
    return false;
}

bool CheckProduct(const char* operation, const char* what, std::initializer_list<int64_t> factors, int64_t limit) {
    // Each factor is below 2^31, so the running product is compared before it can overflow.
    int64_t product = 1;
    for (int64_t f : factors) {
        // Integer division keeps the test exact: with limit 10, product 3 and factor 4, 10 / 4 is
        // 2 and 3 > 2 refuses 12. A zero factor skips the division and makes the product 0, so
        // later factors pass.
        if (f != 0 && product > limit / f) {
            Refuse("%s: %s exceeds %lld elements", operation, what, static_cast<long long>(limit));
            return false;
        }
        product *= f;
    }
    return true;
}

bool CheckFinite(const char* operation, const char* name, double value, bool positive) {
    // NaN and both infinities fail whatever `positive` says.
    if (std::isfinite(value) && (!positive || value > 0.0)) return true;
    Refuse(positive ? "%s: %s must be finite and above zero (got %g)" : "%s: %s must be finite (got %g)", operation,
           name, value);
    return false;
}

}  // namespace korvex
