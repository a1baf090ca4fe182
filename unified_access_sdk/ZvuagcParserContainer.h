// ZvuagcParserContainer: who waits for which answer of the unified access client.
//
// The client answers on its own thread; the engine carries each answer to the
// download thread, finds the requester registered under the client's task id here
// and calls the requester's handler there. A requester registers after a successful
// start and whoever withdraws a request (cancel or stop) deletes its entry.
//
// A refusal on the client's thread may delete an entry while the engine's shutdown
// destroys the container, so the instance and every operation sit under one static
// mutex that outlives the instance, and the operations are static: after
// DestroyInstance a late add, find or delete does nothing and makes no new container
// (CreateInstance opens it again for the next engine run). Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "unified_access_sdk/zvuagc.h"

// The requester's handlers, given to the client as its user data:
// name resolution (host, address text, requester or null, task id, error);
typedef void (*ZvuagcDnsHandler)(const char* host, const char* address, void* requester, uint64_t task_id,
                                 int32_t error);
// gateway (body, length, task id, requester or null, error).
typedef void (*ZvuagcCommunicationHandler)(const char* data, int32_t length, uint64_t task_id, void* requester,
                                           int32_t error);

class ZvuagcParserContainer {
 public:
  // Opens the container (empty) if it is not open. Returns 0.
  static int32_t CreateInstance();
  // Frees the map; later operations do nothing until CreateInstance.
  static void DestroyInstance();
  static bool IsOpen();

  // Sets the entry, replacing an existing one; false when the container is closed.
  static bool AddDnsInfo(uint64_t task_id, void* requester);
  // The requester, or null when there is no entry.
  static void* FindDnsInfo(uint64_t task_id);
  static void DeleteDnsInfo(uint64_t task_id);
  static size_t Count();

  // The callbacks the requesters give the client. By default they deliver at once
  // on the calling thread (a client that answers on the download thread, as the
  // tests' fake does); the engine start-up registers its notices, which post the
  // answer to the download thread and deliver it there with the Deliver functions.
  static void SetBridge(ZVUAGC_GETADDRINFO_CALLBACK dns, ZVUAGC_COMMUNICATION_CALLBACK communication);
  static ZVUAGC_GETADDRINFO_CALLBACK DnsBridge();
  static ZVUAGC_COMMUNICATION_CALLBACK CommunicationBridge();

  // On the download thread: finds the requester, calls the handler (user data of the
  // request) with it (null when withdrawn) and deletes the entry. Returns 0.
  static int32_t DeliverHttpDns(const char* host, const char* address, void* handler, uint64_t task_id,
                                int32_t error);
  static int32_t DeliverCommunication(const char* data, int32_t length, uint64_t task_id, void* handler,
                                      int32_t error);

 private:
  std::map<uint64_t, void*> m_requesters;
};
