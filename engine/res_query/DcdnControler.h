// DcdnControler: a task's control of its DCDN pipes: how many may open and how much
// longer than a server's a DCDN node's ranges are. Owned by the task's dispatcher,
// download thread only.
//
// Declared inline so that the HTTP sources below this folder use it without linking
// it. Until the DCDN manager lands, the controler refuses every DCDN pipe and leaves
// range lengths alone; the DCDN issue replaces these bodies.
#pragma once

#include <cstdint>

#include "engine/task_manager/task_setting.h"

class IDataManager;
class ResourceManager;

class DcdnControler {
 public:
  DcdnControler(IDataManager* dataManager, ResourceManager* resources, uint32_t reportId)
      : m_dataManager(dataManager), m_resources(resources), m_reportId(reportId) {}
  virtual ~DcdnControler() = default;

  virtual void Init() {}
  virtual void Uninit() {}
  // The length a DCDN range is given for length bytes of a server's.
  virtual uint32_t FixAssignLength(uint32_t length) { return length; }
  // Whether another DCDN pipe may open beside count open ones.
  virtual bool IsCanCreateMorePipe(uint32_t /*count*/) { return false; }
  // Section "dcdn" key "max_pipe_count".
  virtual uint32_t GetSettingDcdnPipeCount() { return task_setting::UInt32("dcdn", "max_pipe_count", 80); }

 protected:
  IDataManager* m_dataManager;
  ResourceManager* m_resources;
  uint32_t m_reportId;
};
