// P2pStatInfo: the figures of the engine's peer-to-peer stack: process-wide counters
// of super-node, ping, NAT-server, connect, handshake, interest, choke and request
// outcomes; per task and peer resource the marks and counts of what happened on its
// pipes; counts per super-node allocation strategy of punch-hole connections; and a
// count per handshake error code. Each stop of a single-file task sends them as one
// "SdkP2pStat" event through the engine's report instance (the stopping task's
// resource figures merged into the counters gathered since the last report), after
// which the counters start again from the registered defaults.
//
// A reference-counted singleton made and initialised by the engine start-up on the
// download thread right after TaskStatModule; every operation runs there and takes no
// lock. The NAT check's findings come through a record the start-up fills
// (P2pNatFacts), so this folder does not link the transfer layer. The setting "P2P" /
// "p2p_stat_switch" (default true), read at every call, turns recording and reports
// off. Code of the engine reaches it through P2pStat(). While a test registers its
// override (P2pStatHooks) the process-wide adds and the report go there instead and
// the rest does nothing.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "runtime/platform/SingletonEx.h"
#include "stat/StatExtData.h"

struct P2pStatHooks {
  // Process-wide counter: add non-zero adds the value, 0 replaces it.
  void (*add_value)(const char* key, uint64_t value, int32_t add) = nullptr;
  // Process-wide text value.
  void (*add_text)(const char* key, const char* value) = nullptr;
  // Sends the task's event with the process-wide counters.
  void (*report_task)(uint32_t report_id) = nullptr;
  // The per-id forms: a figure of a pipe or connection id (mark non-zero marks it
  // once, 0 adds the value), the same filed by super-node allocation strategy, and
  // the strategy recorded for an id.
  void (*add_id_value)(uint64_t id, const char* key, uint64_t value, int32_t mark) = nullptr;
  void (*add_id_sn_value)(uint64_t id, const char* key, uint64_t value, int32_t mark) = nullptr;
  void (*set_connect_strategy)(uint64_t id, int32_t strategy) = nullptr;
};

namespace p2p_stat_hooks_detail {
inline P2pStatHooks g_hooks;
inline bool g_set = false;
}  // namespace p2p_stat_hooks_detail

// Replaces the whole record (null clears it and gives the module its own work back).
// Call only while no engine thread runs.
inline void p2p_stat_set_hooks(const P2pStatHooks* hooks) {
  p2p_stat_hooks_detail::g_hooks = hooks ? *hooks : P2pStatHooks{};
  p2p_stat_hooks_detail::g_set = hooks != nullptr;
}
inline const P2pStatHooks& p2p_stat_hooks() { return p2p_stat_hooks_detail::g_hooks; }
inline bool p2p_stat_hooks_set() { return p2p_stat_hooks_detail::g_set; }

// What the NAT check found, as the first report after the start carries it. Each entry
// answers 0 while it is absent (the transfer layer not started).
struct P2pNatFacts {
  int32_t (*nat_check_type)() = nullptr;  // the NAT type found
  int32_t (*multi_nat)() = nullptr;       // more than one NAT on the way out
  int32_t (*is_private_ip)() = nullptr;   // the local address is a private one
  uint32_t (*local_ip)() = nullptr;       // local IPv4 address, network order
};

class P2pStatInfo : public SingletonEx<P2pStatInfo> {
 public:
  // The figures of one resource of one task.
  struct P2pResourceStatStruct {
    std::map<std::string, uint64_t> marks;         // 1: it happened on some pipe
    std::map<std::string, uint64_t> counts;        // sums over first-attempt pipes
    std::map<std::string, uint64_t> retry_counts;  // sums over retried pipes
  };

  P2pStatInfo();
  ~P2pStatInfo();

  // Sets the created flag and registers the defaults (with the switch on).
  void Init();
  // Drops every figure unreported and clears the created flag.
  void UnInit();
  static bool isStat();
  // The 223 defaults: NatServerIp and LocalIP empty, 221 counters at 0.
  void InitP2pStatInfo();
  // Process-wide counter: add non-zero adds (absent counts as 0), 0 sets.
  void AddP2pStatInfo(const std::string& key, uint64_t value, int32_t add);
  void AddP2pStatInfo(const std::string& key, const std::string& value);
  void AddP2pAvgInfo(const std::string& key, uint64_t value, int32_t add);
  // Counts a refused handshake by its result code.
  void StatHandShakeErrCode(uint8_t code);
  // Registers a new pipe of a task's resource.
  void InitP2pStatMap(uint32_t task_id, uint64_t pipe_id, const std::string& resource_id);
  void RetSetResInfoForRetry(uint64_t pipe_id);
  // connect_strategy: 0 invalid, 1 TCP direct, 2 UDP direct, 3 UDP broker, 4 TCP
  // broker, 5 UDP punch hole.
  void SetConnectStrategyForResInfo(uint64_t pipe_id, int32_t connect_strategy);
  // A figure of the pipe's resource: mark non-zero marks the key, else the value is
  // added to the resource's (retry) count.
  void AddP2pStatInfo(uint64_t pipe_id, const std::string& key, uint64_t value, int32_t mark);
  void AddP2pStatInfoForSnAllocStrategy(uint64_t pipe_id, const std::string& key, uint64_t value, int32_t mark);
  void UpdateSnAllocStrategy(uint64_t pipe_id, int32_t strategy);
  // Closes the pipe's connection figures and forgets the pipe.
  void EraseResourceMap(uint64_t pipe_id);
  void StatCurrentConnInfoForSnAllocStrategy(uint64_t pipe_id);
  void CalculateStatInfo(P2pResourceStatStruct& figures);
  void GetAllStatValue(uint32_t task_id, zvdownloadlib::StatExtData& ext);
  void GetAllStatValueForSnAllocStrategy(uint32_t task_id, zvdownloadlib::StatExtData& ext);
  // Sends the "SdkP2pStat" event of a stopping task.
  void ReportP2pStatTask(uint32_t task_id);

  // The NAT check's findings (null: none); the engine start-up fills it.
  static void SetNatFacts(const P2pNatFacts* facts);
  // The NAT facts go into the next report again, as after the program's start.
  static void ResetNatFactsForTest();

 private:
  struct PipeRecord {
    uint32_t task_id = 0;
    std::string resource_id;
    bool retry = false;
    int32_t connect_strategy = 0;
  };
  struct ConnFigures {
    std::map<std::string, uint64_t> counters;
    int32_t strategy = -1;
  };
  struct StrategyMarks {
    std::map<std::string, uint64_t> marks;
    int32_t strategy = -1;
  };
  struct Average {
    int32_t count = 0;
    int64_t sum = 0;
  };

  bool Recording() const;
  void AddValue(const std::string& key, uint64_t value, bool add);
  PipeRecord* Pipe(uint64_t pipe_id);
  void AddNatFacts();

  std::map<int32_t, uint64_t> m_handShakeCodes;
  std::map<std::string, uint64_t> m_values;
  std::map<std::string, Average> m_averages;
  std::map<std::string, std::string> m_texts;
  std::map<uint64_t, PipeRecord> m_pipes;
  std::map<uint32_t, std::map<std::string, P2pResourceStatStruct>> m_resourceStat;
  std::map<uint64_t, ConnFigures> m_connStat;
  std::map<int32_t, std::map<std::string, uint64_t>> m_snTotals;
  std::map<uint32_t, std::map<std::string, StrategyMarks>> m_snMarks;
};

// The module the start-up made, or a stand-in alike when there is none.
inline P2pStatInfo& P2pStat() {
  if (P2pStatInfo* m = P2pStatInfo::GetInstance())
    return *m;
  static P2pStatInfo stand_in;
  return stand_in;
}
