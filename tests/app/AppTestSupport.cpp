// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppTestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <sys/inotify.h>
#include <unistd.h>

#include "platform/qt/DialogUnits.h"
#include "platform/qt/WinDefs.h"

namespace apptest {

// Does nothing once an application object exists, so a test can call it first without knowing
// whether another test already did.
void EnsureApp() {
  if (QApplication::instance() != nullptr) return;
  // The platform has to be chosen before QApplication is constructed; a value already in the
  // environment wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // QApplication keeps references to argc and argv, so they are static to outlive this call.
  static int argc = 1;
  static char name[] = "app_tests";
  static char* argv[] = {name, nullptr};
  auto* app = new QApplication(argc, argv);  // lives as long as the process
  QApplication::setApplicationName(AppName());
  QFont font = QApplication::font();
  EnsureCjkFallback(font);
  QApplication::setFont(font);
  (void)app;
}

// Counts exact matches with alpha ignored: each pixel is forced opaque before the comparison. The
// part of the rectangle outside the image is clipped off, and an empty intersection gives 0.
int CountPixels(const QImage& image, const QRect& rect, COLORREF color) {
  const QRgb want = Q(color).rgb();
  int n = 0;
  const QRect r = rect.intersected(image.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if ((image.pixel(x, y) | 0xff000000u) == want) ++n;
  return n;
}

// The tolerance applies to each channel separately and is inclusive: with 4, a red of 56 accepts
// 52 to 60, and green and blue must pass as well.
int CountNear(const QImage& image, const QRect& rect, COLORREF color, int tolerance) {
  int n = 0;
  const QRect r = rect.intersected(image.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      const QRgb p = image.pixel(x, y);
      n += std::abs(qRed(p) - GetRValue(color)) <= tolerance && std::abs(qGreen(p) - GetGValue(color)) <= tolerance &&
           std::abs(qBlue(p) - GetBValue(color)) <= tolerance;
    }
  return n;
}

COLORREF PixelAt(const QImage& image, int x, int y) {
  const QColor c = image.pixelColor(x, y);
  return RGB(c.red(), c.green(), c.blue());
}

// The condition is tested before the clock, so it runs at least once even with a zero timeout.
// Events are processed between tests, so work queued to this thread can make it true.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeout.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

// Several rounds, because handling one event can post further ones.
void Settle() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

QRect RectIn(const QWidget* child, const QWidget* top) {
  return QRect(child->mapTo(top, QPoint(0, 0)), child->size());
}

struct Watchdog::Impl {
  QTimer timer;
};

// The timer fires only while this thread processes events, a nested modal loop included; it cannot
// interrupt code that blocks. Destroying the watchdog first deletes the timer, and the callback
// never runs.
Watchdog::Watchdog(std::chrono::milliseconds after, std::function<void()> fire) : m_impl(new Impl) {
  m_impl->timer.setSingleShot(true);
  QObject::connect(&m_impl->timer, &QTimer::timeout, std::move(fire));
  m_impl->timer.start(after);
}

Watchdog::~Watchdog() { delete m_impl; }

int RecordingPresenter::Show(QWidget* parent, const QString& caption, const QString& text) {
  // Recorded before the callback runs, so onShow already finds this entry in the list. The last
  // field tells whether the call came on the application's thread.
  shown.push_back({parent, caption, text, QThread::currentThread() == QCoreApplication::instance()->thread()});
  if (onShow) onShow();
  return IDOK;
}

bool RecordingPresenter::Ask(QWidget* parent, const QString& caption, const QString& text, const QString& yes,
                             const QString& no) {
  asked.push_back({parent, caption, text + QLatin1Char('\n') + yes + QLatin1Char('/') + no,
                   QThread::currentThread() == QCoreApplication::instance()->thread()});
  return answer;
}

}  // namespace apptest

namespace apptest {
// WaitUntil ends here on the first failure or at the end of the period, so the answer is taken
// from ok, not from its return value. The extra second keeps its own timeout from coming first.
bool HoldsFor(const std::function<bool()>& holds, std::chrono::milliseconds period) {
  const auto end = std::chrono::steady_clock::now() + period;
  bool ok = true;
  WaitUntil([&] {
    ok = holds();
    return !ok || std::chrono::steady_clock::now() >= end;
  }, period + std::chrono::seconds(1));
  return ok;
}
}  // namespace apptest

namespace apptest {
void WindowTest::SetUp() {
  EnsureApp();
  dlg = std::make_unique<CVennorDlg>(presenter);
  ASSERT_TRUE(dlg->Create());
  Settle();
}
}  // namespace apptest

namespace apptest {

std::vector<std::pair<const char*, QString>> MarkupTexts(const QString& file) {
  return {
      {"image", QStringLiteral("浦发<img src=\"%1\">银行").arg(file)},
      {"link", QStringLiteral("<a href=\"x\">a</a>")},
      {"bold", QStringLiteral("<b>bold</b>")},
      {"entity", QStringLiteral("A&amp;B")},
      {"unclosed", QStringLiteral("<b 招商")},
  };
}

// The watch needs an existing file and sees only opens made after this point. Non-blocking mode
// lets Count return when the queue is empty.
FileOpens::FileOpens(const QString& file) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  EXPECT_GE(m_fd, 0);
  if (m_fd >= 0) {
    EXPECT_GE(::inotify_add_watch(m_fd, QFile::encodeName(file).constData(), IN_OPEN), 0);
  }
}

FileOpens::~FileOpens() {
  if (m_fd >= 0) ::close(m_fd);
}

// Drains the queue and returns the running total, not the opens since the last call.
int FileOpens::Count() {
  alignas(inotify_event) char buffer[4096];
  ssize_t n;
  while (m_fd >= 0 && (n = ::read(m_fd, buffer, sizeof buffer)) > 0) {
    for (char* p = buffer; p < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(p);
      if (event->mask & IN_OPEN) ++m_count;
      // Records vary in length: a fixed header, then len bytes of name.
      p += sizeof(inotify_event) + event->len;
    }
  }
  return m_count;
}

QString ShownAsRichText(const QString& text) {
  QTextDocument doc;
  doc.setHtml(text);
  return doc.toPlainText();
}

std::int64_t ShiftedClock::NowMs() { return SystemSessionClock::Instance().NowMs() + m_offsetMs.load(); }

std::int64_t ShiftedClock::SteadyMs() { return SystemSessionClock::Instance().SteadyMs(); }

bool ShiftedClock::Sleep(std::chrono::milliseconds pause, std::stop_token stop) {
  return SystemSessionClock::Instance().Sleep(pause, std::move(stop));
}

// Stores a distance, not a frozen time: set to 5000 when the system clock reads 1000, the offset
// is 4000, and 250 ms later NowMs gives 5250. SteadyMs and Sleep stay unshifted.
void ShiftedClock::Set(std::int64_t utcMs) { m_offsetMs = utcMs - SystemSessionClock::Instance().NowMs(); }
}  // namespace apptest
