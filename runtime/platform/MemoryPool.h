// Pools of preallocated fixed-size items.
//
// Every item carries a header of three words ahead of the caller's bytes: its release
// function, the release context and the link of the free list. MemoryPool::Free calls
// the item's own release function, so an item goes back to the pool it came from, or
// to the system when it was allocated there because the pool was empty, whoever
// frees it.
//
// LiteMemoryPool is for one thread. ThreadSafeMemoryPool may be used from any number
// of threads: its free list is a lock-free stack whose head carries a change counter
// next to the item index, so a head that was popped and pushed again between another
// thread's read and its compare-and-swap no longer matches, and no item is ever
// handed out twice.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

class MemoryPool {
 public:
  typedef void (*ReleaseFunc)(void* header, void* context);
  struct ItemHeader {
    ReleaseFunc release;
    void* context;
    ItemHeader* next;  // next free item; only meaningful while on the free list
  };

  MemoryPool() = default;
  virtual ~MemoryPool();
  MemoryPool(const MemoryPool&) = delete;
  MemoryPool& operator=(const MemoryPool&) = delete;

  // The caller's bytes per item; set before Init.
  void SetItemSize(uint32_t size) { m_itemSize = size; }
  uint32_t ItemSize() const { return m_itemSize; }

  // Allocates one block of count items, writes (release, context) into every header
  // and links all items into a free list whose first item is the last of the block.
  // Returns the head of that list (null when count is 0 or no memory was had).
  ItemHeader* Init(uint32_t count, ReleaseFunc release, void* context);
  // One item from the system; its release function frees it. Null without memory.
  void* AllocFromSys();
  // Gives the item (the caller's pointer) back through its release function; null is
  // ignored.
  static void Free(void* item);
  // Frees the block; items still in use become invalid.
  void Uninit();

  static ItemHeader* HeaderOf(void* item) { return reinterpret_cast<ItemHeader*>(item) - 1; }
  static void* ItemOf(ItemHeader* header) { return header + 1; }
  // True when the item lies in this pool's block.
  bool IsPooled(const void* item) const;

 protected:
  size_t Stride() const;
  ItemHeader* At(uint32_t index) const {
    return reinterpret_cast<ItemHeader*>(m_block + static_cast<size_t>(index) * Stride());
  }
  uint32_t IndexOf(const ItemHeader* header) const {
    return static_cast<uint32_t>((reinterpret_cast<const char*>(header) - m_block) / Stride());
  }

  uint32_t m_itemSize = 0;
  uint32_t m_count = 0;
  char* m_block = nullptr;
};

// One thread only.
class LiteMemoryPool : public MemoryPool {
 public:
  ~LiteMemoryPool() override;
  // 0, or 111026 when the block could not be had (the pool then allocates from the
  // system).
  int Init(uint32_t count);
  void Uninit();
  // Pops the free list; an item from the system when it is empty. Null without memory.
  void* Allocate();
  // Pushes the item back on the list.
  void FreeItem(void* header);

 private:
  static void Release(void* header, void* context);
  ItemHeader* m_head = nullptr;
};

// Any thread.
class ThreadSafeMemoryPool : public MemoryPool {
 public:
  ~ThreadSafeMemoryPool() override;
  // 0 or 111026; call before other threads use the pool.
  int Init(uint32_t count);
  // Call after every other thread has stopped using the pool.
  void Uninit();
  void* Allocate();
  void FreeItem(void* header);

 private:
  static void Release(void* header, void* context);
  // Head of the free list: high 32 bits a counter bumped by every change, low 32 bits
  // the index of the first free item plus one (0: the list is empty).
  std::atomic<uint64_t> m_top{0};
};
