// RegularFile.h — the check that a path the plug-ins are to read names a regular file.  A FIFO
// without a writer blocks a plain open for reading for ever (and the host with it, which then
// ignores the signals that would end it); a directory or a device opens but holds no file
// contents.  The path is opened without waiting (O_NONBLOCK) and kept only when fstat finds a
// regular file.  Nothing here raises a host error.
#ifndef KORVEX_MEX_REGULAR_FILE_H
#define KORVEX_MEX_REGULAR_FILE_H

#include <string>

namespace mexargs {

class RegularFile {
public:
  enum class Status { kRegular, kCannotOpen, kNotRegular };

  RegularFile() = default;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile() { Close(); }

  // Opens `path` (read-only, non-blocking, closed on exec) and keeps it open only when it is a
  // regular file; `Kind` then or after kNotRegular says what the path names.
  Status Open(const std::string& path);
  void Close();

  // A path that names the very file opened, whatever becomes of `path` afterwards: the
  // descriptor's entry under /proc/self/fd where the system offers it (and it leads to the same
  // file), else the path given.  Valid after kRegular until Close.
  const std::string& SamePath() const { return same_; }
  // What the path named: "a regular file", "a directory", "a FIFO", "a character device", ...
  const char* Kind() const { return kind_; }

private:
  int fd_ = -1;
  std::string same_;
  const char* kind_ = "";
};

// "<path> is not a regular file (<kind>)".
std::string NotRegularText(const std::string& path, const RegularFile& file);

}  // namespace mexargs

#endif
