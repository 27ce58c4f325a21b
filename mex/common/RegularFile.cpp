// RegularFile.cpp — the non-blocking open and fstat of a path to be read.
#include "RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mexargs {

namespace {

const char* KindOf(mode_t mode)
{
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "of another type";
}

}  // namespace

RegularFile::Status RegularFile::Open(const std::string& path)
{
  // Drops the descriptor of an earlier Open, so one object can be used for several paths.
  Close();
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return Status::kCannotOpen;
  struct stat opened;
  if (::fstat(fd_, &opened) != 0) {
    Close();
    return Status::kCannotOpen;
  }
  // Set before the type test because Close leaves kind_ alone, so NotRegularText can still name
  // the type after a refusal.
  kind_ = KindOf(opened.st_mode);
  if (!S_ISREG(opened.st_mode)) {
    Close();
    return Status::kNotRegular;
  }
  same_ = "/proc/self/fd/" + std::to_string(fd_);
  struct stat entry;
  // Device and inode together identify a file. If the /proc entry is absent or leads elsewhere,
  // the caller's path is used.
  if (::stat(same_.c_str(), &entry) != 0 || entry.st_dev != opened.st_dev || entry.st_ino != opened.st_ino)
    same_ = path;
  return Status::kRegular;
}

void RegularFile::Close()
{
  if (fd_ >= 0) ::close(fd_);
  // Resetting to -1 makes a repeated Close, including the destructor's, do nothing rather than
  // close a reused descriptor number.
  fd_ = -1;
  same_.clear();
}

std::string NotRegularText(const std::string& path, const RegularFile& file)
{
  return path + " is not a regular file (" + file.Kind() + ")";
}

}  // namespace mexargs
