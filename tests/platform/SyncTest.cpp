// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <thread>

#include "platform/Sync.h"

TEST(AutoResetEvent, SetsFoldIntoOneWakeUp) {
  AutoResetEvent ev;
  std::stop_source never;
  ev.Set();
  ev.Set();
  EXPECT_TRUE(ev.Wait(never.get_token()));
  // The one wait above used up both sets, so this one runs out its 20 ms; a counting event would
  // return true.
  EXPECT_FALSE(ev.WaitFor(SystemClock(), std::chrono::milliseconds(20), never.get_token()));
}

TEST(AutoResetEvent, StopEndsAWait) {
  AutoResetEvent ev;
  std::jthread waiter([&](std::stop_token st) { EXPECT_FALSE(ev.Wait(st)); });
  // Lets the waiter block first, so the stop usually has to wake a wait under way.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  waiter.request_stop();
  waiter.join();
}

TEST(SystemClockSleep, ElapsesOrStops) {
  std::stop_source never;
  EXPECT_TRUE(SystemClock().Sleep(std::chrono::milliseconds(5), never.get_token()));
  std::stop_source src;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    src.request_stop();
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(SystemClock().Sleep(std::chrono::minutes(1), src.get_token()));
  // Far below the full minute, so a sleep that ignored the stop fails here, with slack for a slow
  // machine.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
}
