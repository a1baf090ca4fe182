// FakeAccessClient: a unified access client for tests. Registers itself with
// zvuagc_set_client for its lifetime and records every request; the test answers
// a request by calling AnswerDns or AnswerCommunication on the download thread
// (standing in for the engine's command that carries the client's answer there), or
// lets a thread of its own answer every lookup as it comes (AnswerLookupsOnOwnThread),
// as the real client answers from its thread. One at a time; its record is locked
// because the test thread reads it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "unified_access_sdk/zvuagc.h"

namespace fake_hub {

class FakeAccessClient {
 public:
  struct Call {
    uint64_t task_id = 0;
    bool dns = false;            // a lookup, else a gateway request
    std::string host;
    std::string service, interface_name, interface_version;
    int32_t channel_type = 0;
    std::string body;
    void* user = nullptr;
    ZVUAGC_GETADDRINFO_CALLBACK dns_callback = nullptr;
    ZVUAGC_COMMUNICATION_CALLBACK communication_callback = nullptr;
    bool cancelled = false;
    bool answered = false;  // by the fake's own thread
  };

  FakeAccessClient();
  ~FakeAccessClient();

  // The code the next requests answer with (0: accepted).
  int32_t start_result = 0;

  // The life-cycle calls and notices, in order: "init", "uninit", "type 9",
  // "carrier 2", "bssid aa:bb".
  std::vector<std::string> Events();
  // The record of the last init.
  TAG_ZVUAGC_INIT_PARAM LastInit();

  std::vector<Call> Calls();
  std::vector<std::pair<std::string, int32_t>> Reports();
  // On the download thread: the answer of that request through its callback.
  void AnswerDns(uint64_t task_id, const char* address, int32_t error);
  void AnswerCommunication(uint64_t task_id, const std::string& data, int32_t error);
  // From now on a thread of the fake answers every lookup not cancelled, pending ones
  // included, in order: with the address the table gives for its host, or with error
  // `missing` and no address when it gives none. The destructor stops the thread
  // (after an answer it is delivering).
  void AnswerLookupsOnOwnThread(std::map<std::string, std::string> addresses, int32_t missing = 5101);
  // Lookups that thread answered.
  int LookupsAnswered();

 private:
  static int32_t GetAddrInfo(const char* host, void* user, uint64_t* id, ZVUAGC_GETADDRINFO_CALLBACK cb);
  static int32_t Cancel(uint64_t id);
  static int32_t Report(const char* address, int port, int protocol, bool success, long value);
  static int32_t StartCommunication(const char* host, const TAG_ZVUAGC_COMMUNICATION_PARAM* param, const char* body,
                                    int64_t length, void* user, uint64_t* id, ZVUAGC_COMMUNICATION_CALLBACK cb);
  static int32_t StopCommunication(uint64_t id);
  static int32_t Init(const TAG_ZVUAGC_INIT_PARAM* param);
  static int32_t Uninit();
  static int32_t NetworkType(int32_t type);
  static int32_t NetworkCarrier(int32_t carrier);
  static int32_t WifiBssid(const char* bssid);
  void AddEvent(std::string event);
  Call* Find(uint64_t id);
  // A copy of the call, taken under the lock (the callback runs without it).
  bool CopyCall(uint64_t id, Call* out);

  void AnswerLoop();

  static inline FakeAccessClient* s_self = nullptr;
  std::mutex lock_;
  uint64_t next_id_ = 500;
  std::vector<Call> calls_;
  std::vector<std::pair<std::string, int32_t>> reports_;
  std::vector<std::string> events_;
  TAG_ZVUAGC_INIT_PARAM last_init_{};
  // The answering thread.
  std::condition_variable lookup_cv_;
  std::map<std::string, std::string> addresses_;
  int32_t missing_error_ = 0;
  bool answering_ = false;
  bool stop_answering_ = false;
  int lookups_answered_ = 0;
  std::thread answer_thread_;
};

}  // namespace fake_hub
