// SPDX-License-Identifier: GPL-3.0-or-later
// TcpSocket over loopback: data, orderly close, and Abort from another thread.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <future>

#include "FeedTestSupport.h"
#include "support/TestSupport.h"

using namespace feedtest;
using namespace std::chrono_literals;

TEST(TcpSocket, ReceivesBytesThenZeroOnOrderlyClose) {
  const std::string address = testsupport::UniqueLoopbackAddress();
  ScriptedServer server(address);
  server.AddConnection([](ServerConn& c) {
    c.Send(Bytes{1, 2, 3});
    c.Close();
  });
  TcpSocket s;
  EXPECT_EQ(s.Receive(nullptr, 0), -1);  // no socket yet
  ASSERT_TRUE(s.Create());
  ASSERT_TRUE(s.Connect(address, kFeedPort));
  std::uint8_t buf[16];
  long total = 0;
  long r;
  while ((r = s.Receive(buf + total, sizeof buf - static_cast<std::size_t>(total))) > 0) total += r;
  EXPECT_EQ(r, 0);
  EXPECT_EQ(total, 3);
  EXPECT_EQ(buf[2], 3);
  s.Close();
  EXPECT_FALSE(s.IsValid());
  EXPECT_LT(s.Receive(buf, 1), 0);
}

TEST(TcpSocket, ConnectFailsForRefusedAndMalformedAddresses) {
  TcpSocket s;
  ASSERT_TRUE(s.Create());
  EXPECT_FALSE(s.Connect(testsupport::UniqueLoopbackAddress(), kFeedPort));  // nobody listens
  ASSERT_TRUE(s.Create());
  EXPECT_FALSE(s.Connect("256.1.1.1", kFeedPort));
  ASSERT_TRUE(s.Create());
  EXPECT_FALSE(s.Connect(std::string("127.0.0.1\0junk", 14), kFeedPort));
}

TEST(TcpSocket, AbortWakesABlockedReceive) {
  const std::string address = testsupport::UniqueLoopbackAddress();
  ScriptedServer server(address);
  server.AddConnection([](ServerConn&) {});  // stays open and silent
  TcpSocket s;
  ASSERT_TRUE(s.Create());
  ASSERT_TRUE(s.Connect(address, kFeedPort));
  auto receive = std::async(std::launch::async, [&] {
    std::uint8_t b;
    return s.Receive(&b, 1);
  });
  EXPECT_EQ(receive.wait_for(100ms), std::future_status::timeout);  // really blocked
  s.Abort();
  ASSERT_EQ(receive.wait_for(10s), std::future_status::ready);
  EXPECT_LT(receive.get(), 0);
  // Every later use fails at once.
  std::uint8_t b;
  EXPECT_LT(s.Receive(&b, 1), 0);
  EXPECT_FALSE(s.Connect(address, kFeedPort));
  EXPECT_FALSE(s.Create());
}

// Abort must end a connect's wait without waiting for the system's time-out.
TEST(TcpSocket, AbortEndsAConnectInProgress) {
  const std::string address = testsupport::UniqueLoopbackAddress();
  StuckListener listener(address);
  if (!listener.Pending()) GTEST_SKIP() << "the system completed every connect";
  TcpSocket s;
  ASSERT_TRUE(s.Create());
  auto connect = std::async(std::launch::async, [&] { return s.Connect(address, kFeedPort); });
  EXPECT_EQ(connect.wait_for(200ms), std::future_status::timeout);  // really in progress
  s.Abort();
  ASSERT_EQ(connect.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(connect.get());
}

// Abort racing the owner's Close and Create never touches a descriptor that is not the
// socket's own (a recycled number would belong to someone else).
TEST(TcpSocket, AbortRacingCloseAndCreate) {
  for (int round = 0; round < 50; ++round) {
    TcpSocket s;
    std::atomic<bool> go{false};
    std::thread owner([&] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < 200 && s.Create(); ++i) s.Close();
    });
    go = true;
    std::this_thread::sleep_for(std::chrono::microseconds(round * 20));
    s.Abort();
    owner.join();
    EXPECT_FALSE(s.Create());
  }
  // Descriptors opened after all this are untouched: a byte goes through a new pipe.
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  char c = 'x';
  EXPECT_EQ(::write(fds[1], &c, 1), 1);
  c = 0;
  EXPECT_EQ(::read(fds[0], &c, 1), 1);
  EXPECT_EQ(c, 'x');
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(SystemSocketStartup, GrantsUpToTwoTwoAndCountsReferences) {
  SystemSocketStartup startup;
  SocketVersion granted;
  EXPECT_EQ(startup.Startup({2, 2}, &granted), 0);
  EXPECT_EQ(granted.major, 2);
  EXPECT_EQ(granted.minor, 2);
  EXPECT_EQ(startup.Startup({3, 0}, &granted), 0);
  EXPECT_EQ(granted.minor, 2);
  EXPECT_EQ(startup.Startup({1, 1}, &granted), 0);
  EXPECT_EQ(granted.major, 1);
  EXPECT_EQ(startup.References(), 3);
  EXPECT_EQ(startup.Cleanup(), 0);
  EXPECT_EQ(startup.Cleanup(), 0);
  EXPECT_EQ(startup.Cleanup(), 0);
  EXPECT_NE(startup.Cleanup(), 0);
  EXPECT_EQ(startup.References(), 0);
}
