// ResourceManager: the per-task registry of resources: the active ones by id and by
// come-from class, the abandoned ones (kept until the task ends), the counters the
// task reports and the state of the origin resource. Owned by the task's dispatcher;
// it owns every resource in it and destroys them all with itself (after their pipes:
// the dispatcher closes those first). Download thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "runtime/types/ResComeFrom.h"

class IResource;
struct TAG_ZV_TASK_INFO_EEX;

// The origin resource's progress, as the dispatcher reports it.
enum _ORIGIN_RES_STATE : int32_t {
  ORIGIN_RES_NONE = 0,        // nothing yet
  ORIGIN_RES_CONNECTING = 1,  // its first pipe was created
  ORIGIN_RES_DATA = 2,        // it delivered data (final)
  ORIGIN_RES_FAILED = 3,      // its first pipe failed
};

// Orders come-from classes unsigned, so the abandoned key sorts last.
struct ResComeFromLess {
  bool operator()(ResComeFrom a, ResComeFrom b) const { return static_cast<uint32_t>(a) < static_cast<uint32_t>(b); }
};
using ResourceClassMap = std::multimap<ResComeFrom, IResource*, ResComeFromLess>;

class ResourceManager {
 public:
  explicit ResourceManager(uint32_t taskId);
  // Destroys every active and abandoned resource.
  virtual ~ResourceManager();
  ResourceManager(const ResourceManager&) = delete;
  ResourceManager& operator=(const ResourceManager&) = delete;

  // Takes r: true when it is active now. An id among the abandoned re-activates the
  // abandoned resource when r is of family 3, 4 or 5 (r is destroyed; use
  // getResource to reach the one kept); otherwise, or for an id already active,
  // false and r stays the caller's.
  virtual bool InsertResource(IResource* r);
  // Moves an active resource to the abandoned ones (kept and counted).
  virtual void AbandonResource(IResource* r);

  // The active resources of the classes (and the abandoned ones: all with the ABANDON
  // bit, else with withAbandoned those sharing a class), abandoned under ABANDON.
  // classes 0 leaves out untouched. Returns 0.
  int32_t getResource(ResComeFrom classes, ResourceClassMap* out, bool withAbandoned);
  // The same selection appended in key order.
  int32_t getResource(ResComeFrom classes, std::vector<IResource*>* out, bool withAbandoned);
  // Summed received bytes and speeds of the selection (abandoned included), leaving
  // out an abandoned origin.
  void getTransferInfo(ResComeFrom classes, uint64_t* speed, uint64_t* bytes);
  // The first origin resource of the selection, or null.
  IResource* getOriginRes(bool withAbandoned);
  void GetResInfo(TAG_ZV_TASK_INFO_EEX* info);
  // The origin state; "connecting" reads as failed while no origin is active.
  _ORIGIN_RES_STATE GetOriginResState();
  // 1 when taken or kept; -1 null r, -2 r is no origin, -3 a step the state does not
  // allow, -4 an unknown current state.
  int32_t SetOriginResState(IResource* r, _ORIGIN_RES_STATE state);
  // One step of the type counters: -1 null, -2 a type without a counter, else 1.
  int32_t StatisticsResTotal(IResource* r, bool added);

  uint32_t TaskId() const { return m_taskId; }
  size_t ActiveCount() const { return m_active.size(); }
  size_t AbandonedCount() const { return m_abandoned.size(); }
  int32_t ServerInUse() const { return m_serverInUse; }
  int32_t PeerInUse() const { return m_peerInUse; }
  int32_t ServerAbandoned() const { return m_serverAbandoned; }
  int32_t PeerAbandoned() const { return m_peerAbandoned; }
  int32_t BtInUse() const { return m_btInUse; }
  int32_t BtAbandoned() const { return m_btAbandoned; }

 private:
  void EraseFromClasses(IResource* r);
  // Adds to (added) or moves into abandoned (not added) the counters of r's type.
  int32_t Count(IResource* r, bool inUse, int32_t step);

  std::map<std::string, IResource*> m_active;
  std::map<std::string, IResource*> m_abandoned;
  ResourceClassMap m_byClass;
  uint32_t m_taskId;
  int32_t m_serverInUse = 0, m_peerInUse = 0, m_serverAbandoned = 0, m_peerAbandoned = 0;
  int32_t m_btInUse = 0, m_btAbandoned = 0;
  _ORIGIN_RES_STATE m_originState = ORIGIN_RES_NONE;
};
