// SingletonEx: reference-counted process-wide singletons, and the Mutex they lock.
//
// A singleton type derives from SingletonEx<itself>. CreateInstance makes the
// instance with the first reference and adds one for every later call;
// ReleaseInstance removes one and deletes the instance with the last. GetInstance
// takes no reference: it is for code that runs while the owner (the engine start-up
// and shutdown) holds one. Each type has its own static Mutex, built on first use.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

// A platform mutex as an object.
class Mutex {
 public:
  Mutex() { pthread_mutex_init(&m_mutex, nullptr); }
  virtual ~Mutex() { pthread_mutex_destroy(&m_mutex); }
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() { pthread_mutex_lock(&m_mutex); }
  void Unlock() { pthread_mutex_unlock(&m_mutex); }
  // True when the lock was taken; never blocks.
  bool TryLock() { return pthread_mutex_trylock(&m_mutex) == 0; }

 private:
  pthread_mutex_t m_mutex;
};

// Holds a Mutex for the current scope: locks it when made, unlocks it when it ends.
class MutexLocker {
 public:
  explicit MutexLocker(Mutex& m) : m_m(m) { m_m.Lock(); }
  ~MutexLocker() { m_m.Unlock(); }
  MutexLocker(const MutexLocker&) = delete;
  MutexLocker& operator=(const MutexLocker&) = delete;

 private:
  Mutex& m_m;
};
using MutexGuard = MutexLocker;

template <class T>
class SingletonEx {
 public:
  // Creates the instance or adds a reference to it; returns it (null only when the
  // constructor could not get memory).
  static T* CreateInstance() {
    MutexLocker guard(GetMutex());
    T* p = m_pInstance.load(std::memory_order_relaxed);
    if (p) {
      ++m_refCount;
      return p;
    }
    p = new T();
    m_pInstance.store(p, std::memory_order_release);
    m_refCount = 1;
    return p;
  }

  // Removes one reference; the last deletes the instance and clears the pointer.
  // Nothing when there is no instance.
  static void ReleaseInstance() {
    MutexLocker guard(GetMutex());
    T* p = m_pInstance.load(std::memory_order_relaxed);
    if (!p)
      return;
    if (--m_refCount > 0)
      return;
    m_refCount = 0;
    m_pInstance.store(nullptr, std::memory_order_release);
    // Deleted under the lock: a CreateInstance racing with the last release waits
    // and then makes a new instance instead of seeing a half-destroyed one.
    delete p;
  }

  // The instance, or null; takes no reference.
  static T* GetInstance() { return m_pInstance.load(std::memory_order_acquire); }

  // The current reference count.
  static int64_t GetRefCount() {
    MutexLocker guard(GetMutex());
    return m_refCount;
  }

 protected:
  SingletonEx() = default;
  ~SingletonEx() = default;

 private:
  // Built on first use, destroyed at process exit.
  static Mutex& GetMutex() {
    static Mutex s_mutex;
    return s_mutex;
  }

  static inline std::atomic<T*> m_pInstance{nullptr};
  static inline int64_t m_refCount = 0;
};
