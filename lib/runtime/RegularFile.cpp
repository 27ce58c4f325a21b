// Opening regular files for reading.
#include "RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvex {

std::FILE* OpenRegularFile(const std::string& path, FileKind& kind, int64_t& length) {
    length = 0;
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        struct stat status;
        kind = (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) ? FileKind::NotRegular
                                                                                : FileKind::Missing;
        return nullptr;
    }
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        kind = FileKind::NotRegular;
        return nullptr;
    }
    // Reads of a regular file never block; the flag is cleared all the same for the stdio layer.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* file = fdopen(fd, "rb");
    if (file == nullptr) {
        close(fd);
        kind = FileKind::Missing;
        return nullptr;
    }
    kind = FileKind::Regular;
    length = static_cast<int64_t>(status.st_size);
    return file;
}

}  // namespace korvex
