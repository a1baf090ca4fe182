// RefBase: intrusive reference counting of engine objects; RCPtr holds one reference.
//
// An object starts with the count 0; the first RCPtr (or addReference) makes it 1.
// removeReference deletes the object through its virtual destructor when the count
// drops from 1 to 0. The counts of all objects share one process-wide mutex, so
// references may be added and removed on any thread; the object itself is not made
// thread-safe by this.
#pragma once

#include <cstdint>
#include <utility>

class RefBase {
 public:
  RefBase() = default;
  virtual ~RefBase();
  RefBase(const RefBase&) = delete;
  RefBase& operator=(const RefBase&) = delete;

  // Adds one reference; returns the new count.
  int32_t addReference();
  // Removes one reference; returns the new count. At 0 the object is deleted and must
  // not be touched again.
  int32_t removeReference();
  // The current count (a snapshot; another thread may change it at once).
  int32_t getReferenceCount() const;

 private:
  int32_t m_refCount = 0;
};

template <class T>
class RCPtr {
 public:
  RCPtr() = default;
  RCPtr(T* p) : m_p(p) { take(); }  // NOLINT: implicit like a raw pointer
  RCPtr(const RCPtr& other) : m_p(other.m_p) { take(); }
  RCPtr(RCPtr&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
  template <class U>
  RCPtr(const RCPtr<U>& other) : m_p(other.get()) { take(); }  // NOLINT: upcast
  ~RCPtr() { drop(); }

  RCPtr& operator=(const RCPtr& other) { return reset(other.m_p); }
  RCPtr& operator=(RCPtr&& other) noexcept {
    if (this != &other) {
      T* old = m_p;
      m_p = other.m_p;
      other.m_p = nullptr;
      if (old)
        old->removeReference();
    }
    return *this;
  }
  RCPtr& operator=(T* p) { return reset(p); }

  // Takes p (adding a reference) and drops the old object; safe when p is the held one.
  RCPtr& reset(T* p = nullptr) {
    if (p)
      p->addReference();
    T* old = m_p;
    m_p = p;
    if (old)
      old->removeReference();
    return *this;
  }

  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  T& operator*() const { return *m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  bool operator==(const RCPtr& other) const { return m_p == other.m_p; }
  bool operator==(const T* p) const { return m_p == p; }

 private:
  void take() {
    if (m_p)
      m_p->addReference();
  }
  void drop() {
    if (m_p)
      m_p->removeReference();
    m_p = nullptr;
  }

  T* m_p = nullptr;
};
