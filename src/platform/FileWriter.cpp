// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/FileWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/RegularFile.h"

namespace {

// Replaces, rewrites or appends to a file and reports a failure as an errno with a text. A
// replacement goes through Open, Write and Commit: links are resolved to a folder and a name, the
// bytes go to a temporary in that folder, and after sync and close a rename puts it over the
// target. These steps share m_result, where the first failure stops the later ones.
// RemoveStaleTemporaries finds leftovers by the name pattern Open gives and by the lock it takes.
constexpr int kMaxLinks = 40;  // as the kernel's own limit on a path's links
// Open pads to this width and IsTemporaryName demands it; 32 random bits fit, so 0x1f3a becomes
// 00001f3a.
constexpr int kHexDigits = 8;

QString ErrnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }


void SplitPath(const QByteArray& path, QByteArray& directory, QByteArray& name) {
  const qsizetype slash = path.lastIndexOf('/');
  directory = slash <= 0 ? QByteArray("/") : path.left(slash);
  name = path.mid(slash + 1);
}

// On an error, directory and name stay empty; Open and RemoveStaleTemporaries both test for that.
struct Resolved {
  QByteArray directory;
  QByteArray name;
  int error = 0;
  QString problem;
};

// Follows links from `path` to the file they end at; that file may be absent.
Resolved ResolveTarget(const QString& path) {
  Resolved out;
  QByteArray at = QFile::encodeName(QFileInfo(path).absoluteFilePath());
  // 40 links use hops 0 to 39 and hop 40 reaches the file; one link more, or a cycle, ends in
  // ELOOP.
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    struct stat st {};
    if (::lstat(at.constData(), &st) != 0) {
      // ENOENT is no failure: the target, perhaps one a dangling link names, is still to be
      // created.
      if (errno != ENOENT) {
        out.error = errno;
        out.problem = ErrnoText(errno);
        return out;
      }
      SplitPath(at, out.directory, out.name);
      return out;
    }
    if (S_ISLNK(st.st_mode)) {
      char buffer[PATH_MAX];
      const ssize_t n = ::readlink(at.constData(), buffer, sizeof buffer);
      // readlink cuts a long target silently, so a full buffer counts as too long.
      if (n < 0 || n >= static_cast<ssize_t>(sizeof buffer)) {
        out.error = n < 0 ? errno : ENAMETOOLONG;
        out.problem = ErrnoText(out.error);
        return out;
      }
      const QByteArray link(buffer, n);
      if (link.startsWith('/')) {
        at = link;
      } else {
        QByteArray directory, name;
        SplitPath(at, directory, name);
        // A relative link counts from the folder holding it: /home/u/.rc with the link dots/rc
        // gives /home/u/dots/rc.
        at = (directory == "/" ? QByteArray() : directory) + '/' + link;
      }
      at = QFile::encodeName(QDir::cleanPath(QFile::decodeName(at)));
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      out.error = EINVAL;
      out.problem = NotRegularFileProblem(st.st_mode);
      return out;
    }
    SplitPath(at, out.directory, out.name);
    return out;
  }
  out.error = ELOOP;
  out.problem = ErrnoText(ELOOP);
  return out;
}

bool WriteAllTo(int fd, QByteArrayView bytes, int& error) {
  const char* data = bytes.data();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, static_cast<std::size_t>(left));
    if (n < 0 && errno == EINTR) continue;
    // A zero return sets no errno and would loop for ever if taken as progress.
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      return false;
    }
    data += n;
    left -= n;
  }
  return true;
}

// Strict, because matches get deleted: for a.txt it accepts .a.txt.0012beef.tmp but not
// .a.txt.12.tmp or upper-case digits.
bool IsTemporaryName(const QByteArray& entry, const QByteArray& name) {
  const QByteArray head = '.' + name + '.';
  if (!entry.startsWith(head) || !entry.endsWith(".tmp")) return false;
  const QByteArray middle = entry.mid(head.size(), entry.size() - head.size() - 4);
  if (middle.size() != kHexDigits) return false;
  for (char c : middle)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

FileTransaction::FileTransaction(const QString& path, const FileWriteOptions& options) : m_path(path), m_options(options) {}

FileTransaction::~FileTransaction() { Discard(); }

// Keeps the first failure only, so that a later one cannot hide the cause. Returns false for
// callers to pass on.
bool FileTransaction::Fail(int error, const QString& problem) {
  if (m_result.Ok()) {
    m_result.error = error != 0 ? error : EIO;
    m_result.problem = problem.isEmpty() ? ErrnoText(m_result.error) : problem;
  }
  return false;
}

// Runs again in the destructor after Commit; the -1 marks and cleared names make that second run
// do nothing.
void FileTransaction::Discard() {
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
  if (m_directoryFd >= 0) {
    if (!m_temporaryName.isEmpty()) ::unlinkat(m_directoryFd, m_temporaryName.constData(), 0);
    ::close(m_directoryFd);
    m_directoryFd = -1;
  }
  m_temporaryName.clear();
  m_temporaryPath.clear();
}

bool FileTransaction::Open() {
  const Resolved target = ResolveTarget(m_path);
  m_directory = target.directory;
  m_name = target.name;
  m_result.target = m_directory.isEmpty() ? m_path : QFile::decodeName(m_directory == "/" ? '/' + m_name : m_directory + '/' + m_name);
  if (target.error != 0) return Fail(target.error, target.problem);

  if (m_options.makeFolder && !QFileInfo::exists(QFile::decodeName(m_directory))) {
    const QString folder = QFile::decodeName(m_directory);
    if (!QDir().mkpath(folder)) return Fail(EACCES, QStringLiteral("cannot make the folder %1").arg(folder));
    ::chmod(m_directory.constData(), m_options.folderMode);
  }
  // Creation, checks, rename and unlink go through this descriptor, so they stay in one folder
  // even if its path changes meanwhile.
  m_directoryFd = ::open(m_directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (m_directoryFd < 0) return Fail(errno, QString());

  // Looked at again through the folder's descriptor: what the rename will replace.
  struct stat existing {};
  const bool exists = ::fstatat(m_directoryFd, m_name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) return Fail(errno, QString());
  if (exists && !S_ISREG(existing.st_mode))
    return Fail(EINVAL, S_ISLNK(existing.st_mode) ? QStringLiteral("the link changed while it was written") : NotRegularFileProblem(existing.st_mode));

  // A kept or forced mode is set on the descriptor, past the umask; a new file's goes through it.
  const bool setMode = exists || m_options.forceMode;
  const mode_t mode = exists && !m_options.forceMode ? (existing.st_mode & 07777) : m_options.newFileMode;
  // O_EXCL turns a name already taken into EEXIST, which draws another name; any other error ends
  // the attempts.
  for (int attempt = 0; attempt < 16 && m_fd < 0; ++attempt) {
    const QByteArray name = '.' + m_name + '.' +
                            QByteArray::number(QRandomGenerator::global()->generate(), 16).rightJustified(kHexDigits, '0') + ".tmp";
    // Starts at 0600 when fchmod follows, so that group and others get no access before the final
    // mode is set.
    m_fd = ::openat(m_directoryFd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, setMode ? 0600 : mode);
    if (m_fd >= 0) {
      m_temporaryName = name;
    } else if (errno != EEXIST) {
      return Fail(errno, QString());
    }
  }
  if (m_fd < 0) return Fail(EEXIST, QString());
  // Held until the close: the start-up clean-up leaves a temporary alone while its writer runs.
  ::flock(m_fd, LOCK_EX | LOCK_NB);
  if (setMode && ::fchmod(m_fd, mode) != 0) return Fail(errno, QString());
  m_temporaryPath = QFile::decodeName(m_directory == "/" ? '/' + m_temporaryName : m_directory + '/' + m_temporaryName);
  return true;
}

// Does nothing after a failure, so callers may ignore the result and read Commit's.
bool FileTransaction::Write(QByteArrayView bytes) {
  if (!m_result.Ok()) return false;
  if (m_fd < 0) return Fail(EBADF, QString());
  int error = 0;
  if (!WriteAllTo(m_fd, bytes, error)) return Fail(error, QString());
  m_written += bytes.size();
  return true;
}

FileWriteResult FileTransaction::Commit(const std::function<bool()>& stillCurrent) {
  if (m_result.Ok() && m_fd < 0) Fail(EBADF, QString());
  if (m_result.Ok()) {
    int synced = 0;
    do {
      // Must precede the rename: after a crash the new name could otherwise stand for data that
      // never reached the disk.
      synced = ::fdatasync(m_fd);
    } while (synced != 0 && errno == EINTR);
    if (synced != 0) Fail(errno, QString());
  }
  if (m_result.Ok()) {
    const int fd = m_fd;
    // Forgotten before the result is known: Linux frees the descriptor even when close fails, and
    // a second close could hit a number another thread has reused.
    m_fd = -1;
    if (::close(fd) != 0 && errno != EINTR) Fail(errno, QString());
  }
  if (m_result.Ok()) {
    struct stat now {};
    if (::fstatat(m_directoryFd, m_name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(now.st_mode))
      Fail(EINVAL, S_ISLNK(now.st_mode) ? QStringLiteral("the link changed while it was written") : NotRegularFileProblem(now.st_mode));
  }
  // Asked after the slow sync, to leave little time between the answer and the rename.
  if (m_result.Ok() && stillCurrent && !stillCurrent()) Fail(EAGAIN, QStringLiteral("the file changed while it was written"));
  if (m_result.Ok() && ::renameat(m_directoryFd, m_temporaryName.constData(), m_directoryFd, m_name.constData()) != 0)
    Fail(errno, QString());
  if (m_result.Ok()) {
    // The rename used up this name; cleared, it gives Discard nothing to unlink.
    m_temporaryName.clear();
    // The rename itself made lasting; a folder that cannot be synced (some file systems) is no failure.
    ::fsync(m_directoryFd);
  }
  Discard();
  return m_result;
}

namespace {

// Rewrites `path` in its place after reserving the room, for a folder that takes no new file.
FileWriteResult WriteInPlace(const FileWriteResult& refused, QByteArrayView bytes) {
  FileWriteResult out;
  out.target = refused.target;
  auto fail = [&out](int error) {
    out.error = error;
    out.problem = ErrnoText(error);
    return out;
  };
  const QByteArray native = QFile::encodeName(refused.target);
  // No O_TRUNC: the old content must stay until the room is reserved.
  const int fd = ::open(native.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail(refused.error);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(refused.error);
  }
  int error = 0;
  // Shows a full disk before an old byte is overwritten; fallocate refuses a length of 0, hence
  // the test. The ftruncate further on removes the old tail: 10 new bytes over 25 would leave 15.
  if (!bytes.isEmpty() && ::fallocate(fd, 0, 0, static_cast<off_t>(bytes.size())) != 0) {
    error = errno;
  } else if (!WriteAllTo(fd, bytes, error)) {
  } else if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0 || ::fdatasync(fd) != 0) {
    error = errno;
  }
  if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  return error != 0 ? fail(error) : out;
}

}  // namespace

FileWriteResult WriteFileWhole(const QString& path, QByteArrayView bytes, const FileWriteOptions& options) {
  FileTransaction file(path, options);
  if (!file.Open()) {
    const FileWriteResult refused = file.Result();
    if (options.inPlaceWhenFolderRefuses && (refused.error == EACCES || refused.error == EPERM) &&
        QFileInfo(refused.target).isFile())
      return WriteInPlace(refused, bytes);
    return refused;
  }
  file.Write(bytes);
  return file.Commit();
}

FileWriteResult AppendToFile(const QString& path, QByteArrayView bytes) {
  FileWriteResult out;
  out.target = path;
  auto fail = [&out](int error, const QString& problem = QString()) {
    out.error = error;
    out.problem = problem.isEmpty() ? ErrnoText(error) : problem;
    return out;
  };
  RegularFile file = OpenRegularFile(path, O_WRONLY | O_APPEND);
  // A file of the wrong kind can come with error 0 and just a problem text, so EINVAL is supplied.
  if (!file.Ok()) return fail(file.error != 0 ? file.error : EINVAL, file.problem);
  const int fd = file.fd.Release();
  int error = 0;
  if (!WriteAllTo(fd, bytes, error)) {
    struct stat now {};
    // Growth below the full length is taken for a cut-short append: 100 bytes plus 50 that end at
    // 130 go back to 100, but 150 or more is left.
    if (::fstat(fd, &now) == 0 && now.st_size > file.size && now.st_size - file.size < bytes.size()) ::ftruncate(fd, file.size);
  } else if (::fdatasync(fd) != 0) {
    error = errno;
  }
  if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  return error != 0 ? fail(error) : out;
}

void RemoveStaleTemporaries(const QString& path) {
  Resolved target = ResolveTarget(path);
  // A path that cannot be resolved is searched under its own folder and name.
  if (target.directory.isEmpty()) SplitPath(QFile::encodeName(QFileInfo(path).absoluteFilePath()), target.directory, target.name);
  const int directoryFd = ::open(target.directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directoryFd < 0) return;
  // closedir will close the duplicate; directoryFd stays for openat and unlinkat.
  DIR* listing = ::fdopendir(::dup(directoryFd));
  if (listing == nullptr) {
    ::close(directoryFd);
    return;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const QByteArray name(entry->d_name);
    if (!IsTemporaryName(name, target.name)) continue;
    const int fd = ::openat(directoryFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // The lock fails while a writer still holds the one from Open; the kernel drops it when that
    // process ends.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
      ::unlinkat(directoryFd, name.constData(), 0);
    ::close(fd);
  }
  ::closedir(listing);
  ::close(directoryFd);
}
