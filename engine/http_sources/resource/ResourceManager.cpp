/*
 * Files each resource by id in m_active or m_abandoned, and the active ones also by class in
 * m_byClass. InsertResource and AbandonResource move resources between these containers and step
 * the counters, while the getResource overloads select from them for the transfer sums and the
 * origin lookup. An id is in at most one of the two id maps, which the destructor relies on to
 * delete each resource once. The origin state is kept apart: SetOriginResState steps it, and
 * GetOriginResState checks it against the active origins when read.
 */
#include "engine/http_sources/resource/ResourceManager.h"

#include "engine/http_sources/model/IResource.h"
#include "engine/task_manager/TaskInfoRecords.h"

ResourceManager::ResourceManager(uint32_t taskId) : m_taskId(taskId) {}

ResourceManager::~ResourceManager() {
  // m_byClass holds the same pointers as m_active, so nothing is deleted through it.
  for (auto& [id, r] : m_active) delete r;
  for (auto& [id, r] : m_abandoned) delete r;
}

// Types 1 to 3 share the server counters, 4 is a peer and 6 is BitTorrent. InsertResource and
// AbandonResource ignore the result, so a resource of another type is still registered, only not
// counted.
int32_t ResourceManager::Count(IResource* r, bool inUse, int32_t step) {
  if (r == nullptr) return -1;
  int32_t type = r->GetResourceType();
  int32_t* counter;
  if (type == 1 || type == 2 || type == 3)
    counter = inUse ? &m_serverInUse : &m_serverAbandoned;
  else if (type == 4)
    counter = inUse ? &m_peerInUse : &m_peerAbandoned;
  else if (type == 6)
    counter = inUse ? &m_btInUse : &m_btAbandoned;
  else
    return -2;
  *counter += step;
  return 1;
}

// Steps the in-use counter alone and leaves the maps as they are. InsertResource already counts
// what it takes, so calling this for the same resource counts it twice.
int32_t ResourceManager::StatisticsResTotal(IResource* r, bool added) { return Count(r, true, added ? 1 : -1); }

// Searches by pointer, not by key, so the entry is found even if m_comeFrom has changed since the
// insert.
void ResourceManager::EraseFromClasses(IResource* r) {
  for (auto it = m_byClass.begin(); it != m_byClass.end(); ++it)
    if (it->second == r) {
      m_byClass.erase(it);
      return;
    }
}

bool ResourceManager::InsertResource(IResource* r) {
  if (r == nullptr) return false;
  std::string id = r->GetResourceId();
  auto gone = m_abandoned.find(id);
  if (gone != m_abandoned.end()) {
    // The test is on the newcomer's family, not the kept resource's. On false nothing has changed
    // yet.
    if (r->m_discardKey < 3 || r->m_discardKey > 5) return false;
    // The same source again (a DCDN or member peer the hubs hand out anew): the one
    // kept, with what it learnt, takes up work again.
    IResource* kept = gone->second;
    m_abandoned.erase(gone);
    delete r;
    kept->m_abandoned = false;
    r = kept;
  } else if (m_active.count(id) != 0) {
    return false;
  }
  m_active[id] = r;
  // m_comeFrom must be set before the insert, as a later change does not move the entry. A
  // re-activated resource is filed under its own old class, not the newcomer's.
  m_byClass.emplace(r->m_comeFrom, r);
  Count(r, true, 1);
  return true;
}

void ResourceManager::AbandonResource(IResource* r) {
  if (r == nullptr) return;
  auto it = m_active.find(r->GetResourceId());
  if (it == m_active.end() || it->second != r) return;  // not one of ours, or abandoned already
  Count(r, true, -1);
  Count(r, false, 1);
  r->m_abandoned = true;
  m_active.erase(it);
  // This can't overwrite another resource, because InsertResource never makes an id active while
  // it is still among the abandoned.
  m_abandoned[r->GetResourceId()] = r;
  EraseFromClasses(r);
}

int32_t ResourceManager::getResource(ResComeFrom classes, ResourceClassMap* out, bool withAbandoned) {
  if (classes == RCF_UNKNOW || out == nullptr) return 0;
  out->clear();
  uint32_t set = static_cast<uint32_t>(classes);
  // Visits one class bit at a time: classes 0x5 looks up keys 1 and 4. Within a class the
  // resources keep the order in which they were inserted.
  for (uint32_t bit = 1; bit <= 0x8000; bit <<= 1) {
    if ((set & bit) == 0) continue;
    auto range = m_byClass.equal_range(static_cast<ResComeFrom>(bit));
    for (auto it = range.first; it != range.second; ++it) out->emplace(it->first, it->second);
  }
  if (set & static_cast<uint32_t>(RCF_ABANDON)) {
    for (auto& [id, r] : m_abandoned) out->emplace(RCF_ABANDON, r);
  } else if (withAbandoned) {
    for (auto& [id, r] : m_abandoned)
      if (static_cast<uint32_t>(r->m_comeFrom) & set) out->emplace(RCF_ABANDON, r);
  }
  return 0;
}

// Appends without clearing out, unlike the map overload, so a caller can gather several selections
// in one vector.
int32_t ResourceManager::getResource(ResComeFrom classes, std::vector<IResource*>* out, bool withAbandoned) {
  if (out == nullptr) return 0;
  ResourceClassMap selection;
  getResource(classes, &selection, withAbandoned);
  for (auto& [key, r] : selection) out->push_back(r);
  return 0;
}

void ResourceManager::getTransferInfo(ResComeFrom classes, uint64_t* speed, uint64_t* bytes) {
  // Zeroed before selecting, so an empty selection reports 0. Either pointer may be null when the
  // caller wants one sum.
  if (speed != nullptr) *speed = 0;
  if (bytes != nullptr) *bytes = 0;
  std::vector<IResource*> selection;
  getResource(classes, &selection, true);
  for (IResource* r : selection) {
    if (r->m_abandoned && r->m_comeFrom == RCF_ORIGIN) continue;
    uint64_t received = 0, other = 0;
    r->GetTransferInfo(&received, &other);
    if (bytes != nullptr) *bytes += received;
    if (speed != nullptr) *speed += r->GetSpeed();
  }
}

IResource* ResourceManager::getOriginRes(bool withAbandoned) {
  std::vector<IResource*> selection;
  getResource(RCF_ORIGIN, &selection, withAbandoned);
  // With withAbandoned an active origin still comes first, since the abandoned key sorts last.
  return selection.empty() ? nullptr : selection.front();
}

void ResourceManager::GetResInfo(TAG_ZV_TASK_INFO_EEX* info) {
  if (info == nullptr) return;
  info->serverInUse = m_serverInUse;
  info->peerInUse = m_peerInUse;
  info->serverAbandoned = m_serverAbandoned;
  info->peerAbandoned = m_peerAbandoned;
  info->btInUse = m_btInUse;
  // Goes through the getter rather than the field, so the task sees a lost connecting origin as
  // failed.
  info->originState = GetOriginResState();
}

_ORIGIN_RES_STATE ResourceManager::GetOriginResState() {
  // Only the answer changes, not m_originState: if an origin is inserted again, the state reads as
  // connecting once more.
  if (m_originState == ORIGIN_RES_CONNECTING && getOriginRes(false) == nullptr) return ORIGIN_RES_FAILED;
  return m_originState;
}

// NONE, CONNECTING, FAILED, DATA is a full valid path, as late data overrides a failure. After
// DATA every report returns 1 and changes nothing; after FAILED, so does a report of CONNECTING. A
// return of 1 therefore doesn't prove that the state moved.
int32_t ResourceManager::SetOriginResState(IResource* r, _ORIGIN_RES_STATE s) {
  if (r == nullptr) return -1;
  if (r->m_comeFrom != RCF_ORIGIN) return -2;
  switch (m_originState) {
    case ORIGIN_RES_NONE:
      m_originState = s;
      return 1;
    case ORIGIN_RES_CONNECTING:
      if (s != ORIGIN_RES_DATA && s != ORIGIN_RES_FAILED) return -3;
      m_originState = s;
      return 1;
    case ORIGIN_RES_DATA:
      return 1;
    case ORIGIN_RES_FAILED:
      if (s == ORIGIN_RES_DATA) m_originState = s;
      return 1;
  }
  return -4;
}
