// MexText.h — text arguments of the MEX gateways, copied out of the host's character arrays.
// Nothing here raises a host error, and the host's copy is released before each helper returns.
#ifndef KORVEX_MEX_TEXT_H
#define KORVEX_MEX_TEXT_H

#include "MexHost.h"

#include <string>

namespace mexargs {

// The text of a character array into `text`; false for any other argument.
bool Text(const mxArray* a, std::string& text);

// An optional text: a character array (its text; an empty one counts as absent) or an empty
// array of any class (absent).  False for anything else.
bool OptionalText(const mxArray* a, std::string& text, bool& present);

}  // namespace mexargs

#endif
