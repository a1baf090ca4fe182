// Engine memory entry points.
//
// Every allocation names its caller's source file and line, so that a diagnosing
// allocator can be put underneath without touching the callers; this one accepts
// them and does not otherwise use them. Fixed-size records (messages, queue, list
// and tree nodes, timer buckets) come from slabs, so that a pooling allocator can be
// placed there later. Any thread may call these.
#pragma once

#include <cstddef>
#include <cstdint>

// Allocates size bytes; 0, or 111026 when no memory is available (out is then null).
int wyr_malloc_impl_new(size_t size, const char* file, int line, void** out);
// Frees memory from wyr_malloc_impl_new; null is ignored.
int wyr_free_impl_new(void* p, const char* file, int line);

struct wyr_slab;  // a record allocator for items of one size
// Makes a slab for items of item_size bytes; the count hint and flags do not change
// the behaviour. 0 or 111026.
int mpool_create_slab_impl_new(uint32_t item_size, uint32_t count_hint, uint32_t flags,
                               wyr_slab** out, const char* file, int line);
// One item of the slab's size; 0 or 111026.
int mpool_get_slip_impl_new(wyr_slab* slab, const char* file, int line, void** out);
// Gives one item back; returns 0.
int mpool_free_slip_impl_new(wyr_slab* slab, void* item, const char* file, int line);
// Releases the slab (items must have been given back). Returns 0.
int mpool_destory_slab(wyr_slab* slab);

#define wyr_malloc(size, out) wyr_malloc_impl_new((size), __FILE__, __LINE__, reinterpret_cast<void**>(out))
#define wyr_free(p) wyr_free_impl_new((p), __FILE__, __LINE__)
#define mpool_create_slab(size, hint, flags, out) \
  mpool_create_slab_impl_new((size), (hint), (flags), (out), __FILE__, __LINE__)
#define mpool_get_slip(slab, out) mpool_get_slip_impl_new((slab), __FILE__, __LINE__, reinterpret_cast<void**>(out))
#define mpool_free_slip(slab, item) mpool_free_slip_impl_new((slab), (item), __FILE__, __LINE__)
