// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Opening a file that must be a regular file, without ever blocking: a FIFO, a device, a
// socket or a folder at the path is refused at once, never waited on for a peer nor read
// without end. Any thread; no Qt message is ever emitted (the log uses it).
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <sys/types.h>

// An owned descriptor, closed on destruction. Move only.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : m_fd(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.Release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int Get() const { return m_fd; }
  bool Valid() const { return m_fd >= 0; }
  // Gives the descriptor up; the caller closes it.
  int Release();

 private:
  int m_fd = -1;
};

struct RegularFile {
  FileDescriptor fd;       // valid only when the open succeeded and the file is regular
  std::int64_t size = 0;   // the size fstat gave right after the open
  int error = 0;           // errno of the failed open (ENOENT: nothing there); 0 when opened
  bool notRegular = false;  // something other than a regular file is there
  // Why it was refused, in English for the log ("not a regular file (a FIFO)", "No such file
  // or directory"); empty when opened.
  QString problem;
  bool Ok() const { return fd.Valid(); }
};

// Opens `path` with `flags` (O_RDONLY, O_WRONLY | O_APPEND | O_CREAT, ...) plus O_NONBLOCK,
// O_NOCTTY and O_CLOEXEC, `mode` for a created file, and keeps the descriptor only when
// fstat on it says regular file, so nothing can be swapped in between a check and the open.
// With `followLinks` false a symbolic link at the path is refused (O_NOFOLLOW). A FIFO with
// no writer or reader does not block the open (O_NONBLOCK); one with a peer is refused by
// the fstat. The descriptor keeps O_NONBLOCK, which a regular file ignores.
RegularFile OpenRegularFile(const QByteArray& path, int flags, mode_t mode = 0644, bool followLinks = true);
// The same for a QString path (encoded as the file system expects).
RegularFile OpenRegularFile(const QString& path, int flags, mode_t mode = 0644, bool followLinks = true);

// "not a regular file (a FIFO)" and the like, in English for the log, for what fstat or
// lstat gave of something that is not a regular file.
QString NotRegularFileProblem(mode_t mode);

// Reads the whole of `file` from its current offset, at most `maxBytes`. Nothing when a read
// fails or the file holds more than `maxBytes` (then `tooLarge` is set when given).
bool ReadAllBounded(const RegularFile& file, std::int64_t maxBytes, QByteArray& out, bool* tooLarge = nullptr);
