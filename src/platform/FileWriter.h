// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one way the program writes a file: whole or not at all.
//
// A symbolic link at the path is followed to its final target, which is what gets written (a
// dotfile kept in a repository and linked stays linked); that target must be a regular file
// or absent, anything else is refused. The bytes go to a temporary file beside the target
// (".NAME.XXXXXXXX.tmp"), every write, the data sync and the close are checked, and only
// then is it renamed over the target. On any failure the temporary is removed, the old file
// keeps every byte, and the caller gets the reason to show.
//
// Any thread; no Qt message is ever emitted (the log's own rotation uses it). Two writers of
// one file at the same moment each replace it whole: the later rename wins.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <functional>
#include <sys/types.h>

struct FileWriteOptions {
  // Mode of a file that does not exist yet (the umask applies). An existing file keeps its own.
  mode_t newFileMode = 0644;
  // `newFileMode` also for a file that exists, without the umask (the settings file: 0600).
  bool forceMode = false;
  // A missing folder is made (and its missing parents), with `folderMode`.
  bool makeFolder = false;
  mode_t folderMode = 0700;
  // Where the folder takes no new file but the target itself exists and is writable, the
  // target is rewritten in its place, after the room for the new bytes has been reserved, so
  // that a full disk still leaves it as it was. Only for a cache that may be lost to a crash.
  bool inPlaceWhenFolderRefuses = false;
};

struct FileWriteResult {
  int error = 0;     // errno of the step that failed; 0 when written
  QString problem;   // why, in English for the log ("No space left on device", "not a regular
                     // file (a character device)"); empty when written
  QString target;    // the file that is (or would have been) written: the link's final target
  bool Ok() const { return error == 0 && problem.isEmpty(); }
};

// Writes `bytes` as the whole content of `path`.
FileWriteResult WriteFileWhole(const QString& path, QByteArrayView bytes, const FileWriteOptions& options = {});

// Appends `bytes` at the end of the regular file `path`, which must exist (a link is
// followed). For lines that must join a file other programs append to, where a rename would
// send their late lines to the file replaced. Every write and the data sync are checked; an
// append cut short (a full disk) is taken off again unless another writer appended meanwhile.
FileWriteResult AppendToFile(const QString& path, QByteArrayView bytes);

// For content that a library writes by file name (the spreadsheet export): Open() makes the
// temporary, the library fills TemporaryPath(), Commit() syncs and renames it into place.
// Destroyed without a successful Commit(), the temporary is removed. One thread at a time.
class FileTransaction {
 public:
  explicit FileTransaction(const QString& path, const FileWriteOptions& options = {});
  ~FileTransaction();
  FileTransaction(const FileTransaction&) = delete;
  FileTransaction& operator=(const FileTransaction&) = delete;

  // Resolves the target and creates the temporary; false (with Result() set) when refused.
  bool Open();
  // The temporary's path, valid between a successful Open() and Commit().
  const QString& TemporaryPath() const { return m_temporaryPath; }
  // Appends to the temporary; every byte or a failure kept for Commit().
  bool Write(QByteArrayView bytes);
  // Syncs, closes and renames; the outcome of the whole write. `stillCurrent`, when given, is
  // asked after the sync and right before the rename (a read-modify-write checking that the
  // file is still the one it read); false abandons the write: the old file stays, the
  // temporary goes, and the result says EAGAIN.
  FileWriteResult Commit(const std::function<bool()>& stillCurrent = {});
  const FileWriteResult& Result() const { return m_result; }

 private:
  bool Fail(int error, const QString& problem);
  void Discard();

  QString m_path;
  FileWriteOptions m_options;
  FileWriteResult m_result;
  QByteArray m_directory;  // the target's folder, encoded
  QByteArray m_name;       // the target's name in it
  QString m_temporaryPath;
  QByteArray m_temporaryName;
  int m_directoryFd = -1;
  int m_fd = -1;
  bool m_inPlace = false;
  qint64 m_written = 0;
};

// Removes the temporaries that an earlier run of ours left beside `path` (killed between the
// write and the rename): files of the writer's name pattern, regular, owned by this user, and
// not held by a writer that still runs. Called at start for the files the program keeps.
void RemoveStaleTemporaries(const QString& path);
