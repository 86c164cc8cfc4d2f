// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Lock annotations that clang checks (-Wthread-safety): which lock guards a member, which
// locks a function needs or takes. Other compilers see nothing. Use Mutex and MutexLock for
// every lock that guards annotated members: std::mutex itself carries no annotations.
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define VENNOR_TSA(x) __attribute__((x))
#else
#define VENNOR_TSA(x)
#endif

#define CAPABILITY(x) VENNOR_TSA(capability(x))
#define SCOPED_CAPABILITY VENNOR_TSA(scoped_lockable)
#define GUARDED_BY(x) VENNOR_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) VENNOR_TSA(pt_guarded_by(x))
#define REQUIRES(...) VENNOR_TSA(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) VENNOR_TSA(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) VENNOR_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VENNOR_TSA(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) VENNOR_TSA(try_acquire_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(x) VENNOR_TSA(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS VENNOR_TSA(no_thread_safety_analysis)

// A std::mutex the analysis knows. Any thread.
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { m_mutex.lock(); }
  void unlock() RELEASE() { m_mutex.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return m_mutex.try_lock(); }

 private:
  std::mutex m_mutex;
};

// Holds `mutex` for its scope; a condition variable (std::condition_variable_any) may wait
// on it, which lets the mutex go and takes it again inside the wait.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.lock(); }
  ~MutexLock() RELEASE() { m_mutex.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  // For the condition variable's wait only.
  void lock() ACQUIRE() { m_mutex.lock(); }
  void unlock() RELEASE() { m_mutex.unlock(); }

 private:
  Mutex& m_mutex;
};
