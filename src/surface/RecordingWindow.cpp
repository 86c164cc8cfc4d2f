// SPDX-License-Identifier: GPL-3.0-or-later
#include "surface/RecordingWindow.h"

#include <algorithm>

// Stores the texts the logic writes and logs each call, so that the outcome and the way to it can
// both be checked. Writers update the shown text and append to the log under one lock, which keeps
// the two in step for readers on other threads. The counting methods work from the log alone. The
// starting texts set here are not logged.
RecordingWindow::RecordingWindow() : m_notice(QString::fromUtf16(kInitialNoticeText)) {
  for (int i = 0; i < kStatusLabelCount; ++i) {
    const auto label = static_cast<StatusLabel>(i);
    m_labels[static_cast<std::size_t>(i)] = QString::fromUtf16(IsIndexLabel(label) ? kIndexPlaceholder : kCountPlaceholder);
  }
}

// The label is used as an array index without a check, so it must be one of the real labels.
void RecordingWindow::SetLabelText(StatusLabel label, const QString& text) {
  MutexLock lock(m_mutex);
  m_labels[static_cast<std::size_t>(label)] = text;
  m_calls.push_back({Call::Kind::Label, label, text});
}

void RecordingWindow::SetNoticeText(const QString& text) {
  // The label in this record is only a filler.
  MutexLock lock(m_mutex);
  m_notice = text;
  m_calls.push_back({Call::Kind::NoticeSet, StatusLabel::ShIndex, text});
}

// The box text grows while the log keeps just the new piece: setting "a" and appending "b" shows
// "ab" but logs "a" and "b".
void RecordingWindow::AppendNoticeText(const QString& text) {
  MutexLock lock(m_mutex);
  m_notice += text;
  m_calls.push_back({Call::Kind::NoticeAppend, StatusLabel::ShIndex, text});
}

void RecordingWindow::ScrollNoticeToBottom() {
  MutexLock lock(m_mutex);
  m_calls.push_back({Call::Kind::Scroll, StatusLabel::ShIndex, QString()});
}

void RecordingWindow::MessageBox(const QString& text) {
  MutexLock lock(m_mutex);
  m_calls.push_back({Call::Kind::Box, StatusLabel::ShIndex, text});
}

QString RecordingWindow::LabelText(StatusLabel label) const {
  MutexLock lock(m_mutex);
  return m_labels[static_cast<std::size_t>(label)];
}

QString RecordingWindow::NoticeText() const {
  MutexLock lock(m_mutex);
  return m_notice;
}

std::vector<QString> RecordingWindow::Boxes() const {
  MutexLock lock(m_mutex);
  std::vector<QString> boxes;
  for (const Call& c : m_calls)
    if (c.kind == Call::Kind::Box) boxes.push_back(c.text);
  return boxes;
}

// Returns a copy, since a reference would be read after the lock is released.
std::vector<RecordingWindow::Call> RecordingWindow::Calls() const {
  MutexLock lock(m_mutex);
  return m_calls;
}

int RecordingWindow::NoticeWrites() const {
  MutexLock lock(m_mutex);
  return static_cast<int>(std::count_if(m_calls.begin(), m_calls.end(), [](const Call& c) {
    return c.kind == Call::Kind::NoticeSet || c.kind == Call::Kind::NoticeAppend;
  }));
}

int RecordingWindow::Scrolls() const {
  MutexLock lock(m_mutex);
  return static_cast<int>(
      std::count_if(m_calls.begin(), m_calls.end(), [](const Call& c) { return c.kind == Call::Kind::Scroll; }));
}
