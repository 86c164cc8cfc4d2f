// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window as the logic names it (its status labels, its five lists, what they show before
// anything is written) and how logic on worker threads reaches it on the UI thread.
// The window implements these over real widgets; tests and vennor-cli use in-memory ones.
#include <QString>
#include <atomic>
#include <functional>
#include <mutex>

class IUiInvoker {
 public:
  virtual ~IUiInvoker() = default;
  // Any thread. Runs `fn` on the UI thread and returns when it has run (a sent window
  // message). Called on the UI thread itself, runs `fn` at once. Once the window has
  // closed, returns false at once without running `fn`, so that no worker can block
  // teardown.
  virtual bool Invoke(const std::function<void()>& fn) = 0;
  // Any thread. Queues `fn` to run on the UI thread and returns without waiting for it;
  // false, `fn` dropped, when the window has closed. A queued `fn` whose turn comes after
  // the close is dropped unrun.
  virtual bool Post(std::function<void()> fn) = 0;
};

// The status bar's labels that the logic writes, in the order the window shows them.
enum class StatusLabel {
  ShIndex, SzIndex, SmeIndex, GemIndex,  // the four index labels
  Advance, Decline, Unchanged,           // breadth counts
  LimitUp, LimitDown,                    // limit-up and limit-down counts
};
inline constexpr int kStatusLabelCount = 9;
inline constexpr StatusLabel kIndexStatusLabels[4] = {StatusLabel::ShIndex, StatusLabel::SzIndex, StatusLabel::SmeIndex,
                                                StatusLabel::GemIndex};

// The five lists, in slot order (list ids 1000 to 1004): four pick lists, then the ranking list.
enum class FeedList { Pick1, Pick2, Pick3, Pick4, Ranking };
inline constexpr int kFeedListCount = 5;
inline constexpr FeedList kFeedLists[kFeedListCount] = {FeedList::Pick1, FeedList::Pick2, FeedList::Pick3,
                                                        FeedList::Pick4, FeedList::Ranking};

// What the window's template shows before anything is written.
inline constexpr char16_t kInitialNoticeText[] = u"功能暂未开放，敬请期待！";
inline constexpr char16_t kIndexPlaceholder[] = u"13164.43|10.01%";
inline constexpr char16_t kCountPlaceholder[] = u"2000";
bool IsIndexLabel(StatusLabel label);

// The window as the logic writes to it: named targets, never control numbers (the window
// alone maps them to its controls). Any thread; each call blocks until the UI thread has
// handled it, and does nothing once the window has closed.
class IDialogPort {
 public:
  virtual ~IDialogPort() = default;
  virtual void SetLabelText(StatusLabel label, const QString& text) = 0;
  // The notice box: its whole text, or `text` appended (the same result as setting the whole).
  virtual void SetNoticeText(const QString& text) = 0;
  virtual void AppendNoticeText(const QString& text) = 0;
  // Brings the notice box's last line into view.
  virtual void ScrollNoticeToBottom() = 0;
  // A message box over the window, captioned "Vennor", with an OK button only. Blocks
  // until it is dismissed.
  virtual void MessageBox(const QString& text) = 0;
};

// Runs everything on the calling thread, serialised by a lock: a stand-in UI thread for
// tests and vennor-cli. A Post runs at once too. Any thread.
class InlineUiInvoker : public IUiInvoker {
 public:
  bool Invoke(const std::function<void()>& fn) override;
  bool Post(std::function<void()> fn) override { return Invoke(fn); }
  void Close() { m_closed = true; }  // after this, Invoke returns false without running anything

 private:
  std::atomic<bool> m_closed{false};
  std::recursive_mutex m_mutex;
};
