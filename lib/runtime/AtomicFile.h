// Writing a file so that nothing is lost: the bytes go to a temporary file in the final file's
// own folder, which is flushed to the disk and renamed over the final name only when it is
// complete.  A reader of the final name sees the old file or the new one, never a part of one;
// a write that fails (a full disk, a folder that does not exist) leaves the old file untouched
// and removes the temporary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace korvex {

class CAtomicFile {
public:
    explicit CAtomicFile(std::string path);
    // Removes the temporary unless Commit succeeded.
    ~CAtomicFile();
    CAtomicFile(const CAtomicFile&) = delete;
    CAtomicFile& operator=(const CAtomicFile&) = delete;

    // Creates the temporary; false when it cannot be created (Problem() says why).
    bool Open();
    // Appends `bytes` bytes; after the first failure every further write fails at once, so a
    // writer may chain writes and look at the result once.
    bool Write(const void* data, size_t bytes);
    // Flushes the temporary to the disk and closes it, without renaming it yet: a writer of two
    // files that belong together finishes both before either takes its final name.  False when
    // any write or this step failed (the temporary is then removed).
    bool Finish();
    // Finishes the temporary if that is still to do and renames it over the final name.  False
    // when any write or step failed: the temporary is removed, the final name untouched.
    bool Commit();
    // Bytes written so far.
    uint64_t Written() const { return written_; }

    const std::string& Path() const { return path_; }
    // Why the file could not be written, e.g. "No space left on device"; empty while all went well.
    const std::string& Problem() const { return problem_; }

private:
    void Fail(int error);
    void Discard();

    std::string path_;
    std::string temporary_;
    std::FILE* file_ = nullptr;
    std::string problem_;
    bool committed_ = false;
    bool finished_ = false;
    uint64_t written_ = 0;
};

}  // namespace korvex
