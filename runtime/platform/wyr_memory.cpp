#include "runtime/platform/wyr_memory.h"

#include <cstdlib>
#include <new>

#include "runtime/platform/wyr_errno.h"

struct wyr_slab {
  uint32_t item_size;
};

int wyr_malloc_impl_new(size_t size, const char* /*file*/, int /*line*/, void** out) {
  void* p = std::malloc(size == 0 ? 1 : size);
  *out = p;
  return p ? SUCCESS : WYR_ERR_NO_MEMORY;
}

int wyr_free_impl_new(void* p, const char* /*file*/, int /*line*/) {
  std::free(p);
  return SUCCESS;
}

int mpool_create_slab_impl_new(uint32_t item_size, uint32_t /*count_hint*/, uint32_t /*flags*/,
                               wyr_slab** out, const char* /*file*/, int /*line*/) {
  auto* slab = new (std::nothrow) wyr_slab{item_size};
  *out = slab;
  return slab ? SUCCESS : WYR_ERR_NO_MEMORY;
}

int mpool_get_slip_impl_new(wyr_slab* slab, const char* file, int line, void** out) {
  return wyr_malloc_impl_new(slab->item_size, file, line, out);
}

int mpool_free_slip_impl_new(wyr_slab* /*slab*/, void* item, const char* file, int line) {
  return wyr_free_impl_new(item, file, line);
}

int mpool_destory_slab(wyr_slab* slab) {
  delete slab;
  return SUCCESS;
}
