// MexText.cpp — text arguments of the MEX gateways.
#include "MexText.h"

namespace mexargs {

bool Text(const mxArray* a, std::string& text)
{
  if (a == nullptr || !mxIsChar(a)) return false;
  char* copy = mxArrayToString(a);
  if (copy == nullptr) return false;
  bool copied = true;
  try {
    text = copy;
  } catch (...) {
    // The assignment can throw when memory runs out; catching it here lets mxFree still run.
    copied = false;
  }
  mxFree(copy);
  return copied;
}

bool OptionalText(const mxArray* a, std::string& text, bool& present)
{
  present = false;
  text.clear();
  // Tested before Text, which would refuse an empty array that is not of character class.
  if (a != nullptr && mxIsEmpty(a)) return true;
  if (!Text(a, text)) return false;
  present = !text.empty();
  return true;
}

}  // namespace mexargs
