// A file opened for binary reading that knows how many bytes are left in it, so that a reader of
// an untrusted file can compare every count the file announces with what the file can still hold
// before it allocates anything for it.  Header-only: the model-file plug-in reads through it
// without linking the library.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

namespace korvex {

class CBoundedFile {
public:
    // Opens `path` and measures its length; false when it cannot be opened or is not a regular
    // file (NotRegular() then says so).  It is looked at first without waiting: opening a FIFO
    // for reading would otherwise wait for a writer, and a reader stuck there cannot be stopped.
    bool Open(const std::string& path) {
        notRegular_ = false;
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            struct stat status;
            notRegular_ = stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
            return false;
        }
        struct stat status;
        const bool regular = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
        close(fd);
        if (!regular) {
            notRegular_ = true;
            return false;
        }
        in_.open(path, std::ios::binary);
        if (!in_.is_open()) return false;
        in_.seekg(0, std::ios::end);
        const std::streamoff end = in_.tellg();
        in_.seekg(0, std::ios::beg);
        // An unmeasurable file (a directory, a pipe) holds nothing that can be read.
        length_ = (in_ && end > 0) ? static_cast<int64_t>(end) : 0;
        position_ = 0;
        return true;
    }

    void Close() {
        if (in_.is_open()) in_.close();
        length_ = position_ = 0;
    }

    // After a failed Open: the path names something other than a regular file.
    bool NotRegular() const { return notRegular_; }

    int64_t Remaining() const { return length_ - position_; }
    int64_t Position() const { return position_; }

    // Whether the rest of the file holds `count` elements of `size` bytes; negative counts never
    // fit, and the product is formed only when it cannot overflow.
    bool Holds(int64_t count, int64_t size) const {
        return count >= 0 && size > 0 && count <= Remaining() / size;
    }

    // Reads exactly `bytes` bytes; false on a short read (the file changed or ended early).
    bool Read(void* to, int64_t bytes) {
        if (bytes < 0 || bytes > Remaining()) return false;
        char* at = static_cast<char*>(to);
        // Chunks keep every request within std::streamsize even where that type is narrow.
        constexpr int64_t kChunk = int64_t(1) << 30;
        while (bytes > 0) {
            const int64_t step = bytes < kChunk ? bytes : kChunk;
            in_.read(at, static_cast<std::streamsize>(step));
            if (in_.gcount() != static_cast<std::streamsize>(step)) {
                position_ = length_;
                return false;
            }
            at += step;
            bytes -= step;
            position_ += step;
        }
        return true;
    }

    bool Skip(int64_t bytes) {
        if (bytes < 0 || bytes > Remaining()) return false;
        in_.seekg(static_cast<std::streamoff>(bytes), std::ios::cur);
        if (!in_) return false;
        position_ += bytes;
        return true;
    }

    bool Rewind() {
        in_.clear();
        in_.seekg(0, std::ios::beg);
        position_ = 0;
        return static_cast<bool>(in_);
    }

    // Little-endian scalars.  The hosts this runs on are little-endian, so arrays are read
    // straight into memory elsewhere; the scalars are assembled byte by byte all the same.
    bool ReadInt32(int32_t& value) {
        unsigned char b[4];
        if (!Read(b, 4)) return false;
        const uint32_t u = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        std::memcpy(&value, &u, 4);
        return true;
    }

    bool ReadInt64(int64_t& value) {
        unsigned char b[8];
        if (!Read(b, 8)) return false;
        uint64_t u = 0;
        for (int k = 7; k >= 0; --k) u = u << 8 | b[k];
        std::memcpy(&value, &u, 8);
        return true;
    }

private:
    std::ifstream in_;
    int64_t length_ = 0;
    int64_t position_ = 0;
    bool notRegular_ = false;
};

}  // namespace korvex
