// Opening the library's own files (kernel program, binary cache, container) for reading: only a
// regular file is opened, and never in a way that blocks, so that a FIFO of that name cannot
// stall InitCL and a directory of that name is not taken for an empty file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace korvex {

enum class FileKind { Regular, Missing, NotRegular };

// The file opened for binary reading and its kind; null unless the kind is Regular.  `length`
// is the file's size in bytes.
std::FILE* OpenRegularFile(const std::string& path, FileKind& kind, int64_t& length);

}  // namespace korvex
