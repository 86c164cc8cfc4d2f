// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/RegularFile.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens a path only when a regular file is behind it, and reads such a file up to a limit.
// OpenRegularFile checks the kind on the open descriptor and returns either that descriptor with a
// size or a problem text. ReadAllBounded takes this result and reads on from the descriptor's
// position.
const char* KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "of an unknown kind";
}

}  // namespace

QString NotRegularFileProblem(mode_t mode) {
  return QStringLiteral("not a regular file (%1)").arg(QLatin1String(KindOf(mode)));
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = other.Release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (m_fd >= 0) ::close(m_fd);
}

// The caller must close what it gets; the destructor no longer will.
int FileDescriptor::Release() {
  const int fd = m_fd;
  m_fd = -1;
  return fd;
}

RegularFile OpenRegularFile(const QByteArray& path, int flags, mode_t mode, bool followLinks) {
  RegularFile result;
  // O_NONBLOCK keeps the open from waiting on a FIFO for its other end.
  int all = flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (!followLinks) all |= O_NOFOLLOW;
  int fd = -1;
  do {
    fd = ::open(path.constData(), all, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    result.error = errno;
    // ENXIO: a FIFO with no reader opened for writing; ELOOP: a link refused by O_NOFOLLOW;
    // EISDIR: a folder opened for writing.
    if (result.error == ENXIO || result.error == ELOOP || result.error == EISDIR) {
      struct stat st {};
      if (::lstat(path.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        result.notRegular = true;
        result.problem = NotRegularFileProblem(st.st_mode);
        return result;
      }
    }
    result.problem = QString::fromLocal8Bit(std::strerror(result.error));
    return result;
  }
  // Owned at once, so that the early returns below close it.
  FileDescriptor owned(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    result.error = errno;
    result.problem = QString::fromLocal8Bit(std::strerror(result.error));
    return result;
  }
  if (!S_ISREG(st.st_mode)) {
    // error stays 0 here, since the open itself succeeded; callers needing an errno must supply
    // one.
    result.notRegular = true;
    result.problem = NotRegularFileProblem(st.st_mode);
    return result;
  }
  result.size = static_cast<std::int64_t>(st.st_size);
  result.fd = std::move(owned);
  return result;
}

RegularFile OpenRegularFile(const QString& path, int flags, mode_t mode, bool followLinks) {
  return OpenRegularFile(QFile::encodeName(path), flags, mode, followLinks);
}

bool ReadAllBounded(const RegularFile& file, std::int64_t maxBytes, QByteArray& out, bool* tooLarge) {
  if (tooLarge) *tooLarge = false;
  // Filled again only on success, so a failed read hands out no partial content.
  out.clear();
  if (!file.Ok()) return false;
  if (file.size > maxBytes) {
    if (tooLarge) *tooLarge = true;
    return false;
  }
  // The size is a hint only: the file may grow while read, so the bound is kept per read.
  QByteArray bytes;
  const qsizetype cap = static_cast<qsizetype>(maxBytes) + 1;  // one byte past the bound shows it passed
  // One byte more than the size lets a file that has not grown reach its end without a resize:
  // 100000 bytes get a buffer of 100001, if the cap allows.
  bytes.resize(std::min<qsizetype>(cap, std::max<qsizetype>(65536, static_cast<qsizetype>(file.size) + 1)));
  qsizetype at = 0;
  for (;;) {
    if (at == bytes.size()) {
      if (at >= cap) break;
      // Doubles up to the cap: with a bound of 200000, a buffer of 65536 grows to 131072 and then
      // 200001.
      bytes.resize(std::min<qsizetype>(cap, at * 2));
    }
    const ssize_t n = ::read(file.fd.Get(), bytes.data() + at, static_cast<std::size_t>(bytes.size() - at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    at += n;
    if (at > maxBytes) break;
  }
  if (at > maxBytes) {
    if (tooLarge) *tooLarge = true;
    return false;
  }
  bytes.truncate(at);
  out = std::move(bytes);
  return true;
}
