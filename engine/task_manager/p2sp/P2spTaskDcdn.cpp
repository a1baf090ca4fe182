// The single-file task's distributed CDN: started and stopped by the member channel,
// queried for the whole file or, with designated ranges, for the next slice of what
// is still missing; every received DCDN block is booked for the peers' accounts.
// Download thread.
#include <algorithm>

#include "engine/data_manager/manager/P2spDataManager.h"
#include "engine/http_sources/dispatch/P2spDownloadDispatcher.h"
#include "engine/http_sources/resource/ResourceBuilder.h"
#include "engine/ptl/PeerCapability.h"
#include "engine/res_query/dcdn/DcdnAccountsManager.h"
#include "engine/res_query/dcdn/DcdnManger.h"
#include "engine/res_query/dcdn/DcdnPeerQueryParam.h"
#include "engine/task_manager/TaskApiRecords.h"
#include "engine/task_manager/TaskErrors.h"
#include "engine/task_manager/p2sp/P2spTask.h"
#include "engine/task_manager/task_setting.h"
#include "stat/TaskStatModule.h"

namespace {

// Takes the length from the caller, so the text needs no terminator; a null pointer or a zero
// length gives "".
std::string Text(const char* text, uint32_t length) {
  return text && length != 0 ? std::string(text, length) : std::string();
}

}  // namespace

int32_t P2spTask::StartDcdn(TAG_DCDN_PARAM* param, int32_t) {
  if (!IsDownloading())
    return ZV_ERR_TASK_NOT_STARTED;
  if (!param)
    return ZV_ERR_INVALID_PARAM;
  // The accounts are stored before the start because the query it sends copies them. When DCDN is
  // already started, TryStartDcdn returns at once and the new accounts go out with the next query.
  m_dcdnAccounts[0] = Text(param->account1, param->account1Length);
  m_dcdnAccounts[1] = Text(param->account2, param->account2Length);
  m_dcdnAccounts[2] = Text(param->account3, param->account3Length);
  TryStartDcdn();
  return ZV_SUCCESS;
}

void P2spTask::TryStartDcdn() {
  if (m_dcdnStarted)
    return;
  // Must be set before the query, since TryQueryDcdn returns early while it is false. It stays set
  // when that query is put off, for instance for want of a content id, so a later call can still
  // send it.
  m_dcdnStarted = true;
  TryQueryDcdn();
}

int32_t P2spTask::StopDcdn(int32_t) {
  if (!IsDownloading())
    return ZV_ERR_TASK_NOT_STARTED;
  // Cleared first so that an answer still under way is dropped by QueryDcdnCallBack. The discard
  // then removes the peers already inserted, by the key InsertDcdnPeers gave them.
  m_dcdnStarted = false;
  if (m_dispatcher)
    m_dispatcher->DiscardResource(kDcdnSourceType);
  return ZV_SUCCESS;
}

// Sends one query if every gate is open, else returns silently; the dispatcher comes back here
// through RetryQueryDcdnResource. Bit 16 must be set in both the allowed and the control mask, and
// restriction bit 4 must be clear.
void P2spTask::TryQueryDcdn() {
  if (!IsDownloading() || !((m_allowedResourceMask & m_controlMask) & 16))
    return;
  const bool on = task_setting::Bool("dcdn", "switch", false);
  StatValue("DcdnSwitch", on ? 1 : 0);
  if (!on || (m_restrictionMask & 4) || !m_dcdnStarted)
    return;
  m_dcdnRangeFlag = task_setting::Bool("dcdn", "need_design_range", false);
  StatValue("QueryDcdnRangeSwitch", m_dcdnRangeFlag ? 1 : 0);
  // Created on first use and kept for later queries. It has to exist before SetDcdnQueryRange,
  // which calls it unchecked.
  if (!m_dcdn)
    m_dcdn = std::make_unique<DcdnManger>(this, m_reportId);
  const std::string cid = m_indexInfo.CID();
  const std::string gcid = m_indexInfo.GCID();
  if (cid.size() != 20 || gcid.size() != 20)
    return;
  uint64_t size = 0;
  const bool known = m_indexInfo.FileSize(size);
  // The default limit of 0 refuses no size.
  if (size < task_setting::UInt64("dcdn", "size_limit", 0))
    return;
  if (m_dcdnRangeFlag && !SetDcdnQueryRange(known, size))
    return;
  DcdnPeerQueryParam param;
  param.cid = cid;
  param.gcid = gcid;
  param.fileSize = size;
  param.account1 = m_dcdnAccounts[0];
  param.account2 = m_dcdnAccounts[1];
  param.account3 = m_dcdnAccounts[2];
  param.url = m_firstUrl;
  param.fileName = m_fileName;
  m_dcdn->StarQueryDcdn(param);
}

// True means send the query: with the flag still set for one slice, or with it cleared for the
// whole file (size unknown or under 6 MiB). False means nothing is left to ask for or the range
// was not accepted, and no query goes out.
bool P2spTask::SetDcdnQueryRange(bool size_known, uint64_t size) {
  if (!size_known || size < kDcdnRangeMinSize) {
    m_dcdnRangeFlag = false;
    return true;
  }
  range r;
  if (GetDcdnQueryRange(size, r) && m_dcdn->SetQueryRange(r.pos, r.length))
    return true;
  m_dcdnRangeFlag = false;
  return false;
}

bool P2spTask::GetDcdnQueryRange(uint64_t size, range& out) {
  if (!m_dataManager)
    return false;
  RangeQueue uncompleted, left;
  m_dataManager->GetUncompleteRangeQueue(uncompleted);
  uncompleted.SubTo(m_dcdnRequested, left);
  if (left.RangeQueueSize() == 0)
    return false;
  // A fifth of the size in whole MiB, capped by the setting (20 MiB by default). A 52 MiB file
  // gives 52 / 5 = 10, so 10 MiB; the default cap applies from 100 MiB on.
  const uint64_t want = std::min<uint64_t>(task_setting::UInt64("dcdn", "length_dcdn_request_limit", 0x1400000),
                                           (size / 0x500000) * 0x100000);
  const std::vector<range>& pieces = left.Ranges();
  const uint64_t first = pieces.front().pos;
  uint64_t end = pieces.back().pos + pieces.back().length;
  if (left.AllRangeLength() >= want) {
    // Span from the first missing byte until the missing bytes covered reach the
    // length; completed gaps inside lengthen the span without counting.
    uint64_t covered = 0;
    // With 10 MiB wanted and 0-4 and 6-20 MiB left, the first piece covers 4 and the second
    // supplies 6 more, so the end is 12 MiB and the slice 0-12. This relies on the pieces being in
    // ascending order.
    for (const range& p : pieces) {
      if (covered + p.length >= want) {
        end = p.pos + (want - covered);
        break;
      }
      covered += p.length;
    }
  }
  // Also catches a limit set to 0, where the end falls on the first byte.
  if (end <= first)
    return false;
  out = range(first, end - first);
  // Booked when chosen, not when answered, so the next call moves on to a later slice instead of
  // asking for this one again.
  m_dcdnRequested += out;
  return true;
}

void P2spTask::QueryDcdnCallBack(int32_t result, const std::vector<P2PResourceInfo>& peers, const std::string& gcid,
                                 uint64_t size, uint64_t dcdnId) {
  // Checked again because the task may have been stopped, restricted or finished while the query
  // was out.
  if (result != 0 || !m_dcdnStarted || (m_restrictionMask & 4) || !IsDownloading())
    return;
  InsertDcdnPeers(peers, gcid, size, dcdnId);
}

int32_t P2spTask::AddBatchDcdnPeerRes(int32_t, uint64_t dcdnId, std::vector<P2PResourceInfo*> peers) {
  uint64_t size = 0;
  const std::string gcid = m_indexInfo.GCID();
  if ((m_restrictionMask & 4) || gcid.size() != 20 || !m_indexInfo.FileSize(size))
    return ZV_ERR_RESOURCE_REFUSED;
  // The entries are copied and null ones skipped; the caller's objects are not freed here.
  std::vector<P2PResourceInfo> list;
  for (const P2PResourceInfo* p : peers)
    if (p)
      list.push_back(*p);
  InsertDcdnPeers(list, gcid, size, dcdnId);
  return ZV_SUCCESS;
}

void P2spTask::InsertDcdnPeers(std::vector<P2PResourceInfo> peers, const std::string& gcid, uint64_t size,
                               uint64_t dcdnId) {
  if (!m_dispatcher || !m_builder)
    return;
  RangeQueue uncompleted;
  if (m_dcdnRangeFlag) {
    if (m_dataManager)
      m_dataManager->GetUncompleteRangeQueue(uncompleted);
    // In range mode value1 is the start of what a peer holds and value2 its length, so peers are
    // inserted in file order.
    std::stable_sort(peers.begin(), peers.end(), [](const P2PResourceInfo& a, const P2PResourceInfo& b) {
      return a.value1 != b.value1 ? a.value1 < b.value1 : a.value2 < b.value2;
    });
  } else {
    // For whole-file answers, peers not behind a NAT come first, then those with the higher
    // attribute2; the stable sort keeps the answer's order among equals.
    std::stable_sort(peers.begin(), peers.end(), [](const P2PResourceInfo& a, const P2PResourceInfo& b) {
      const int32_t na = PeerCapability_is_nated(a.capability), nb = PeerCapability_is_nated(b.capability);
      return na != nb ? na < nb : a.attribute2 > b.attribute2;
    });
  }
  StatValue("DcdnHubResNum", peers.size(), 1);
  StatValue("DcdnResInsertTime", zvdownloadlib::TaskStat().GetTaskEnduranceTime(static_cast<int32_t>(m_reportId)));
  if (m_dcdnRangeFlag) {
    peers.erase(std::remove_if(peers.begin(), peers.end(),
                               [&](const P2PResourceInfo& p) {
                                 // Tested first, as the subtraction below would wrap around for a
                                 // start beyond the end. With size 10 MiB, a peer at 8 MiB
                                 // claiming 4 is judged on 8-10 only, and is dropped if none of
                                 // that is still missing.
                                 if (p.value1 >= size)
                                   return true;
                                 const uint64_t length = std::min(p.value2, size - p.value1);
                                 return length == 0 || !uncompleted.IsRangeRelevant(range(p.value1, length));
                               }),
                peers.end());
  }
  for (const P2PResourceInfo& p : peers) {
    P2pResource* r = m_builder->BuildP2pResource(&p, RCF_DCDN, gcid, size, "", "", 0);
    if (!r)
      continue;
    // Both values are set before insertion because InsertSource destroys a refused source. The id
    // is what BookDcdnBytes later credits; the key lets StopDcdn find the source.
    r->SetP2pId(dcdnId);
    r->m_discardKey = kDcdnSourceType;
    if (!InsertSource(r, RCF_DCDN, -1))
      continue;
    StatValue("DcdnResNum", 1, 1);
    // For a size of 100, a length of 100 counts as full, 51 as more than half and 50 as less; a
    // length above the size also lands in the middle group.
    const uint64_t length = p.value2;
    if (length == size)
      StatValue("FullRangeDcdnResCount", 1, 1);
    else if (length > size / 2)
      StatValue("GreatThanHalfFilesizeDcdnResCount", 1, 1);
    else
      StatValue("LessThanHalfFilesizeDcdnResCount", 1, 1);
    NatStat(p.capability);
  }
  // Done once per ranged answer, even if no peer was inserted, so the dispatcher can ask for the
  // next slice.
  if (m_dcdnRangeFlag) {
    m_dispatcher->Info().hasDcdnResource = true;
    m_dispatcher->SetDcdnRequeryAllowed();
  }
  StatValue("DcdnHubRespDownloadSize", m_dispatcher->GetRecvBytes());
  zvdownloadlib::TaskStat().AddTaskStatAvgValue(static_cast<int32_t>(m_reportId), "DcdnResInsertAvgCount",
                                                static_cast<int64_t>(peers.size()), 0);
}

// Credits a received block to the peer that sent it, under its id and the file's gcid. Without a
// DCDN query object, a full gcid or any bytes, nothing is booked.
void P2spTask::BookDcdnBytes(IResource* resource, const range& block) {
  const std::string gcid = m_indexInfo.GCID();
  if (!m_dcdn || gcid.size() != 20 || block.length == 0)
    return;
  // A peer resource by its type: this folder does not link the peer-to-peer stack.
  if (resource == nullptr || resource->GetResourceType() != RESOURCE_TYPE_P2P)
    return;
  // The cast is valid only because of the type check above.
  auto* peer = static_cast<P2pResource*>(resource);
  DcdnAccountsManager* accounts = DcdnAccountsManager::GetInstance();
  if (!accounts)
    return;
  accounts->AddPeerBytes(peer->PeerIdText(), block.length, peer->GetP2pId(), gcid);
}
