// Reading of a model file whose length is known up front, so that every count read from it can
// be checked against the bytes that are really there before anything is allocated for it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

namespace korvex {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

class ModelFileReader {
public:
    // f positioned at `position` bytes from the start of the file.
    ModelFileReader(std::FILE* f, uint64_t position);

    uint64_t Length() const { return length_; }
    uint64_t Remaining() const { return length_ > position_ ? length_ - position_ : 0; }
    // Reads exactly `bytes` bytes; false on a short read.
    bool Read(void* target, uint64_t bytes);

private:
    std::FILE* file_;
    uint64_t length_ = 0;
    uint64_t position_;
};

}  // namespace korvex
