// The single-file task's statistics (the keys it registers at start, the values it
// adds at stop and finish, the Wi-Fi network it ran on) and its reports to the hubs.
// No statistic or report carries a cookie, a password or a URL's userinfo. Download
// thread.
#include <cstring>

#include "engine/data_manager/file/DownloadFile.h"
#include "engine/data_manager/manager/P2spDataManager.h"
#include "engine/http_sources/dispatch/P2spDownloadDispatcher.h"
#include "engine/http_sources/http/HttpResource.h"
#include "engine/http_sources/http/http_content_type.h"
#include "engine/http_sources/resource/ResourceManager.h"
#include "engine/ptl/P2pUploadPipe.h"
#include "engine/res_query/HubClientsManager.h"
#include "engine/res_query/query_cmds/ProtocolReportCollector.h"
#include "engine/res_query/query_cmds/ProtocolReportRcQuality.h"
#include "engine/res_query/query_cmds/ProtocolReports.h"
#include "engine/task_manager/ReportBssid.h"
#include "engine/task_manager/TaskCrucialInfo.h"
#include "engine/task_manager/p2sp/P2spTask.h"
#include "engine/task_manager/task_setting.h"
#include "runtime/identity/GlobalInfo.h"
#include "runtime/identity/PermissionCtrl.h"
#include "runtime/identity/SettingManager.h"
#include "runtime/identity/Upnpc.h"
#include "runtime/net/DnsNewParser.h"
#include "runtime/types/Uri.h"
#include "runtime/types/url.h"
#include "runtime/types/wyr_hex.h"
#include "runtime/types/wyr_util.h"
#include "stat/TaskStatModule.h"

namespace {

enum StatKind { kNum, kText, kAvg };
struct StatKey {
  const char* name;
  StatKind kind;
};

// Every key of the task's record, in registration order.
const StatKey kStatKeys[] = {
    {"AppSeqId", kNum}, {"Mode", kText}, {"Status", kText}, {"ErrorCode", kNum}, {"Url", kText},
    {"RedirectUrl", kText}, {"RefUrl", kText}, {"Filename", kText}, {"FileSize", kNum}, {"DownloadSize", kNum},
    {"ControlStrategy", kText}, {"ZVUAGCHubSwitch", kNum}, {"HTTPDNSSwitch", kNum}, {"StopReason", kNum},
    {"HubChange", kNum}, {"OriginChange", kNum}, {"OriginTextPage", kNum}, {"StatusWhenGetHeader", kNum},
    {"CanCheckBcid", kNum}, {"OriginSizeShrink", kNum}, {"RecvBytes", kNum}, {"OrigionBytes", kNum},
    {"PeerBytes", kNum}, {"CDNBytes", kNum}, {"HighBytes", kNum}, {"QueryResourceError", kNum},
    {"QueryHubError", kNum}, {"QueryHubIndexBy", kNum}, {"QueryHubResponeSuccTime", kNum}, {"QueryBcidError", kNum},
    {"QueryBcidResult", kNum}, {"HasIndexInfo", kNum}, {"QueryHubIndexCount", kNum}, {"HubGcid", kText},
    {"HubCid", kText}, {"RealGcid", kText}, {"RealCid", kText}, {"ServerSwitch", kNum}, {"ServerResCount", kNum},
    {"ServerContributor", kNum}, {"ServerPipeOpenSuccessCount", kNum}, {"ServerPipeOpenCount", kNum},
    {"ServerBytes", kNum}, {"ServerMaxPipeCount", kNum}, {"QueryServerResCount", kNum}, {"P2pSwitch", kNum},
    {"PhubResCount", kNum}, {"PhubInsertedRes", kNum}, {"PhubContributor", kNum},
    {"PhubPipeOpenSuccessCount", kNum}, {"PhubPipeOpenCount", kNum}, {"PhubBytes", kNum},
    {"MaxPhubPipeCount", kNum}, {"DPhubResCount", kNum}, {"DPhubInsertedRes", kNum}, {"DPhubContributor", kNum},
    {"DPhubPipeOpenSuccessCount", kNum}, {"DPhubPipeOpenCount", kNum}, {"DPhubBytes", kNum},
    {"TrackerResCount", kNum}, {"TrackerInsertedRes", kNum}, {"TrackerContributor", kNum},
    {"TrackerPipeOpenSuccessCount", kNum}, {"TrackerPipeOpenCount", kNum}, {"TrackerBytes", kNum},
    {"TrackerInsertedZVRes", kNum}, {"TrackerZVResCount", kNum}, {"TrackerZVPipeOpenCount", kNum},
    {"TrackerZVPipeOpenSuccessCount", kNum}, {"TrackerZVBytes", kNum}, {"TrackerZVPipeFaileCount", kNum},
    {"TrackerZVContributor", kNum}, {"PeerContributor", kNum}, {"Seconds", kText}, {"GrayName", kText},
    {"AssignedRangeServerResCount", kNum}, {"ServerResAssignBytes", kNum}, {"AllowUseResourceTypes", kNum},
    {"CheckErrorNum", kNum}, {"QueryIndexResult", kNum}, {"QueryResourceResult", kNum}, {"NetworkType", kNum},
    {"NetworkCarrier", kNum}, {"LoadConfigFail", kNum}, {"OriginStatusCode", kNum}, {"TaskType", kNum},
    {"DcdnSwitch", kNum}, {"DcdnHasQuery", kText}, {"DcdnQueryCost", kText}, {"DcdnQueryResult", kText},
    {"DcdnReportTimes", kNum}, {"DcdnReporSuccessTimes", kNum}, {"DcdnReporFailureTimes", kNum},
    {"DcdnReportedBytes", kNum}, {"DcdnResNum", kNum}, {"DcdnDownloadBytes", kNum}, {"DcdnPipeCount", kNum},
    {"DcdnPipeOpenSuccessCount", kNum}, {"DcdnPipeDispatchedCount", kNum}, {"DcdnPipeRecvedCount", kNum},
    {"DcdnPipeLastFaileCode", kNum}, {"DcdnPipeLastFailedCodeAndPeerid", kText}, {"DcdnQueryTime", kNum},
    {"DcdnHubResNum", kNum}, {"DcdnResInsertTime", kNum}, {"DcdnContributor", kNum}, {"CDNAccEnterTime", kNum},
    {"CDNPipeOpenCount", kNum}, {"CDNPipeOpenSucc", kNum}, {"CDNPipeConnAbort", kNum}, {"CDNPipeFaileCount", kNum},
    {"CDNPipeLastFaileCode", kNum}, {"CDNPipeFirstOpenTime", kNum}, {"CDNResCount", kNum},
    {"CDNResFirstInsertTime", kNum}, {"CDNResInsertRecvBytes", kNum}, {"CDNResFirstRecvTime", kNum},
    {"CDNResSrcUrl", kText}, {"CDNResRedirectUrl", kText}, {"CDNAssignBytes", kNum}, {"CDNPipeDownloadSpeed", kAvg},
    {"CDNPipeFirstOpenCallBackTime", kNum}, {"CDNPipeFirstAssignRangeTime", kNum}, {"CDNUrlCookie", kText},
    {"HighAccEnterTime", kNum}, {"HighTryEnterTime", kNum}, {"HighQuickBirdEnterTime", kNum},
    {"HighTryEndTime", kNum}, {"HighTryout", kNum}, {"HighResCount", kNum}, {"HighResFirstInsertTime", kNum},
    {"HighResInsertRecvBytes", kNum}, {"HighResFirstRecvTime", kNum}, {"HighPipeOpenCount", kNum},
    {"HighPipeOpenSucc", kNum}, {"HighPipeConnAbort", kNum}, {"HighPipeFirstOpenTime", kNum},
    {"HighAssignBytes", kNum}, {"HighPipeDownloadSpeed", kAvg}, {"HighPipeFirstOpenCallBackTime", kNum},
    {"HighPipeFirstAssignRangeTime", kNum}, {"HighPipeFaileCount", kNum}, {"HighPipeLastFaileCode", kNum},
    {"HighContributor", kNum}, {"OriginResourcePipeCount", kNum}, {"OriginResourceMaxPipeCount", kNum},
    {"OriginResourceConnectTotalCount", kNum}, {"OriginResourceConnectFailCount", kNum},
    {"OriginResourceConnectSuccessCount", kNum}, {"OriginResourceServerIpAddress", kText},
    {"TaskFirstRecvTime", kNum}, {"TaskOrigin", kText}, {"PrefetchMode", kNum}, {"ProtocolQueryResInfoHost", kText},
    {"ProtocolQueryBcidHost", kText}, {"ProtocolQueryServerResHost", kText}, {"ProtocolReportInsertResHost", kText},
    {"ProtocolVoteUrlInfoHost", kText}, {"NetAlive", kNum}, {"NetAliveDev", kNum}, {"S10Speed", kNum},
    {"S20Speed", kNum}, {"S30Speed", kNum}, {"LastOpenPipeTime", kNum}, {"LastAssignRangeTime", kNum},
    {"DcdnPipeOpenSuccessCost", kAvg}, {"DcdnPipeDownloadSpeed", kAvg}, {"DcdnPipeOpenFailCount", kNum},
    {"DcdnHubRespDownloadSize", kNum}, {"ServerResQueryCost", kNum}, {"DcdnAssignBytes", kNum},
    {"DcdnCanDownloadLength", kNum}, {"DcdnControl", kNum}, {"AntiSwitch", kNum}, {"IsQueryAntiResource", kNum},
    {"IsQueryAntiResourceSuccess", kNum}, {"QueryAntiResourceFailedCode", kNum},
    {"QueryAntiResourceTimeCost", kNum}, {"HasAntiResource", kNum}, {"AntiCDNOpenTimeCost", kAvg},
    {"AntiCDNDownloadSpeed", kAvg}, {"AntiCDNPipeOpenTotalCount", kNum}, {"AntiCDNPipeOpenSuccessCount", kNum},
    {"AntiCDNPipeOpenFailCount", kNum}, {"AntiHijackResourceBytes", kNum}, {"OriginErrorTimes", kNum},
    {"AntiTaskFail", kNum}, {"AntiDNSParseTimeCost", kNum}, {"IndexResStatus", kNum}, {"IndexGcidLevel", kNum},
    {"AntiTaskSuccess", kNum}, {"AntiHijackErrorCount", kNum}, {"AntiCDNContributor", kNum},
    {"AntiInsertedRes", kNum}, {"AntiResCount", kNum}, {"AntiCdnMaxPipeCount", kNum},
    {"AssignedRangeAntiResCount", kNum}, {"SessionNum", kNum}, {"FirstDoPlayPeriod", kNum},
    {"DplayTailFileEnable", kNum}, {"PriorDispatcherClosePipeTotalNum", kNum},
    {"AverageFirstDisptacherRespPeriod", kAvg}, {"AveragePriorDispatcherSize", kAvg},
    {"DPlaySuspendDragTime", kNum}, {"DPlaySuspendDragCount", kNum}, {"DPlaySuspendNoDragTime", kNum},
    {"DPlaySuspendNoDragCount", kNum}, {"AntiHttpsSwitch", kNum}, {"AntiHttpsOpenTimeCost", kAvg},
    {"AntiHttpsDownloadSpeed", kAvg}, {"AntiHttpsPipeOpenTotalCount", kNum},
    {"AntiHttpsPipeOpenSuccessCount", kNum}, {"AntiHttpsPipeOpenFailCount", kNum}, {"AntiHttpsResourceBytes", kNum},
    {"AntiHttpsErrorCount", kNum}, {"AssignedRangeAntiHttpsResCount", kNum}, {"AntiMultiResErrorCount", kNum},
    {"SystemErrInfo", kText}, {"DownloadStrategy", kNum}, {"IndexQueryStatus", kText}, {"CrucialInfo1", kNum},
    {"ShubDnsIp", kText}, {"TaskFinishTime", kNum}, {"HighPipeRecvedCount", kNum}, {"UploadSpeed", kAvg},
    {"UploadBytes", kNum}, {"P2pCanDownloadRangeBytes", kNum}, {"P2pNeedDownloadBytes", kNum},
    {"TotalUploadPipeNum", kNum}, {"TotalUploadPipeRequestNum", kNum}, {"TotalUploadPipeRequestBlockNum", kNum},
    {"TotalUploadPipeReadErrNum", kNum}, {"TotalUploadPipeSendRespNum", kNum},
    {"TotalUploadPipeSendHandshakeRespNum", kNum}, {"TotalUploadPipeRecvInterestedNum", kNum},
    {"TotalUploadPipeSendInterestedRespNum", kNum}, {"CanUpload", kNum}, {"IsLimitSpeed", kNum},
    {"PermissionLevel", kNum}, {"AbandonDcdnResCount", kNum}, {"FullRangeDcdnResCount", kNum},
    {"GreatThanHalfFilesizeDcdnResCount", kNum}, {"LessThanHalfFilesizeDcdnResCount", kNum},
    {"DcdnResInsertAvgCount", kAvg}, {"QueryDcdnRangeSwitch", kNum}, {"QueryDcdnHost", kText},
    {"P2pResourceIsNatedNum", kNum}, {"P2pResourceIsNotNatedNum", kNum}, {"MaxDPhubPipeCount", kNum},
    {"MaxTrackerPipeCount", kNum}, {"CDNConnectTimeout", kNum}, {"CDNReceiveTimeout", kNum}, {"NatType", kNum},
    {"IsExternalSdCard", kNum}, {"StartFileSize", kNum}, {"RequeryUrlSwitch", kNum},
};

}  // namespace

const char* P2spTask::CreateModeName(uint32_t mode, bool prefetch) {
  if (prefetch)
    return "prefetch";
  return mode == ZV_CREATE_TASK_MODE_CONTINUE ? "continue" : "new";
}

std::string P2spTask::GetReportBssid(const std::string& bssid) { return ::GetReportBssid(bssid); }

void P2spTask::InitTaskStatData() {
  auto& stat = zvdownloadlib::TaskStat();
  const int32_t id = static_cast<int32_t>(m_reportId);
  if (id == 0)
    return;
  for (const StatKey& key : kStatKeys) {
    switch (key.kind) {
      case kNum:
        stat.AddTaskStatInfo(id, key.name, uint64_t{0}, 0);
        break;
      case kText:
        stat.AddTaskStatInfo(id, key.name, std::string());
        break;
      case kAvg:
        stat.AddTaskStatAvgValue(id, key.name, 0, 1);
        break;
    }
  }
  StatValue("AppSeqId", m_appSeqId);
  StatText("Mode", CreateModeName(m_createMode, IsPrefetch()));
  StatText("Status", GetTaskStatusName(static_cast<uint32_t>(m_status)));
  StatText("Url", url::RemoveUserInfo(m_url));
  StatText("RefUrl", url::RemoveUserInfo(m_refUrl));
  StatText("Filename", m_fileName);
  StatText("ControlStrategy", m_controlStrategy);
  for (const char* key : {"Seconds", "DcdnHasQuery", "DcdnQueryCost", "DcdnQueryResult", "OriginResourceServerIpAddress"})
    StatText(key, "0");
  if (SettingManager* settings = SettingManager::GetInstance())
    StatText("GrayName", settings->GetGrayName());
  StatValue("AllowUseResourceTypes", m_allowedResourceMask);
  StatValue("NetworkType", static_cast<uint64_t>(static_cast<int64_t>(get_global_info().GetNetWorkType())));
  StatValue("NetworkCarrier", static_cast<uint64_t>(static_cast<int64_t>(get_global_info().GetNetWorkCarrier())));
  StatValue("TaskType", static_cast<uint64_t>(m_taskType));
  StatText("TaskOrigin", m_origin);
  StatValue("PrefetchMode", m_prefetch);
  stat.AddTaskStatAvgValue(id, "AveragePriorDispatcherSize", 65536, 1);
  StatValue("PermissionLevel", static_cast<uint64_t>(get_permission_ctrl().GetPermissionLevel()));
  StatValue("RequeryUrlSwitch", m_indexInfo.GetUrlProcessSwitch() ? 1 : 0);
  InitBSSIDStat();
}

void P2spTask::InitBSSIDStat() {
  StatText("WifiBSSID", "");
  m_bssid = get_global_info().GetWifiBssid(&m_bssidIndex);
  if (!m_bssid.empty())
    StatText("WifiBSSID", GetReportBssid(m_bssid));
}

void P2spTask::DoStatBSSID() {
  uint32_t index = 0;
  const std::string bssid = get_global_info().GetWifiBssid(&index);
  if (index == m_bssidIndex)
    StatText("WifiBSSID", GetReportBssid(bssid));
}

void P2spTask::DoStatOnStop(uint32_t reason) {
  auto& stat = zvdownloadlib::TaskStat();
  const int32_t id = static_cast<int32_t>(m_reportId);
  if (id == 0)
    return;
  StatText("HubCid", cid_to_hex_string(m_indexInfo.CID()));
  StatText("HubGcid", cid_to_hex_string(m_indexInfo.GCID()));
  if (m_dataManager)
    m_dataManager->GetDownloadDataInfo(m_fileSize, m_recvBytes, m_writeBytes, m_downloadSpeed);
  StatValue("DownloadSize", m_writeBytes);
  StatText("Seconds", double_to_string(static_cast<double>(stat.GetTaskEnduranceTime(id)) / 1000.0));
  StatValue("StopReason", reason);
  StatText("IndexQueryStatus", m_indexInfo.GetQueryIndexDetail());
  if (TaskCrucialInfo* crucial = TaskCrucialInfo::GetInstance())
    StatValue("CrucialInfo1", static_cast<uint64_t>(crucial->GetReportResult(m_reportId)));
  if (!task_setting::Bool("http_dns", "switch", false))
    if (DnsNewParser* dns = DnsNewParser::GetInstance())
      StatText("ShubDnsIp", dns->GetTrackStatString());
  StatValue("TotalUploadPipeNum", m_uploadPipes.size());
  P2pUploadPipe::Counters sum;
  for (const auto& [pipe, id] : m_uploadPipes) {
    const P2pUploadPipe::Counters& c = pipe->GetCounters();
    sum.requestRecv += c.requestRecv;
    sum.requestBlockQueued += c.requestBlockQueued;
    sum.readErr += c.readErr;
    sum.requestRespSent += c.requestRespSent;
    sum.handshakeRespSent += c.handshakeRespSent;
    sum.interestedRecv += c.interestedRecv;
    sum.interestedRespSent += c.interestedRespSent;
  }
  StatValue("TotalUploadPipeRequestNum", sum.requestRecv);
  StatValue("TotalUploadPipeRequestBlockNum", sum.requestBlockQueued);
  StatValue("TotalUploadPipeReadErrNum", sum.readErr);
  StatValue("TotalUploadPipeSendRespNum", sum.requestRespSent);
  StatValue("TotalUploadPipeSendHandshakeRespNum", sum.handshakeRespSent);
  StatValue("TotalUploadPipeRecvInterestedNum", sum.interestedRecv);
  StatValue("TotalUploadPipeSendInterestedRespNum", sum.interestedRespSent);
  m_uploadPipes.clear();
  m_uploadPeers.clear();
  if (Upnpc* upnp = Upnpc::GetInstance())
    StatValue("UpnpSwitch", upnp->IsCompleteSuccess() ? 1 : 0);
  StatValue("ZVUAGCHubSwitch", task_setting::Bool("zvuagc_hub", "switch", false) ? 1 : 0);
  StatValue("ZVUAGCPHubSwitch", task_setting::Bool("zvuagc_phub", "switch", false) ? 1 : 0);
  StatValue("HTTPDNSSwitch", task_setting::Bool("http_dns", "switch", false) ? 1 : 0);
  StatValue("IsLimitSpeed", m_limitSpeed);
}

void P2spTask::ReportCollectorAfterDownload() {
  if (!task_setting::Bool("collect", "switch", true) || m_indexInfo.GCIDLevel() == 100 || !m_dataManager)
    return;
  std::string cid, gcid;
  uint64_t size = 0;
  if (m_dataManager->GetCheckInfo(cid, gcid) != 0 || !m_indexInfo.FileSize(size) || size == 0)
    return;
  auto* report = new ProtocolReportCollector(nullptr);
  report->SetReportID(m_reportId);
  HubClientsManager::DelegateSent(report, report->ReportCollector(cid_to_hex_string(gcid), m_url, cid_to_hex_string(cid), size, "", "", ""));
}

void P2spTask::ReportSHubAfterDownload() {
  uint64_t size = 0;
  m_indexInfo.FileSize(size);
  if (m_taskType == ZV_TASK_TYPE_URL) {
    if (size == 0)
      return;
    const std::string type = http_content_type::get_content_type_by_name(m_fileName);
    if (type.rfind("text/", 0) == 0 && size <= 1048576)
      return;
  } else if (m_taskType != ZV_TASK_TYPE_TORRENT_FETCH) {
    return;
  }
  std::string cid, gcid, bcid;
  if (!m_dataManager || m_dataManager->GetCheckInfo(cid, gcid, bcid) != 0)
    return;
  std::string redirect;
  IResource* origin = m_dispatcher ? m_dispatcher->getOriginRes(true) : nullptr;
  if (auto* http = dynamic_cast<HttpResource*>(origin)) {
    Uri target;
    http->GetRedirectUri(target);
    if (!target.host.empty())
      redirect = target.to_noauth_string();
  }
  int32_t level = 10;
  if (m_indexInfo.BCID().empty()) {
    m_insertFlags |= 2;
    level = 90;
  }
  const std::string taskUrl = url::RemoveUserInfo(m_url);
  if (m_indexInfo.isNeedVote()) {
    auto* vote = new ProtocolVoteUrlInfo(nullptr);
    vote->SetReportID(m_reportId);
    HubClientsManager::DelegateSent(vote, vote->VoteUrlInfo(taskUrl, gcid, cid, size, level));
    return;
  }
  const std::string suffix = wyr_get_suffix(m_fileName);
  if ((m_insertFlags & 16) && suffix.empty())
    m_insertFlags &= ~16u;
  if (m_insertFlags == 0 || !task_setting::Bool("report_insert_res", "switch", true))
    return;
  if ((m_insertFlags & ~(2u | 16u)) == 0)
    bcid.clear();
  uint64_t originBytes = 0, other = 0;
  if (origin)
    origin->GetTransferInfo(&originBytes, &other);
  const uint32_t noOriginData = origin == nullptr || originBytes == 0 ? 1 : 0;
  auto* report = new ProtocolReportInsertRes(nullptr, m_reportId);
  HubClientsManager::DelegateSent(report, report->ReportInsertRes(taskUrl, url::RemoveUserInfo(m_refUrl), redirect, suffix, gcid, cid, size,
                                           DownloadFile::GetBlockSizeFromFileSize(size), bcid,
                                           static_cast<int32_t>(m_insertFlags), level, noOriginData));
}

// ---- Stop reports ----

namespace {

// The three texts a mirror is reported by, without userinfo: an FTP source by its URL,
// an HTTP source by its current and redirect addresses and its id.
void MirrorTexts(IResource* r, std::string& first, std::string& second, std::string& third) {
  auto* http = r->GetResourceType() == 1 ? nullptr : dynamic_cast<HttpResource*>(r);
  if (!http) {
    first = url::RemoveUserInfo(r->GetResourceId());
    return;
  }
  Uri current, redirect;
  http->GetRequestUri(current);
  http->GetRedirectUri(redirect);
  if (!current.host.empty())
    first = current.to_noauth_string();
  if (!redirect.host.empty())
    second = redirect.to_noauth_string();
  third = url::RemoveUserInfo(r->GetResourceId());
}

}  // namespace

std::vector<IResource*> P2spTask::ReportedMirrors(bool bad) {
  std::vector<IResource*> out;
  if (!m_dispatcher || m_indexInfo.GetIndexQueryState() != 2 || m_indexInfo.CID().size() != 20 ||
      m_indexInfo.GCID().size() != 20)
    return out;
  std::vector<IResource*> all;
  m_dispatcher->Resources().getResource(static_cast<ResComeFrom>(RCF_MIRROR | RCF_ABANDON), &all, false);
  for (IResource* r : all) {
    const int32_t kind = r->GetResourceType();
    if (r->m_comeFrom != RCF_MIRROR || !r->m_reportFlag || kind < 1 || kind > 3)
      continue;
    if (((r->m_failFlags & RES_FAIL_BAD_BLOCK) != 0) == bad)
      out.push_back(r);
  }
  return out;
}

void P2spTask::ReportUrlChg2WhenStop() {
  std::vector<UrlChangeInfo> records;
  for (IResource* r : ReportedMirrors(true)) {
    UrlChangeInfo info;
    MirrorTexts(r, info.firstUrl, info.secondUrl, info.thirdUrl);
    info.changeFlag = r->m_failFlags;
    records.push_back(std::move(info));
  }
  if (records.empty())
    return;
  auto* report = new ProtocolReportChg2(nullptr);
  report->SetReportID(m_reportId);
  HubClientsManager::DelegateSent(report, report->ReportChg2(records, m_indexInfo.CID(), m_indexInfo.GetFileSize(), m_indexInfo.GCID()));
}

void P2spTask::ReportRcQualityWhenStop() {
  std::vector<UseUrlInfo> used;
  for (IResource* r : ReportedMirrors(false)) {
    UseUrlInfo info;
    MirrorTexts(r, info.url1, info.url2, info.url3);
    uint64_t received = 0, other = 0;
    r->GetTransferInfo(&received, &other);
    info.recvBytes = received;
    info.figure1 = static_cast<uint32_t>(other);
    info.figure2 = r->GetAvgConnectTime();
    used.push_back(std::move(info));
  }
  if (used.empty())
    return;
  auto* report = new ProtocolReportRcQuality(nullptr);
  report->SetReportID(m_reportId);
  const auto elapsed = static_cast<uint32_t>(NowMs() - m_loadCfgTime);
  HubClientsManager::DelegateSent(report, report->ReportRcQuality(elapsed, m_indexInfo.GetFileSize(), m_indexInfo.CID(), m_indexInfo.GCID(),
                                           used, 0));
}
