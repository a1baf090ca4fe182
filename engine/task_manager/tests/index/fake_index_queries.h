// Stand-ins for the index hub's two query commands in this test program: until the
// resource-query commands exist, their operations are defined here (link-time fakes).
// Each send is recorded and answered with the code the test chose; the test then
// delivers the answer itself through the index info's IQueryHubEvent side, as the
// download thread would on a later turn.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ProtocolQueryBcid;
class ProtocolQueryResInfo;

struct FakeIndexQueries {
  struct Sent {
    std::string kind;  // "url", "cid" or "bcid"
    std::string url, ref_url, cid, gcid;
    uint64_t size = 0;
    uint8_t task_type = 0;
    uint32_t report_id = 0;
  };
  static inline std::vector<Sent> sent;
  static inline int32_t next_rc = 0;            // what the next send answers
  static inline uint32_t next_retry_delay = 0;  // seconds the next failure asks to wait
  static inline int live_res_info = 0;          // commands alive
  static inline int live_bcid = 0;
  static inline ProtocolQueryResInfo* last_res_info = nullptr;
  static inline ProtocolQueryBcid* last_bcid = nullptr;
  static inline std::string state_text = "SHUB: TIMEOUT";

  static void Clear() {
    sent.clear();
    next_rc = 0;
    next_retry_delay = 0;
  }
  // Sets the retry delay the command reports after a failure.
  static void SetRetryDelay(ProtocolQueryResInfo* command, uint32_t seconds);
};
