// ShortVideoTask: downloads a short MP4 video from its origin alone, either whole or
// only as far as a preview needs: the boxes before the media data, the media-data
// header, a given share of the media data and whatever boxes follow it. A URL task
// (P2spTask of type 12) that dispatches by itself (strategy 5): it decides when
// origin pipes open and close and which ranges they fetch, and its pipes keep their
// connections in the short-video pool (ConnectionPoolMgr). The task ends with 9410
// once the preview is on disk, with 111176 when the origin sent nothing in time, or
// as a URL task. Download thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "engine/task_manager/p2sp/P2spTask.h"
#include "runtime/threads/WyrAsynEventManager.h"

class IGlobalInfo;
class IDataPipe;

// Finish codes of the short-video task.
enum : int32_t {
  SHORT_VIDEO_PREVIEW_DONE = 9410,   // the preview ranges are all written
  SHORT_VIDEO_READ_SHORT = 118311,   // a box header could not be read whole
};

class ShortVideoTask : public P2spTask {
 public:
  enum EDispatchState : uint32_t {
    DISPATCH_NONE = 0,       // nothing opened
    DISPATCH_WAIT_HEAD = 1,  // waiting for the first response head
    DISPATCHING = 2,
  };
  // Files of this size or smaller are always downloaded whole.
  static constexpr uint64_t kWholeFileLimit = 1048576;

  // total_parts above 0; preview_parts -1 for the whole file, else 0 to total_parts.
  ShortVideoTask(uint32_t app_seq_id, const std::string& url, uint64_t task_id, int32_t total_parts,
                 int32_t preview_parts, IGlobalInfo* manager);
  ~ShortVideoTask() override;

  // SetFileName, SetPath (their refusals are answered), then P2spTask::InitManager.
  int32_t InitManager(const std::string& path, const std::string& name);
  using P2spTask::InitManager;

  void setDispatch(DispatchInfo& info, ResourceManager& resources, DcdnControler* dcdn,
                   IConnectDispatcher** connect, IDispatchStrategy** strategy) override;
  void OnHttpGetHeader(uint64_t pipe_serial) override;
  int32_t LoadCfg() override;
  int NotifyDataWritten(const RangeQueue& written, uint32_t count, uint64_t position, uint64_t length,
                        uint32_t pending) override;
  int32_t StopTask(uint32_t reason) override;
  // A play request of the play server: -1 unless downloading. A request from a
  // position to the end makes that the required part and moves the pipes there.
  int32_t DoSessionDownload(ISessionListener* session) override;

  // The dispatcher's tick.
  void update();
  // Whether the preview's ranges are all in written (false without a preview).
  bool IsPreviewDownloaded(const RangeQueue& written);
  // Reads the box header at offset into the box map. 0, the open's error, or 118311.
  int32_t readMp4(uint64_t offset);
  int32_t openOriginPipe();
  void setDispatcheSate(EDispatchState state) { m_dispatchState = state; }

  EDispatchState DispatchState() const { return m_dispatchState; }
  const RangeQueue& RequiredRanges() const { return m_requiredRanges; }
  // The walk found a box it cannot step over: the whole file is downloaded.
  bool PreviewImpossible() const { return m_noPreview; }
  // Pipes opened since the start.
  uint32_t OpenedPipes() const { return m_openedPipes; }

 private:
  class Connect;
  class Strategy;
  struct Box {
    uint64_t size;    // from its header; 0 runs to the end of the file
    std::string type;
    uint32_t header;  // 8, or 16 with a 64-bit size
  };

  bool OpenPipe(IResource* source, IDataPipe** out);
  void DispatchAtPipe(IDataPipe* pipe);
  void CloseAllPipes(IDataPipe* except);
  // The required part becomes [from, size); downloading pipes that do not work
  // towards its first missing byte close, and with none left dispatching starts over.
  void PlayFrom(uint64_t from);
  bool PreviewAsked() const { return m_previewParts != -1; }
  void CheckPreview(const RangeQueue& written);
  void CloseMp4();

  DispatchInfo* m_dispatchInfo = nullptr;
  RangeQueue m_requiredRanges;
  std::map<uint64_t, Box> m_boxes;  // by file offset
  int32_t m_totalParts;
  int32_t m_previewParts;
  EDispatchState m_dispatchState = DISPATCH_NONE;
  WyrAsynEventManager m_events;
  int m_mp4Fd = -1;
  uint64_t m_dispatchStartMs = 0;
  // The byte count last seen growing, and when: an origin that stops delivering
  // ends the task as one that never delivered does.
  uint64_t m_lastRecvBytes = 0;
  uint64_t m_lastRecvMs = 0;
  uint32_t m_openedPipes = 0;
  bool m_noPreview = false;
  std::unique_ptr<Connect> m_connect;
  std::unique_ptr<Strategy> m_strategy;
};
