// SPDX-License-Identifier: GPL-3.0-or-later
// Faults that need a network of the test's own: a peer that vanishes mid-stream (its traffic
// dropped by a firewall rule) and a name server that never answers. The test process moves
// into a private network and mount namespace before anything else runs (root only; skipped
// elsewhere), so its firewall rules and its resolver configuration touch nothing outside.
#include "FaultSupport.h"

#include <QDialog>
#include <QFile>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "res/resource.h"

using namespace faults;
using apptest::WaitUntil;

namespace {

std::string g_isolation;  // why the namespaces could not be made; empty when they were

bool BringUpLoopback() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP;
  ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  ::close(fd);
  return ok;
}

// A private network (its own loopback, its own firewall) and a private view of
// /etc/resolv.conf that names a server on this loopback that never answers.
void Isolate() {
  if (::geteuid() != 0) {
    g_isolation = "needs root";
    return;
  }
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
    g_isolation = std::string("unshare: ") + std::strerror(errno);
    return;
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 || !BringUpLoopback()) {
    g_isolation = "mount or loopback set-up failed";
    return;
  }
  char path[] = "/tmp/vennor-resolv-XXXXXX";
  const int fd = ::mkstemp(path);
  const char conf[] = "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n";
  if (fd < 0 || ::write(fd, conf, sizeof conf - 1) != static_cast<ssize_t>(sizeof conf - 1) ||
      ::mount(path, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
    g_isolation = "resolver configuration could not be replaced";
  }
  if (fd >= 0) ::close(fd);
  ::unlink(path);
}

bool Nft(const std::string& args) { return std::system(("nft " + args + " >/dev/null 2>&1").c_str()) == 0; }

// A name server that takes every query and answers none.
class SilentNameServer {
 public:
  SilentNameServer() {
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(53);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_ok = ::bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  }
  ~SilentNameServer() { ::close(m_fd); }
  bool Ok() const { return m_ok; }

 private:
  int m_fd = -1;
  bool m_ok = false;
};

class NetworkFaultTest : public LiveWindowFixture {
 protected:
  void SetUp() override {
    if (!g_isolation.empty()) GTEST_SKIP() << "no private network: " << g_isolation;
    LiveWindowFixture::SetUp();
  }
  void TearDown() override {
    Nft("delete table inet vennor_test");
    LiveWindowFixture::TearDown();
  }
};

// The peer vanishes (its packets dropped both ways, no reset, no close): keep-alive finds it,
// the reconnect path runs and its connects time out, one message is shown, the lists keep
// their values, and the feed is taken up again once the network is back. A quiet but live
// peer answers the probes and is never cut.
TEST_F(NetworkFaultTest, AVanishedPeerIsFoundAndTheFeedTakenUpAgain) {
  if (!Nft("list tables")) GTEST_SKIP() << "nft is not available";
  m_extraSettings[QString::fromLatin1(kFeedKeepAliveIdleSeconds)] = QStringLiteral("1");
  m_extraSettings[QString::fromLatin1(kFeedKeepAliveIntervalSeconds)] = QStringLiteral("1");
  m_extraSettings[QString::fromLatin1(kFeedKeepAliveCount)] = QStringLiteral("2");
  m_extraSettings[QString::fromLatin1(kFeedConnectTimeoutMs)] = QStringLiteral("500");
  const QString unreachable = QStringLiteral("连接服务器 失败");
  WriteNames();
  ServeStreams({DataSet(1)});
  OpenWindow();
  Login();
  // No web hosts: the first overview pass shows "--" in every label (the index labels are its last).
  ASSERT_TRUE(WaitUntil([&] { return Shows(1) && Label(kIndexLabels[3]) == QStringLiteral("--"); }, 20s));
  const WindowView before = View();

  // Quiet for several probe rounds: still the one connection.
  EXPECT_TRUE(HoldsFor([&] { return View() == before; }, 5s));
  EXPECT_EQ(FeedConnections(), 1);
  EXPECT_EQ(m_presenter.Count(unreachable), 0);

  ASSERT_TRUE(Nft("add table inet vennor_test"));
  ASSERT_TRUE(Nft("'add chain inet vennor_test in { type filter hook input priority 0; }'"));
  ASSERT_TRUE(Nft("add rule inet vennor_test in tcp dport 12345 drop"));
  ASSERT_TRUE(Nft("add rule inet vennor_test in tcp sport 12345 drop"));
  // Idle 1 s + 2 probes 1 s apart: found after about 3 s; the first failed connect shows
  // the message.
  EXPECT_TRUE(WaitUntil([&] { return m_presenter.Count(unreachable) == 1; }, 30s)) << "the vanished peer was never found";
  EXPECT_EQ(View(), before);
  m_dlg->Strip().Refresh();
  EXPECT_TRUE(m_dlg->Strip().View().text.startsWith(QStringLiteral("推送: 重连中"))) << m_dlg->Strip().View().text.toStdString();
  EXPECT_TRUE(HoldsFor([&] { return m_presenter.Count(unreachable) == 1 && View() == before; }, 2s));

  ASSERT_TRUE(Nft("delete table inet vennor_test"));
  ServeStreams({DataSet(2)});
  EXPECT_TRUE(WaitUntil([&] { return Shows(2); }, 20s)) << "not taken up again";
  EXPECT_EQ(m_presenter.Count(unreachable), 1);

  // Gone again, and closed meanwhile.
  ASSERT_TRUE(Nft("add table inet vennor_test"));
  ASSERT_TRUE(Nft("'add chain inet vennor_test in { type filter hook input priority 0; }'"));
  ASSERT_TRUE(Nft("add rule inet vennor_test in tcp dport 12345 drop"));
  WaitUntil([] { return false; }, 1s);
  EXPECT_LT(Close(), kCloseBound);
}

// Every web host's name is looked up at a name server that never answers: the snapshot fetch
// of the receive thread and the overview pass both hang in the look-up, the lists still fill
// from the feed, and the window closes at once.
TEST_F(NetworkFaultTest, ANameLookupThatNeverAnswersHoldsNeitherTheFeedNorTheClose) {
  SilentNameServer dns;
  ASSERT_TRUE(dns.Ok());
  ServeStreams({DataSet(1)});  // no CodeNameMap.txt: the receive thread fetches the snapshot first
  m_dlg = std::make_unique<CVennorDlg>(m_presenter, [&] {
    Settings s = MakeSettings(true);
    for (const char* key : {kSnapshotHost, kLimitStatsHost, kBreadthHost, kIndexQuoteHost})
      s.Set(key, QStringLiteral("quotes.vennor.test:%1").arg(kQuotePort));
    return s;
  }());
  ASSERT_TRUE(m_dlg->Create());
  const auto t0 = std::chrono::steady_clock::now();
  Login();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s) << "Login waited for the network";
  // The receive thread connects first, then hangs in the snapshot's look-up: frames wait.
  WaitUntil([] { return false; }, 2s);
  EXPECT_EQ(FeedConnections(), 1);
  EXPECT_LT(Close(), kCloseBound);
}

}  // namespace

int main(int argc, char** argv) {
  Isolate();  // before any thread: a namespace change applies to the calling thread only
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
