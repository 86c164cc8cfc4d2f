// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Helpers of the window tests: one QApplication per process, pixels, bounded waits, a
// message box presenter that answers by itself. Test (UI) thread only.
#include <QColor>
#include <QImage>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <stop_token>
#include <functional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <memory>

#include "app/VennorDlg.h"
#include "session/SessionClock.h"
#include "surface/Color.h"
#include "platform/qt/Controls.h"
#include "platform/qt/MessagePresenter.h"

class QWidget;

namespace apptest {

// Creates the application on first use (the offscreen platform when none is set).
void EnsureApp();

inline QColor Q(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }

// Pixels of `rect` (image coordinates) exactly equal to `color`.
int CountPixels(const QImage& image, const QRect& rect, COLORREF color);
inline int CountPixels(const QImage& image, COLORREF color) { return CountPixels(image, image.rect(), color); }
// Pixels of `rect` within `tolerance` of `color` in every channel: antialiased text reaches
// its colour only in the middle of its strokes.
int CountNear(const QImage& image, const QRect& rect, COLORREF color, int tolerance = 40);
inline int CountNear(const QImage& image, COLORREF color, int tolerance = 40) {
  return CountNear(image, image.rect(), color, tolerance);
}
COLORREF PixelAt(const QImage& image, int x, int y);

// Processes events until `done` holds or `timeout` passes; returns `done()`.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Processes events for `period` and returns false as soon as `holds` fails.
bool HoldsFor(const std::function<bool()>& holds, std::chrono::milliseconds period);
// Lets posted events and pending paints run.
void Settle();

// A window close (stop step and teardown) that takes longer than this waited for something
// it must cut short: a connect's time-out, a feed pause, a web transfer, a call into the
// window. A sound close takes milliseconds, and stays far below this under a sanitizer on a
// busy two-core machine. It is well below the stop step's 5 s limit, at which the process
// ends and no test says what held the close.
inline constexpr std::chrono::milliseconds kCloseBound{2500};

// A list as its view shows it (a held sort's order), read live: row r is the list's row
// shown at place r. What a trader sees of a list, where the list keeps the server's order.
class ShownList {
 public:
  explicit ShownList(const ListViewWidget* view) : m_view(view) {}
  int GetItemCount() const { return m_view->Model()->GetItemCount(); }
  int GetColumnCount() const { return m_view->Model()->GetColumnCount(); }
  const std::vector<ListCtrlModel::Column>& Columns() const { return m_view->Model()->Columns(); }
  QString GetItemText(int row, int col) const { return m_view->Model()->GetItemText(m_view->ListRow(row), col); }
  COLORREF GetItemTextColor(int row, int col) const {
    return m_view->Model()->GetItemTextColor(m_view->ListRow(row), col);
  }
  COLORREF GetItemBkColor(int row, int col) const { return m_view->Model()->GetItemBkColor(m_view->ListRow(row), col); }

 private:
  const ListViewWidget* m_view;
};

// The rectangle of `child` in the coordinates of `top`.
QRect RectIn(const QWidget* child, const QWidget* top);

// The window's and its session's clock in a test: the system's wall clock moved to the hour
// a case sets, from where it runs on in real time; steady time and pauses are the system's.
// The stand-ins the test starts keep the real clock. Any thread.
class ShiftedClock : public ISessionClock {
 public:
  std::int64_t NowMs() override;
  std::int64_t SteadyMs() override;
  bool Sleep(std::chrono::milliseconds pause, std::stop_token stop) override;
  bool WaitFor(std::condition_variable_any& cv, MutexLock& lock, std::chrono::milliseconds limit,
               std::stop_token stop, const std::function<bool()>& done) override {
    return SystemClock().WaitFor(cv, lock, limit, std::move(stop), done);
  }
  // The wall clock reads `utcMs` now (ms since the epoch) and runs on from there.
  void Set(std::int64_t utcMs);
  // The wall clock moves on by `ms` at once.
  void Advance(std::int64_t ms) { m_offsetMs += ms; }

 private:
  std::atomic<std::int64_t> m_offsetMs{0};
};

// Runs `fire` once after `after` unless destroyed first: a guard for modal runs in tests.
class Watchdog {
 public:
  Watchdog(std::chrono::milliseconds after, std::function<void()> fire);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  struct Impl;
  Impl* m_impl;
};

class RecordingPresenter : public IMessagePresenter {
 public:
  struct Shown {
    QWidget* parent;
    QString caption;
    QString text;
    bool onUiThread;
  };
  int Show(QWidget* parent, const QString& caption, const QString& text) override;
  // Records the question and gives `answer`.
  bool Ask(QWidget* parent, const QString& caption, const QString& text, const QString& yes, const QString& no) override;
  std::vector<Shown> shown;
  std::function<void()> onShow;
  std::vector<Shown> asked;
  bool answer = false;
};

// Markup that outside text (a name, a notice, a path) may hold, by case name; each must show
// exactly as written. The image names `file`.
std::vector<std::pair<const char*, QString>> MarkupTexts(const QString& file);

// Counts the opens of `file` while it lives (inotify, so the kernel tells of every open, by
// any code of the process): rich text opens the image it names when it lays out.
class FileOpens {
 public:
  explicit FileOpens(const QString& file);
  ~FileOpens();
  FileOpens(const FileOpens&) = delete;
  FileOpens& operator=(const FileOpens&) = delete;
  int Count();  // the opens so far

 private:
  int m_fd = -1;
  int m_count = 0;
};

// What a widget that reads `text` as rich text shows of it (its characters, without markup).
QString ShownAsRichText(const QString& text);

// A test with the real window created (shown, not run modally) over a recording presenter,
// its first events handled. UI thread.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  RecordingPresenter presenter;
  std::unique_ptr<CVennorDlg> dlg;
};

}  // namespace apptest
