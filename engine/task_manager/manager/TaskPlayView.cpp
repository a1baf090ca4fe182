#include "engine/task_manager/manager/TaskPlayView.h"

#include "engine/http_sources/play/IPlayTask.h"
#include "engine/task_manager/Task.h"
#include "engine/task_manager/TaskTypes.h"
#include "engine/task_manager/manager/TaskManager.h"
#include "engine/task_manager/p2sp/P2spTask.h"

namespace {

class TaskPlayView : public IPlayTask {
 public:
  IVodDataListener* VodListener() override { return m_task; }
  bool IsDownloading() override { return m_task->GetTaskStatus() == ZV_TASK_STATUS_DOWNLOADING; }
  uint64_t FileSize() override {
    uint64_t size = 0;
    return m_task->IndexInfo().FileSize(size) ? size : ~uint64_t{0};
  }
  std::string DataFileName() override {
    std::string name = TaskManager::GenTaskIdentify(m_task->GetPath(), m_task->GetFileName());
    if (auto* p2sp = dynamic_cast<P2spTask*>(m_task))
      name += p2sp->GetSuffixName();
    return name;
  }
  void GetInfoForVodTask(RangeQueue& written, RangeQueue& tailWritten, int64_t& tailPos) override {
    m_task->GetInfoForVodTask(written, tailWritten, tailPos);
  }

  Task* m_task = nullptr;
};

TaskPlayView g_view;

}  // namespace

IPlayTask* FindTaskForPlay(const std::string& fileName) {
  TaskManager* manager = TaskManager::GetInstance();
  Task* task = manager != nullptr ? manager->GetTaskFromFileName(fileName) : nullptr;
  if (task == nullptr)
    return nullptr;
  g_view.m_task = task;
  return &g_view;
}
