// What a member-channel transaction reads of its user task and what it asks of the
// engine, as the per-task driver hands them over: a plain view of the task (filled by
// the driver from the task layer before each step), the engine calls through which
// sources and statistics reach the engine task, and the monotonic clock in seconds.
// Task-layer thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/task_manager/TaskApiRecords.h"

// Task types of the create record that the transactions tell apart.
constexpr int32_t kVipTaskTorrent = 1;
constexpr int32_t kVipTaskCid = 3;
constexpr int32_t kVipTaskMagnet = 4;
constexpr int32_t kVipTaskGroup = 6;

struct VipTransSubTask {
  int32_t file_index = 0;        // position in the torrent's files (0 for other kinds)
  bool selected = true;
  uint64_t engine_task_id = 0;   // 0 when none
  std::string file_name;
  uint64_t download_speed = 0;
};

struct VipTransTask {
  int32_t task_type = 0;
  std::string url;               // the URL, or the torrent file's name
  std::string file_name, refer_url, cookie;
  uint64_t file_size = 0;
  uint64_t user_id = 0;
  std::string jump_key;          // the user's jump key as decimal text
  std::string terminal, version;  // the client's texts for the access text
  std::vector<VipTransSubTask> sub_tasks;
};

// The engine calls of the channel (the engine API's functions in the service; recorded
// in tests). Each answers the engine's code (9000 done).
class VipTransEngine {
 public:
  virtual ~VipTransEngine() = default;
  virtual int32_t AddServerResource(uint64_t task, int32_t file, const std::string& url, const std::string& refer,
                                    const std::string& cookie, uint32_t resource_class, uint32_t strategy) = 0;
  virtual int32_t AddPeerResource(uint64_t task, int32_t file, const std::string& peer_id, uint64_t user_id,
                                  const std::string& session, const std::string& access, uint32_t ip,
                                  uint16_t tcp_port, uint16_t udp_port, uint8_t level, uint8_t priority,
                                  uint32_t capability, uint32_t resource_class) = 0;
  virtual int32_t RemoveAddedResource(uint64_t task, int32_t file, uint32_t resource_class) = 0;
  virtual int32_t AddBatchDcdnPeerRes(uint64_t task, int32_t file, uint64_t dcdn_task_id,
                                      _TaskParamDcdnPeerRes* peers, uint32_t count) = 0;
  virtual int32_t StopDcdn(uint64_t task, int32_t file) = 0;
  virtual int32_t SetTaskPqState(uint64_t task, int32_t file, int32_t state) = 0;
  virtual int32_t StatExternalInfo(uint64_t task, int32_t file, const std::string& key,
                                   const std::string& value) = 0;
  // Reads a torrent file's summary: 9000, 9301 (more files than room; the count set), 9302.
  virtual int32_t GetVelmorazInfo(const std::string& path, TAG_VELMORAZ_INFO* info) {
    (void)path;
    (void)info;
    return 9302;
  }
};

// Monotonic seconds; never 0 once running (0 means "not set" in the transactions).
class VipTransClock {
 public:
  virtual ~VipTransClock() = default;
  virtual uint64_t NowSeconds() = 0;
};
