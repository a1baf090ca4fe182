#include "vipchannel/zv_common/zv_vip_platform.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "runtime/platform/wyr_errno.h"

namespace {

constexpr const char kDefaultStoragePath[] = "./";

struct ProcessValues {
  std::mutex lock;
  std::string peer_id;
  std::string storage_path = kDefaultStoragePath;
  std::string product_version;
  std::atomic<uint32_t> net_type{1};
  std::atomic<int> velmora_flag{0};
};

ProcessValues& values() {
  static ProcessValues v;
  return v;
}

void set_text(std::string* slot, const char* text, int length) {
  if (text == nullptr || length <= 0)
    return;
  std::lock_guard<std::mutex> lk(values().lock);
  slot->assign(text, static_cast<size_t>(length));
}

std::string get_text(const std::string& slot) {
  std::lock_guard<std::mutex> lk(values().lock);
  return slot;
}

}  // namespace

int wyr_malloc_vip(uint32_t size, void** out) {
  *out = std::malloc(size == 0 ? 1 : size);
  return *out != nullptr ? SUCCESS : WYR_ERR_NO_MEMORY;
}

int wyr_free_vip(void* ptr) {
  if (ptr != nullptr)
    std::free(ptr);
  return SUCCESS;
}

uint32_t wyr_strlen_vip(const char* text) { return text != nullptr ? static_cast<uint32_t>(std::strlen(text)) : 0; }

TAG_MSG* wyr_msg_alloc_vip() {
  void* p = nullptr;
  if (wyr_malloc_vip(sizeof(TAG_MSG), &p) != SUCCESS)
    return nullptr;
  std::memset(p, 0, sizeof(TAG_MSG));
  return static_cast<TAG_MSG*>(p);
}

void wyr_msg_free_vip(TAG_MSG* msg) { wyr_free_vip(msg); }

int wyr_creat_task_vip(wyr_task_entry routine, uint32_t /*stack_size*/, void* arg, WYR_TASK_ID* out) {
  // Default attributes: the platform's stack size, which the libraries the channel
  // thread calls into (TLS, the resolver) need.
  return pthread_create(out, nullptr, routine, arg);
}

int wyr_finish_task_vip(WYR_TASK_ID thread) { return pthread_join(thread, nullptr); }

void wyr_set_peerid_vip(const char* text, int length) { set_text(&values().peer_id, text, length); }
std::string wyr_get_peerid_vip() { return get_text(values().peer_id); }

void wyr_set_storage_path(const char* text, int length) { set_text(&values().storage_path, text, length); }
std::string wyr_get_storage_path() { return get_text(values().storage_path); }

void wyr_set_net_type(uint32_t type) { values().net_type.store(type); }
uint32_t get_net_type() { return values().net_type.load(); }

void wyr_set_velmora_flag(int flag) { values().velmora_flag.store(flag); }
int wyr_get_velmora_flag() { return values().velmora_flag.load(); }

void wyr_set_product_ver(const char* text, int length) { set_text(&values().product_version, text, length); }
std::string wyr_get_product_ver() { return get_text(values().product_version); }

void wyr_reset_process_values_vip() {
  {
    std::lock_guard<std::mutex> lk(values().lock);
    values().peer_id.clear();
    values().storage_path = kDefaultStoragePath;
    values().product_version.clear();
  }
  values().net_type.store(1);
  values().velmora_flag.store(0);
}
