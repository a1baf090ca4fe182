#include "runtime/platform/MemoryPool.h"

#include "runtime/platform/wyr_errno.h"
#include "runtime/platform/wyr_memory.h"

namespace {

void SystemRelease(void* header, void* /*context*/) { wyr_free(header); }

constexpr uint64_t kIndexMask = 0xFFFFFFFFull;

uint64_t MakeTop(uint64_t old_top, uint32_t index_plus_one) {
  return (((old_top >> 32) + 1) << 32) | index_plus_one;
}

}  // namespace

MemoryPool::~MemoryPool() { Uninit(); }

size_t MemoryPool::Stride() const {
  // The caller's bytes follow a 24-byte header; rounding keeps them 8-byte aligned.
  return sizeof(ItemHeader) + ((static_cast<size_t>(m_itemSize) + 7u) & ~static_cast<size_t>(7u));
}

MemoryPool::ItemHeader* MemoryPool::Init(uint32_t count, ReleaseFunc release, void* context) {
  Uninit();
  if (count == 0)
    return nullptr;
  void* block = nullptr;
  if (wyr_malloc(Stride() * count, &block) != SUCCESS)
    return nullptr;
  m_block = static_cast<char*>(block);
  m_count = count;
  ItemHeader* head = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    ItemHeader* h = At(i);
    h->release = release;
    h->context = context;
    h->next = head;
    head = h;
  }
  return head;
}

void* MemoryPool::AllocFromSys() {
  ItemHeader* h = nullptr;
  if (wyr_malloc(Stride(), &h) != SUCCESS)
    return nullptr;
  h->release = SystemRelease;
  h->context = nullptr;
  h->next = nullptr;
  return ItemOf(h);
}

void MemoryPool::Free(void* item) {
  if (!item)
    return;
  ItemHeader* h = HeaderOf(item);
  h->release(h, h->context);
}

void MemoryPool::Uninit() {
  if (m_block)
    wyr_free(m_block);
  m_block = nullptr;
  m_count = 0;
}

bool MemoryPool::IsPooled(const void* item) const {
  if (!m_block || !item)
    return false;
  auto* p = static_cast<const char*>(item);
  return p > m_block && p < m_block + Stride() * m_count;
}

LiteMemoryPool::~LiteMemoryPool() { Uninit(); }

int LiteMemoryPool::Init(uint32_t count) {
  m_head = MemoryPool::Init(count, Release, this);
  return count > 0 && !m_head ? WYR_ERR_NO_MEMORY : SUCCESS;
}

void LiteMemoryPool::Uninit() {
  m_head = nullptr;
  MemoryPool::Uninit();
}

void* LiteMemoryPool::Allocate() {
  ItemHeader* h = m_head;
  if (!h)
    return AllocFromSys();
  m_head = h->next;
  return ItemOf(h);
}

void LiteMemoryPool::FreeItem(void* header) {
  auto* h = static_cast<ItemHeader*>(header);
  h->next = m_head;
  m_head = h;
}

void LiteMemoryPool::Release(void* header, void* context) {
  static_cast<LiteMemoryPool*>(context)->FreeItem(header);
}

ThreadSafeMemoryPool::~ThreadSafeMemoryPool() { Uninit(); }

int ThreadSafeMemoryPool::Init(uint32_t count) {
  ItemHeader* head = MemoryPool::Init(count, Release, this);
  m_top.store(head ? MakeTop(0, IndexOf(head) + 1) : 0, std::memory_order_release);
  return count > 0 && !head ? WYR_ERR_NO_MEMORY : SUCCESS;
}

void ThreadSafeMemoryPool::Uninit() {
  m_top.store(0, std::memory_order_relaxed);
  MemoryPool::Uninit();
}

void* ThreadSafeMemoryPool::Allocate() {
  uint64_t top = m_top.load(std::memory_order_acquire);
  for (;;) {
    uint32_t index_plus_one = static_cast<uint32_t>(top & kIndexMask);
    if (index_plus_one == 0)
      return AllocFromSys();
    ItemHeader* h = At(index_plus_one - 1);
    // Another thread may have taken h and changed its link meanwhile; the value read
    // is then stale, and the counter in the head makes the swap below fail.
    ItemHeader* next = std::atomic_ref<ItemHeader*>(h->next).load(std::memory_order_relaxed);
    uint32_t next_plus_one = next ? IndexOf(next) + 1 : 0;
    if (m_top.compare_exchange_weak(top, MakeTop(top, next_plus_one), std::memory_order_acquire,
                                    std::memory_order_acquire))
      return ItemOf(h);
  }
}

void ThreadSafeMemoryPool::FreeItem(void* header) {
  auto* h = static_cast<ItemHeader*>(header);
  uint32_t index_plus_one = IndexOf(h) + 1;
  uint64_t top = m_top.load(std::memory_order_relaxed);
  do {
    uint32_t first_plus_one = static_cast<uint32_t>(top & kIndexMask);
    std::atomic_ref<ItemHeader*>(h->next).store(first_plus_one ? At(first_plus_one - 1) : nullptr,
                                                std::memory_order_relaxed);
  } while (!m_top.compare_exchange_weak(top, MakeTop(top, index_plus_one), std::memory_order_release,
                                        std::memory_order_relaxed));
}

void ThreadSafeMemoryPool::Release(void* header, void* context) {
  static_cast<ThreadSafeMemoryPool*>(context)->FreeItem(header);
}
