// The temporary-and-rename writer.
#include "AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace korvex {

namespace {

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name no other writer of this process or another one picks at the same time.
std::string TemporaryName(const std::string& path, unsigned attempt) {
    static std::atomic<unsigned> counter{0};
    const auto ticks = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    const std::string folder = FolderOf(path);
    return (folder == "/" ? std::string() : folder) + "/." + NameOf(path) + "." + std::to_string(getpid()) + "." +
           std::to_string(counter.fetch_add(1) + attempt) + "." + std::to_string(ticks % 1000000007ull) + ".tmp";
}

}  // namespace

CAtomicFile::CAtomicFile(std::string path) : path_(std::move(path)) {}

CAtomicFile::~CAtomicFile() { Discard(); }

void CAtomicFile::Fail(int error) {
    if (problem_.empty()) problem_ = std::strerror(error != 0 ? error : EIO);
}

void CAtomicFile::Discard() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!committed_ && !temporary_.empty()) unlink(temporary_.c_str());
    temporary_.clear();
}

bool CAtomicFile::Open() {
    Discard();
    problem_.clear();
    committed_ = false;
    finished_ = false;
    written_ = 0;
    if (path_.empty() || path_.back() == '/') {
        problem_ = "the name names no file";
        return false;
    }
    // The new file keeps the permissions of the one it replaces; a new name gets the usual ones
    // (0666 less the process's umask, as any created file).
    mode_t mode = 0666;
    struct stat existing;
    const bool replaces = stat(path_.c_str(), &existing) == 0;
    if (replaces && S_ISREG(existing.st_mode)) mode = existing.st_mode & 07777;
    int fd = -1;
    for (unsigned attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary_ = TemporaryName(path_, attempt);
        fd = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        Fail(errno);
        temporary_.clear();
        return false;
    }
    if (replaces && S_ISREG(existing.st_mode)) fchmod(fd, mode);
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr) {
        Fail(errno);
        close(fd);
        Discard();
        return false;
    }
    return true;
}

bool CAtomicFile::Write(const void* data, size_t bytes) {
    if (file_ == nullptr || finished_ || !problem_.empty()) {
        if (problem_.empty()) problem_ = "the file is not open";
        return false;
    }
    // Pieces of at most 1 GiB: one fwrite call is not asked for more than a 32-bit size_t says.
    constexpr size_t kPiece = size_t(1) << 30;
    const char* in = static_cast<const char*>(data);
    while (bytes > 0) {
        const size_t piece = bytes < kPiece ? bytes : kPiece;
        errno = 0;
        if (std::fwrite(in, 1, piece, file_) != piece) {
            Fail(errno);
            return false;
        }
        in += piece;
        bytes -= piece;
        written_ += piece;
    }
    return true;
}

bool CAtomicFile::Finish() {
    if (finished_) return problem_.empty();
    if (file_ == nullptr) {
        if (problem_.empty()) problem_ = "the file is not open";
        Discard();
        return false;
    }
    // A full disk may show only when the last buffer goes out, or when the data reach the disk.
    if (problem_.empty()) {
        errno = 0;
        if (std::fflush(file_) != 0) Fail(errno);
    }
    if (problem_.empty() && fsync(fileno(file_)) != 0 && errno != EINVAL && errno != EROFS) Fail(errno);
    std::FILE* file = file_;
    file_ = nullptr;
    errno = 0;
    if (std::fclose(file) != 0) Fail(errno);
    if (!problem_.empty()) {
        Discard();
        return false;
    }
    finished_ = true;
    return true;
}

bool CAtomicFile::Commit() {
    if (!Finish()) return false;
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
        Fail(errno);
        Discard();
        return false;
    }
    committed_ = true;
    temporary_.clear();
    // The rename itself reaches the disk with the folder's entry.
    const int folder = open(FolderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
    return true;
}

}  // namespace korvex
