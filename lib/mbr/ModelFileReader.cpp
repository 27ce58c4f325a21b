// Model file reading with its length known.
#include "ModelFileReader.h"

#include <sys/stat.h>

namespace korvex {

ModelFileReader::ModelFileReader(std::FILE* f, uint64_t position) : file_(f), position_(position) {
    struct stat status;
    if (fstat(fileno(f), &status) == 0 && status.st_size > 0) length_ = static_cast<uint64_t>(status.st_size);
}

bool ModelFileReader::Read(void* target, uint64_t bytes) {
    // Large arrays are read in pieces: one fread call must not be asked for more than size_t
    // can say on a 32-bit host.
    constexpr uint64_t kPiece = uint64_t(1) << 30;
    char* out = static_cast<char*>(target);
    while (bytes > 0) {
        const size_t piece = static_cast<size_t>(bytes < kPiece ? bytes : kPiece);
        const size_t got = std::fread(out, 1, piece, file_);
        position_ += got;
        if (got != piece) return false;
        out += piece;
        bytes -= piece;
    }
    return true;
}

}  // namespace korvex
