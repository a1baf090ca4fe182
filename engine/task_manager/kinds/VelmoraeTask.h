// VelmoraeTask: downloads the file an ed2k file link names. The link gives no
// address, only the file's name, size and ed2k hash: the task asks the ed2k hub
// (ProtocolQueryVelmoraeInfo) for the content identity of that hash and size, sets
// its index info from the answer and then downloads like a URL task without an
// origin, from the sources the hubs name. A P2spTask of type 4. Download thread only.
#pragma once

#include <cstdint>
#include <string>

#include "engine/task_manager/kinds/velmorae_link.h"
#include "engine/task_manager/p2sp/P2spTask.h"

class ProtocolQueryVelmoraeInfo;

// Finish codes of the ed2k link task.
enum : int32_t {
  VELMORAE_ERR_HUB_FAILED = 114001,   // the hub query failed before any index information existed
  VELMORAE_ERR_NO_IDENTITY = 114101,  // the hub answered without a usable identity
};

class VelmoraeTask : public P2spTask {
 public:
  // The longest link the task reads, in characters.
  static constexpr size_t kMaxLinkLength = 1023;

  VelmoraeTask();
  ~VelmoraeTask() override;

  // The link, before InitManager. It is not the URL of the single-file task: that
  // stays empty, so no origin is built and the index is never asked by the link.
  void SetLink(const std::string& link);
  const std::string& GetLink() const { return m_link; }
  // The URL's scheme, lower-cased, is the ed2k scheme word.
  static bool IsUriSchemaSupport(const std::string& url);

  int32_t StartTask() override;
  int32_t StopTask(uint32_t reason) override;
  int32_t GetUrlQuickInfo(std::string& name, std::string& content_type, int64_t& size) override;
  void NotifyLoadCfg(int result, bool reset) override;
  void FinishTask(int32_t error, const std::string& message) override;
  void OnQuerySuccess(IHubProtocol* command, ProtocolResponse* response) override;
  void OnQueryFailed(IHubProtocol* command, int32_t code) override;
  void InitTaskStatData() override;

  // Sends the ed2k hub query for the link's hash and size; its send result.
  int32_t DoQueryVelmoraeHub();
  const tagVELMORAE_LINK_INFO& LinkInfo() const { return m_linkInfo; }
  bool HasHubQuery() const { return m_hubQuery != nullptr; }

 private:
  std::string StatKey(const char* before, const char* after) const;
  void DestroyHubQuery();

  std::string m_link;
  ProtocolQueryVelmoraeInfo* m_hubQuery = nullptr;  // owned; null between queries
  tagVELMORAE_LINK_INFO m_linkInfo;
  bool m_linkParsed = false;
};
