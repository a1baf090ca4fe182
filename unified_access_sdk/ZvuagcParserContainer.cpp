/*
 * Maps task ids to waiting requesters and hands each answer to the handler that came with it. The
 * map lives in one heap instance guarded by container_lock, with g_destroyed telling "not made
 * yet" from "shut down". An add makes the instance on demand, while find, delete and count only
 * use an existing one. An answer enters through a bridge callback, by default a Deliver function,
 * which looks up the requester, calls the handler and then drops the entry.
 */
#include "unified_access_sdk/ZvuagcParserContainer.h"

#include <mutex>

namespace {

// Never destroyed, so that a late call during process exit still finds it.
std::mutex& container_lock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

ZvuagcParserContainer* g_instance = nullptr;  // under container_lock
bool g_destroyed = false;                     // under container_lock

// The instance under the held lock; made on first use unless destroyed.
ZvuagcParserContainer* instance_locked() {
  // Before any CreateInstance g_destroyed is false, so a first AddDnsInfo opens the container by
  // itself; after DestroyInstance this stays null.
  if (g_instance == nullptr && !g_destroyed)
    g_instance = new ZvuagcParserContainer;
  return g_instance;
}

// Null in either pointer stands for the matching Deliver function.
ZVUAGC_GETADDRINFO_CALLBACK g_dns_bridge = nullptr;
ZVUAGC_COMMUNICATION_CALLBACK g_communication_bridge = nullptr;

}  // namespace

int32_t ZvuagcParserContainer::CreateInstance() {
  std::lock_guard<std::mutex> lk(container_lock());
  // Must be cleared first, or instance_locked would refuse to make an instance after an earlier
  // destroy.
  g_destroyed = false;
  instance_locked();
  return 0;
}

void ZvuagcParserContainer::DestroyInstance() {
  std::lock_guard<std::mutex> lk(container_lock());
  // Frees the map only; the requesters are plain pointers that the container does not own.
  delete g_instance;
  g_instance = nullptr;
  g_destroyed = true;
}

bool ZvuagcParserContainer::IsOpen() {
  std::lock_guard<std::mutex> lk(container_lock());
  // Also true before first use, when no instance exists yet.
  return !g_destroyed;
}

bool ZvuagcParserContainer::AddDnsInfo(uint64_t task_id, void* requester) {
  std::lock_guard<std::mutex> lk(container_lock());
  ZvuagcParserContainer* c = instance_locked();
  if (c == nullptr)
    return false;
  c->m_requesters[task_id] = requester;
  return true;
}

void* ZvuagcParserContainer::FindDnsInfo(uint64_t task_id) {
  std::lock_guard<std::mutex> lk(container_lock());
  if (g_instance == nullptr)
    return nullptr;
  auto it = g_instance->m_requesters.find(task_id);
  return it != g_instance->m_requesters.end() ? it->second : nullptr;
}

void ZvuagcParserContainer::DeleteDnsInfo(uint64_t task_id) {
  std::lock_guard<std::mutex> lk(container_lock());
  if (g_instance != nullptr)
    g_instance->m_requesters.erase(task_id);
}

size_t ZvuagcParserContainer::Count() {
  std::lock_guard<std::mutex> lk(container_lock());
  return g_instance != nullptr ? g_instance->m_requesters.size() : 0;
}

void ZvuagcParserContainer::SetBridge(ZVUAGC_GETADDRINFO_CALLBACK dns, ZVUAGC_COMMUNICATION_CALLBACK communication) {
  g_dns_bridge = dns;
  g_communication_bridge = communication;
}

ZVUAGC_GETADDRINFO_CALLBACK ZvuagcParserContainer::DnsBridge() {
  // Passing null to SetBridge therefore brings the default delivery back.
  return g_dns_bridge != nullptr ? g_dns_bridge : &ZvuagcParserContainer::DeliverHttpDns;
}

ZVUAGC_COMMUNICATION_CALLBACK ZvuagcParserContainer::CommunicationBridge() {
  return g_communication_bridge != nullptr ? g_communication_bridge : &ZvuagcParserContainer::DeliverCommunication;
}

int32_t ZvuagcParserContainer::DeliverHttpDns(const char* host, const char* address, void* handler, uint64_t task_id,
                                              int32_t error) {
  // The lock is held inside the find and the delete but not around the handler, so the handler may
  // itself add or delete entries. Holding this non-recursive mutex across the call would deadlock
  // there.
  void* requester = FindDnsInfo(task_id);
  if (handler != nullptr)
    reinterpret_cast<ZvuagcDnsHandler>(handler)(host, address, requester, task_id, error);
  DeleteDnsInfo(task_id);
  return 0;
}

int32_t ZvuagcParserContainer::DeliverCommunication(const char* data, int32_t length, uint64_t task_id, void* handler,
                                                    int32_t error) {
  // Same steps as DeliverHttpDns, but this handler type takes the task id before the requester,
  // where the DNS one takes the requester first.
  void* requester = FindDnsInfo(task_id);
  if (handler != nullptr)
    reinterpret_cast<ZvuagcCommunicationHandler>(handler)(data, length, task_id, requester, error);
  DeleteDnsInfo(task_id);
  return 0;
}
