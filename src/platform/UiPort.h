#pragma once
// How logic running on worker threads reaches the window, which belongs to the UI thread.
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
};

// The dialog's own operations that logic calls. Any thread; each call blocks until the UI
// thread has handled it, and does nothing once the window has closed.
class IDialogPort {
 public:
  virtual ~IDialogPort() = default;
  virtual void SetDlgItemText(int id, const QString& text) = 0;
  // Appends `text` to the edit control's text; the same result as setting the whole text.
  virtual void AppendDlgItemText(int id, const QString& text) = 0;
  // WM_VSCROLL / SB_BOTTOM: bring the last line of an edit control into view.
  virtual void ScrollToBottom(int id) = 0;
  // A message box over the window, captioned "Vennor", with an OK button only. Blocks
  // until it is dismissed.
  virtual void MessageBox(const QString& text) = 0;
};

// Runs everything on the calling thread, serialised by a lock: a stand-in UI thread for
// tests and vennor-cli. Any thread.
class InlineUiInvoker : public IUiInvoker {
 public:
  bool Invoke(const std::function<void()>& fn) override;
  void Close() { m_closed = true; }  // after this, Invoke returns false without running anything

 private:
  std::atomic<bool> m_closed{false};
  std::recursive_mutex m_mutex;
};
