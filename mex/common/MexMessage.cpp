// MexMessage.cpp — error messages in host memory.
#include "MexMessage.h"

#include <cstddef>
#include <cstring>

namespace mexargs {

char* HostCopy(const char* text)
{
  const std::size_t size = std::strlen(text) + 1;
  char* copy = static_cast<char*>(mxMalloc(size));
  std::memcpy(copy, text, size);
  return copy;
}

char* HostCopy(const std::string& text) { return HostCopy(text.c_str()); }

}  // namespace mexargs
