// VipChannelDnsContainer: which HTTP client waits for which name lookup (lookup id ->
// client). The HTTP clients register and look up their lookups on the channel thread;
// a refused hand-over of an answer removes its id from the access client's thread.
// Every operation runs under one process-wide lock that outlives the container, so a
// removal racing with the channel thread's DestroyInstance is safe, and a removal
// after it creates nothing. The clients themselves are never touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

class OfflineHttpClient;

class VipChannelDnsContainer {
 public:
  // Registers the lookup (creating the container when there is none).
  static void Add(uint64_t lookup_id, OfflineHttpClient* client);
  // The client waiting for the lookup, null when none.
  static OfflineHttpClient* Find(uint64_t lookup_id);
  // Removes the lookup; false when it was not registered (or no container exists).
  static bool Remove(uint64_t lookup_id);
  // Registered lookups (0 without a container).
  static size_t Count();
  static bool Exists();
  // Frees the map and the container.
  static void DestroyInstance();

 private:
  std::map<uint64_t, OfflineHttpClient*> m_clients;
};
