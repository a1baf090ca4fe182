// tavSharedPtr: the reference-counted holder that ThreadHelper messages travel in.
//
// A message is held by its caller and by the worker thread at the same time; it dies
// with the last holder, on whichever thread drops it. Copies may be made and dropped
// on different threads; one holder object itself is not shared between threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

template <class T>
class tavSharedPtr {
 public:
  // Called with (object, context) in place of delete when the last holder goes.
  typedef void (*Deleter)(T* object, void* context);

  tavSharedPtr() = default;
  // Takes ownership of object (null makes an empty holder); the count starts at 1.
  explicit tavSharedPtr(T* object, Deleter deleter = nullptr, void* context = nullptr) {
    if (object != nullptr)
      m_block = new Block{object, {1}, deleter, context};
  }
  tavSharedPtr(const tavSharedPtr& other) : m_block(other.m_block) { AddRef(); }
  tavSharedPtr(tavSharedPtr&& other) noexcept : m_block(std::exchange(other.m_block, nullptr)) {}
  tavSharedPtr& operator=(const tavSharedPtr& other) {
    if (m_block != other.m_block) {
      tavSharedPtr copy(other);
      std::swap(m_block, copy.m_block);
    }
    return *this;
  }
  tavSharedPtr& operator=(tavSharedPtr&& other) noexcept {
    if (this != &other) {
      Release();
      m_block = std::exchange(other.m_block, nullptr);
    }
    return *this;
  }
  ~tavSharedPtr() { Release(); }

  T* get() const { return m_block != nullptr ? m_block->object : nullptr; }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const { return m_block != nullptr; }
  // Holders of the same object, this one included (0 for an empty holder).
  int32_t use_count() const { return m_block != nullptr ? m_block->count.load() : 0; }
  // Drops this holder's reference; the holder becomes empty.
  void reset() { Release(); }

 private:
  struct Block {
    T* object;
    std::atomic<int32_t> count;
    Deleter deleter;
    void* context;
  };

  void AddRef() {
    if (m_block != nullptr)
      m_block->count.fetch_add(1, std::memory_order_relaxed);
  }
  void Release() {
    Block* b = std::exchange(m_block, nullptr);
    // acq_rel: every use of the object by other holders happens before its deletion.
    if (b == nullptr || b->count.fetch_sub(1, std::memory_order_acq_rel) != 1)
      return;
    if (b->deleter != nullptr)
      b->deleter(b->object, b->context);
    else
      delete b->object;
    delete b;
  }

  Block* m_block = nullptr;
};
