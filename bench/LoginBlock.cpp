// SPDX-License-Identifier: GPL-3.0-or-later
// The longest time the UI thread is blocked from the Login press on, against a feed host that
// refuses and one that stays silent (its listen queue full, so connects hang). A 1 ms timer
// on the UI thread records the largest gap between its ticks over four seconds, and the Login
// handler's own duration. Prints one JSON line per case.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/VennorDlg.h"
#include "platform/Log.h"
#include "res/resource.h"

namespace {

class QuietPresenter : public IMessagePresenter {
 public:
  int Show(QWidget*, const QString&, const QString&) override { return IDOK; }
};

// A listener that never accepts, its queue filled: further connects hang.
std::vector<int> SilentHost(const char* address) {
  std::vector<int> fds;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(kFeedPort);
  ::inet_pton(AF_INET, address, &sa.sin_addr);
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  ::listen(listener, 0);
  fds.push_back(listener);
  for (int i = 0; i < 3; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    fds.push_back(fd);
  }
  ::usleep(100000);
  return fds;
}

void Measure(const char* name, const char* address) {
  Settings settings;
  settings.Set(kFeedServerAddress, QString::fromLatin1(address));
  QuietPresenter presenter;
  CVennorDlg dlg(presenter, settings);
  dlg.Create();
  QElapsedTimer clock;
  qint64 last = 0, longest = 0;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    longest = std::max(longest, now - last);
    last = now;
  });
  clock.start();
  tick.start(1);
  QElapsedTimer login;
  login.start();
  dlg.SendCommand(IDC_LOGIN_BUTTON);
  const qint64 loginNs = login.nsecsElapsed();
  QElapsedTimer run;
  run.start();
  while (run.elapsed() < 4000) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  std::printf("{\"case\":\"%s\",\"login_handler_ms\":%.2f,\"longest_ui_block_ms\":%.2f}\n", name, loginNs / 1e6,
              std::max(longest, loginNs) / 1e6);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  SetLogToStderr(false);
  SetLogFile(QString());
  QApplication app(argc, argv);
  Measure("refusing host", "127.0.9.1");
  const std::vector<int> silent = SilentHost("127.0.9.2");
  Measure("silent host", "127.0.9.2");
  for (int fd : silent) ::close(fd);
  return 0;
}
