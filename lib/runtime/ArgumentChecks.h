// Checks of an entry point's arguments before any device work or host write: each refusal is
// one line "Error: <operation>: <what is wrong>" and the check answers false.  Sizes arrive as
// signed 32-bit values; none may reach a size_t negative, and products that index device arrays
// with int arithmetic must fit in int32.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace korvex {

struct NamedPointer {
    const void* pointer;
    const char* name;
};

// Every pointer is non-null.
bool CheckPointers(const char* operation, std::initializer_list<NamedPointer> pointers);

// minimum <= value (and value <= maximum when one is given).
bool CheckCount(const char* operation, const char* name, int64_t value, int64_t minimum,
                int64_t maximum = INT32_MAX);

// The product of the given (already checked, non-negative) counts is at most `limit`.
bool CheckProduct(const char* operation, const char* what, std::initializer_list<int64_t> factors,
                  int64_t limit = INT32_MAX);

// A finite value; with `positive`, also above zero.
bool CheckFinite(const char* operation, const char* name, double value, bool positive);

}  // namespace korvex
