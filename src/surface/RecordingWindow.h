// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window in memory: what the logic writes, kept as the window would show it (labels with
// their placeholders, the notice box with its first text, the five lists), and every call
// recorded. The one stand-in for the window in unit tests, fuzz targets, bench and vennor-cli.
// A test that needs a special behaviour derives and overrides one call, calling the base to
// keep the record (as leveldb's EnvWrapper does).
//
// Thread contract: every operation may be called from any thread; one lock serialises them.
// The lists are IListCtrl models that the renderer reaches through Ui(), which runs the
// drawing on the calling thread under a lock of its own.
#include "platform/ThreadAnnotations.h"
#include <QString>
#include <array>
#include <mutex>
#include <vector>

#include "surface/ListCtrl.h"
#include "surface/WindowSurface.h"

class RecordingWindow : public IDialogPort {
 public:
  struct Call {
    enum class Kind { Label, NoticeSet, NoticeAppend, Scroll, Box };
    Kind kind;
    StatusLabel label;  // Kind::Label
    QString text;       // everything but Kind::Scroll
  };

  RecordingWindow();

  void SetLabelText(StatusLabel label, const QString& text) override;
  void SetNoticeText(const QString& text) override;
  void AppendNoticeText(const QString& text) override;
  void ScrollNoticeToBottom() override;
  // Recorded and dismissed at once.
  void MessageBox(const QString& text) override;

  QString LabelText(StatusLabel label) const;
  QString NoticeText() const;  // what the notice box shows
  std::vector<QString> Boxes() const;
  std::vector<Call> Calls() const;
  int NoticeWrites() const;  // SetNoticeText and AppendNoticeText calls
  int Scrolls() const;

  // The five lists in slot order, as the renderer takes them, and the stand-in UI thread.
  IListCtrl* const (&Lists())[kFeedListCount] { return m_listPointers; }
  ListCtrlModel& List(FeedList list) { return m_lists[static_cast<std::size_t>(list)]; }
  InlineUiInvoker& Ui() { return m_ui; }

 private:
  mutable Mutex m_mutex;
  std::array<QString, kStatusLabelCount> m_labels GUARDED_BY(m_mutex);
  QString m_notice GUARDED_BY(m_mutex);
  std::vector<Call> m_calls GUARDED_BY(m_mutex);

  std::array<ListCtrlModel, kFeedListCount> m_lists;
  IListCtrl* const m_listPointers[kFeedListCount] = {&m_lists[0], &m_lists[1], &m_lists[2], &m_lists[3], &m_lists[4]};
  InlineUiInvoker m_ui;
};
