#include "engine/http_sources/http/HttpResource.h"

#include <ctime>

#include "engine/http_sources/model/IDataPipeEvents.h"
#include "engine/http_sources/http/HttpDataPipe.h"
#include "engine/http_sources/http/HttpResourceEvents.h"
#include "engine/http_sources/http/ResourceDnsAdapter.h"
#include "engine/http_sources/http/http_content_type.h"
#include "engine/http_sources/model/http_errno.h"
#include "runtime/identity/Setting.h"
#include "runtime/threads/IDataMemoryFree.h"
#include "runtime/types/url.h"
#include "stat/TaskStatModule.h"

namespace {
int64_t WallSeconds() { return static_cast<int64_t>(std::time(nullptr)); }
int64_t (*g_cookieClock)() = WallSeconds;

// A strong entity tag as sent ("W/" marks a weak one, which nodes of one origin are
// free to differ in); "" for a weak or missing one.
std::string StrongTag(const HttpResponseHeader& head) {
  std::string tag = head.GetValuebyName("ETag");
  if (tag.size() >= 2 && (tag[0] == 'W' || tag[0] == 'w') && tag[1] == '/') return "";
  return tag;
}
}  // namespace

void HttpResource::SetCookieClock(int64_t (*clock)()) { g_cookieClock = clock != nullptr ? clock : WallSeconds; }

HttpResource::HttpResource(IDataMemoryManager* dataMemoryManager, IDataManagerWriteData* dataWrite, const Uri& uri,
                           IResourceEvents* events)
    : IResource(dataMemoryManager, dataWrite), m_firstUri(uri), m_currentUri(uri), m_resourceEvents(events) {
  InitPathEncode(uri.full_path);
}

HttpResource::~HttpResource() {
  delete m_dnsAdapter;
  m_dnsAdapter = nullptr;
}

// The id reaches statistics and hub reports: it never carries the user name and
// password of the URL.
std::string HttpResource::GetResourceId() { return url::RemoveUserInfo(m_firstUri.to_string()); }
int32_t HttpResource::GetResourceType() { return RESOURCE_TYPE_HTTP; }

bool HttpResource::GetResTargetSize(uint64_t& size) {
  size = m_fileSize;
  return m_sizeKnown;
}

bool HttpResource::IsSupportRange() {
  return m_rangeSupport == RSS_UNKNOWN || m_rangeSupport == RSS_ANNOUNCED || m_rangeSupport == RSS_RANGE_MATCHED;
}

bool HttpResource::GetCanDownloadRanges(RangeQueue& out) {
  out += range(0, range::nlength);
  return true;
}

uint32_t HttpResource::GetAvgConnectTime() {
  return m_connectCount == 0 ? 0 : static_cast<uint32_t>(m_connectTimeTotal / m_connectCount);
}

void HttpResource::GetTransferInfo(uint64_t* received, uint64_t* other) {
  if (received != nullptr) *received = m_recvBytes;
  if (other != nullptr) *other = 0;
}

bool HttpResource::IsStatble() { return m_stable; }
uint64_t HttpResource::GetCurrentSpeed() { return m_speed.speed_value(); }

void HttpResource::AddStat(const char* key, uint64_t value) {
  zvdownloadlib::TaskStat().AddTaskStatInfo(static_cast<int32_t>(m_taskId), key, value, 1);
}
void HttpResource::AddStatText(const char* key, const std::string& value) {
  zvdownloadlib::TaskStat().AddTaskStatInfo(static_cast<int32_t>(m_taskId), key, value);
}
void HttpResource::AddStatAvg(const char* key, int64_t value) {
  zvdownloadlib::TaskStat().AddTaskStatAvgValue(static_cast<int32_t>(m_taskId), key, value, 0);
}

int32_t HttpResource::SubCreateDataPipe(IDataPipe** out, DataPipeContext context) {
  if (out == nullptr) return -1;
  if (m_dataState == 2) return -1;
  if (m_comeFrom == RCF_OFFLINE) {
    // Each pipe of an offline server starts again at the first URL.
    m_redirectUri = Uri::null_url();
    m_currentUri = m_firstUri;
    m_refUri = m_firstRefUri;
    ClearPathEncode();
    InitPathEncode(m_currentUri.full_path);
  }
  Uri uri;
  GetRequestUri(uri);
  if (m_dnsAdapter == nullptr)
    m_dnsAdapter = new ResourceDnsAdapter(uri.host, m_comeFrom == RCF_ORIGIN);
  else if (m_comeFrom == RCF_OFFLINE)
    m_dnsAdapter->SetHost(uri.host);
  auto* pipe = new HttpDataPipe(this, context.dataMemoryManager, context.dataMemoryFree, context.dataWrite,
                                m_dnsAdapter, m_taskId, m_currentUri.to_string(), m_socketValue);
  if (m_comeFrom == RCF_OFFLINE) {
    int32_t connectTimeout = HttpDataPipe::kDefaultConnectTimeoutMs, recvTimeout = HttpDataPipe::kDefaultRecvTimeoutMs;
    if (Setting* s = Setting::GetInstance()) {
      s->GetInt32("offline", "connect_timeout", connectTimeout, HttpDataPipe::kDefaultConnectTimeoutMs);
      s->GetInt32("offline", "receive_timeout", recvTimeout, HttpDataPipe::kDefaultRecvTimeoutMs);
    }
    zvdownloadlib::TaskStat().AddTaskStatInfo(static_cast<int32_t>(m_taskId), "CDNConnectTimeout",
                                              static_cast<uint64_t>(connectTimeout), 0);
    zvdownloadlib::TaskStat().AddTaskStatInfo(static_cast<int32_t>(m_taskId), "CDNReceiveTimeout",
                                              static_cast<uint64_t>(recvTimeout), 0);
    pipe->SetConnectTimeout(static_cast<uint32_t>(connectTimeout));
    pipe->SetRecvTimeout(static_cast<uint32_t>(recvTimeout));
  } else if (m_comeFrom == RCF_ORIGIN) {
    pipe->SetConnectTimeout(60000);
    pipe->SetRecvTimeout(60000);
  }
  *out = pipe;
  pipe->PostWyrAsynEvent(new HttpResourceOnCreatePipe(context.pipeEvents, pipe));
  return 0;
}

int32_t HttpResource::SubDeleteDataPipe(IDataPipe* pipe) {
  auto* http = static_cast<HttpDataPipe*>(pipe);
  if (http == nullptr) return -1;
  int32_t state = http->State();
  bool downloaded = state >= HDPS_REQUEST_SENT && state != HDPS_FAILED && state != HDPS_CLOSED;
  if (m_comeFrom == RCF_OFFLINE && downloaded) AddStatAvg("CDNPipeDownloadSpeed", static_cast<int64_t>(http->GetAvgSpeed()));
  if (m_comeFrom == RCF_ANTIHTTPS && downloaded)
    AddStatAvg("AntiHttpsDownloadSpeed", static_cast<int64_t>(http->GetAvgSpeed()));
  delete http;
  return 0;
}

const DataPipeContext* HttpResource::LivePipe(HttpDataPipe* pipe) const {
  return FindPipeContext(static_cast<IDataPipe*>(pipe));
}

void HttpResource::PostError(HttpDataPipe* pipe, int32_t code) {
  const DataPipeContext* c = LivePipe(pipe);
  if (c == nullptr) return;
  pipe->PostWyrAsynEvent(new HttpResourceOnErrorEvent(c->pipeEvents, pipe, code));
}

void HttpResource::OnConnectSuccess(HttpDataPipe* pipe) {
  if (const DataPipeContext* c = LivePipe(pipe)) pipe->PostWyrAsynEvent(new HttpResourceOnPipeOpen(c->pipeEvents, pipe));
  if (m_dnsAdapter != nullptr) m_dnsAdapter->NotifyIpAddressValid(pipe->m_peerAddress, true);
  if (m_comeFrom == RCF_ORIGIN && m_resourceEvents != nullptr) m_resourceEvents->OnOriginPipeConnState(true);
}

void HttpResource::OnConnectFailure(HttpDataPipe* pipe, int32_t code) {
  if (m_dnsAdapter != nullptr) m_dnsAdapter->NotifyIpAddressValid(pipe->m_peerAddress, false);
  if (m_comeFrom == RCF_ORIGIN && m_resourceEvents != nullptr) m_resourceEvents->OnOriginPipeConnState(false);
  m_failFlags |= RES_FAIL_CONNECT;
  OnConnectFailureDetails(code);
}

void HttpResource::OnDnsParseError() {
  m_curState = RES_STATE_DNS_ERROR;
  m_failFlags |= RES_FAIL_CONNECT;
}

void HttpResource::OnConnectTimeMs(uint64_t ms) {
  m_connectTimeTotal += ms;
  m_connectCount += 1;
  if (m_comeFrom == RCF_ANTIHTTPS) AddStatAvg("AntiHttpsOpenTimeCost", static_cast<int64_t>(ms));
}

void HttpResource::OnRecvData(HttpDataPipe* pipe, char* buffer, range* r) {
  if (r == nullptr) {
    if (buffer != nullptr && pipe != nullptr && pipe->m_dataMemoryFree != nullptr) pipe->m_dataMemoryFree->FreeDataBuffer(buffer);
    return;
  }
  m_dataState = 1;
  m_stable = true;
  m_recvBytes += r->length;
  // PostRecvData counts the speed and takes the buffer whatever happens.
  PostRecvData(pipe, buffer, r->pos, static_cast<uint32_t>(r->length));
}

void HttpResource::OnAllDataRecved(HttpDataPipe* pipe, const range& block, bool sizeFromEnd) {
  const DataPipeContext* c = LivePipe(pipe);
  if (!m_sizeKnown && sizeFromEnd) {
    m_fileSize = block.length;
    m_sizeKnown = true;
    if (c != nullptr)
      pipe->PostWyrAsynEvent(new HttpResourceOnFirstPipeResponse(m_resourceEvents, this, true, true, m_fileSize));
  }
  if (c != nullptr) pipe->PostWyrAsynEvent(new HttpResourceOnAllDataRecved(c->pipeEvents, pipe, block));
}

void HttpResource::OnError(HttpDataPipe* pipe, int32_t code) {
  if (m_comeFrom == RCF_OFFLINE && code == 111175) AddStat("CDNPipeConnAbort", 1);
  m_errorCount += 1;
  PostError(pipe, code);
  if (m_comeFrom == RCF_ORIGIN && m_resourceEvents != nullptr) m_resourceEvents->OnOriginPipeConnState(false);
}

void HttpResource::OnResourceNotExist(HttpDataPipe* pipe) {
  if (m_dataState == 0) {
    m_dataState = 2;
    if (const DataPipeContext* c = LivePipe(pipe))
      pipe->PostWyrAsynEvent(new HttpResourceFileNotExist(c->pipeEvents, pipe));
    return;
  }
  PostError(pipe, HTTP_ERR_NOT_EXIST_AFTER_DATA);
}

int32_t HttpResource::OnRedirect(HttpDataPipe* pipe, const Uri& target) {
  if (m_stable) return HTTP_ERR_INCONSISTENT;
  if (m_comeFrom == RCF_ORIGIN) AddStatText("RedirectUrl", target.to_noauth_string());
  if (m_comeFrom == RCF_OFFLINE) AddStatText("CDNResRedirectUrl", target.to_noauth_string());
  if (LivePipe(pipe) == nullptr) return -1;
  if (m_redirectCount >= 20) return HTTP_ERR_TOO_MANY_REDIRECTS;
  ++m_redirectCount;
  m_redirectUri = target;
  SCHEMA_TYPE type = target.schema_type();
  if ((type == SCHEMA_HTTP || type == SCHEMA_HTTPS) && !target.host.empty() && target.host != "0.0.0.0") {
    m_refUri = m_currentUri;
    m_currentUri = target;
    ClearPathEncode();
    InitPathEncode(target.full_path);
    if (m_dnsAdapter != nullptr) m_dnsAdapter->OnResourceRedirect(target.host, m_comeFrom);
    return 0;
  }
  return HTTP_ERR_BAD_REDIRECT;  // the pipe fails with it and never dials the target
}

int32_t HttpResource::OnGetResourceSupportRangeStatus(RangeSupportStatus s) {
  RangeSupportStatus& m = m_rangeSupport;
  switch (s) {
    case RSS_UNKNOWN:
      // A whole-file answer without Accept-Ranges teaches nothing: forgetting a "no
      // ranges" learnt earlier would send the next pipes' ranges to a server that
      // answers each with the whole file again.
      return 0;
    case RSS_NOT_SUPPORTED:
      if (m == RSS_ANNOUNCED) return HTTP_ERR_INCONSISTENT;
      if (m == RSS_UNKNOWN) m = RSS_NOT_SUPPORTED;
      return 0;
    case RSS_ANNOUNCED:
      if (m == RSS_NOT_SUPPORTED) return HTTP_ERR_INCONSISTENT;
      if (m == RSS_UNKNOWN) m = RSS_ANNOUNCED;
      return 0;
    case RSS_RANGE_MATCHED:
      if (m < RSS_RANGE_MATCHED) {
        m = RSS_RANGE_MATCHED;
        return 0;
      }
      return m == RSS_RANGE_MISMATCHED ? HTTP_ERR_INCONSISTENT : 0;
    case RSS_RANGE_MISMATCHED:
      if (m < RSS_RANGE_MATCHED) {
        m = RSS_RANGE_MISMATCHED;
        return 0;
      }
      return m == RSS_RANGE_MATCHED ? HTTP_ERR_INCONSISTENT : 0;
  }
  return 0;
}

int32_t HttpResource::CheckValidators(const HttpResponseHeader& head) {
  std::string lastModified = head.GetValuebyName("Last-Modified");
  std::string tag = StrongTag(head);
  if (!m_validatorsKept) {
    m_validatorsKept = true;
    m_lastModified = lastModified;
    m_strongETag = tag;
    return 0;
  }
  if (!m_lastModified.empty() && !lastModified.empty()) return m_lastModified == lastModified ? 0 : HTTP_ERR_INCONSISTENT;
  if (m_lastModified.empty() && lastModified.empty() && !m_strongETag.empty() && !tag.empty())
    return m_strongETag == tag ? 0 : HTTP_ERR_INCONSISTENT;
  return 0;
}

bool HttpResource::FileReplaced(const HttpResponseHeader& head, int64_t size) const {
  if (!m_validatorsKept) return false;
  const std::string lastModified = head.GetValuebyName("Last-Modified");
  const std::string tag = StrongTag(head);
  bool otherValidators = false, sameValidators = false;
  if (!m_lastModified.empty() && !lastModified.empty()) {
    otherValidators = m_lastModified != lastModified;
    sameValidators = !otherValidators;
  } else if (m_lastModified.empty() && lastModified.empty() && !m_strongETag.empty() && !tag.empty()) {
    otherValidators = m_strongETag != tag;
    sameValidators = !otherValidators;
  }
  if (otherValidators) return true;
  // Another size under no validators at all is another file too; under the same
  // validators it is a server contradicting itself.
  const bool noValidators = m_lastModified.empty() && m_strongETag.empty() && lastModified.empty() && tag.empty();
  return !sameValidators && noValidators && m_sizeKnown && size != -1 && static_cast<uint64_t>(size) != m_fileSize;
}

bool HttpResource::TakeChangedFile(bool* sizeKnown, uint64_t* size) {
  if (!m_changePending) return false;
  m_changePending = false;
  m_lastModified = m_changedLastModified;
  m_strongETag = m_changedETag;
  m_sizeKnown = m_changedSize != -1;
  m_fileSize = m_sizeKnown ? static_cast<uint64_t>(m_changedSize) : 0;
  m_stable = true;
  *sizeKnown = m_sizeKnown;
  *size = m_fileSize;
  return true;
}

int32_t HttpResource::OnRecvHttpHeader(HttpDataPipe* pipe, int32_t status, int32_t error, int64_t size,
                                       RCPtr<HttpResponseHeader> head) {
  if (!head) return HTTP_ERR_INCONSISTENT;
  // The origin's file was replaced between two requests: this answer's bytes belong to
  // a range asked of the old one, so the pipe fails; the task starts over on the new
  // file (once per change: further answers fail alike until it has).
  if (m_comeFrom == RCF_ORIGIN && error == 0 && (status == 200 || status == 206) && FileReplaced(*head, size)) {
    if (!m_changePending) {
      m_changePending = true;
      m_changedLastModified = head->GetValuebyName("Last-Modified");
      m_changedETag = StrongTag(*head);
      m_changedSize = size;
      if (LivePipe(pipe) != nullptr) pipe->PostWyrAsynEvent(new HttpResourceOnOriginFileChanged(m_resourceEvents, this));
    }
    return HTTP_ERR_INCONSISTENT;
  }
  // A text page instead of the file: the type the file name promises is not text.
  // "text/plain" is what servers label a type they do not know (nginx's built-in
  // default_type, Apache's DefaultType): that answer is the file, not a page.
  if (m_comeFrom == RCF_ORIGIN && (status == 200 || status == 206)) {
    std::string type = head->content_type();
    if (type.compare(0, 5, "text/") == 0 && type != "text/plain") {
      std::string name;
      url::GetFileNameByUrl(m_currentUri.to_string(), name);
      std::string expected = http_content_type::get_content_type_by_name(name);
      if (expected.size() >= 5 && expected.compare(0, 5, "text/") != 0) {
        AddStatText("OriginTextPage", type);
        OnResourceNotExist(pipe);
        return HTTP_ERR_FILE_NOT_EXIST;
      }
    }
  }

  int32_t r = 0;
  bool postFirst = false;
  bool firstKnown = false;
  uint64_t firstSize = 0;
  if (error == 0) {
    if (size == -1) {
      if (!m_sizeKnown) {
        if (!m_stable) postFirst = true;
        m_stable = true;
      } else {
        r = HTTP_ERR_INCONSISTENT;
      }
    } else {
      uint64_t s = static_cast<uint64_t>(size);
      if (!m_sizeKnown) {
        m_fileSize = s;
        m_sizeKnown = true;
        postFirst = true;
        firstKnown = true;
        firstSize = s;
        m_stable = true;
      } else if (m_fileSize == s) {
        m_stable = true;
      } else {
        r = HTTP_ERR_INCONSISTENT;
      }
    }
    // The same size is not the same file: a file replaced between two requests shows
    // in its validators.
    if (r == 0 && (status == 200 || status == 206)) r = CheckValidators(*head);
  } else if (status == 416 && !m_sizeKnown && head->HasEntityLength() && head->EntityLength() > 0) {
    // Nothing to send from where the request starts, with the file's whole length
    // ("bytes */N"): the file is shorter than asked, as when it shrank on the server
    // while a resumed task still expects its old size. That length is the size a first
    // answer gives, so the task learns of the change instead of asking forever.
    m_fileSize = static_cast<uint64_t>(head->EntityLength());
    m_sizeKnown = true;
    postFirst = true;
    firstKnown = true;
    firstSize = m_fileSize;
  }

  if (const DataPipeContext* c = LivePipe(pipe)) {
    (void)c;
    pipe->PostWyrAsynEvent(new HttpResourceOnHeaderGot(m_resourceEvents, this, status, error, head, pipe->m_serial));
    if (postFirst)
      pipe->PostWyrAsynEvent(new HttpResourceOnFirstPipeResponse(m_resourceEvents, this, firstKnown, false, firstSize));
  }

  if (m_comeFrom == RCF_ORIGIN && m_originRecord != nullptr && m_originRecord->state != 2) {
    zvdownloadlib::TaskStat().AddTaskStatInfo(static_cast<int32_t>(m_taskId), "OriginStatusCode",
                                              static_cast<uint64_t>(status), 0);
    if (status == 200 || status == 206) {
      m_originRecord->state = 2;
      m_originRecord->heads.push_back(head->to_string());
    } else if (status >= 400) {
      m_curState = RES_STATE_4XX_5XX;
      m_originRecord->heads.push_back(head->to_string());
    } else if (error == HTTP_ERR_REDIRECT_PERMANENT || error == HTTP_ERR_REDIRECT_TEMPORARY) {
      m_originRecord->heads.push_back(head->to_string());
    } else if (m_oddResponseBudget != 0) {
      --m_oddResponseBudget;
    } else if (m_originRecord->state == 0) {
      m_curState = RES_STATE_OTHER_ERROR;
      m_originRecord->heads.push_back(head->to_string());
    } else {
      --m_oddResponseBudget;
    }
  }
  return r;
}

void HttpResource::ReportOriginResourceServerIpAddress(const WYR_IPADDR& address) {
  if (m_comeFrom != RCF_ORIGIN || m_serverAddressReported) return;
  m_serverAddressReported = true;
  m_reportedServerAddress = address;
  AddStatText("OriginResourceServerIpAddress", IpAddrToString(address));
}

void HttpResource::ReportOriginResourceConnectFailCount(const WYR_IPADDR& address) {
  if (m_comeFrom == RCF_ORIGIN && m_serverAddressReported && address == m_reportedServerAddress)
    AddStat("OriginResourceConnectFailCount", 1);
}
void HttpResource::ReportOriginResourceConnectSuccessCount(const WYR_IPADDR& address) {
  if (m_comeFrom == RCF_ORIGIN && m_serverAddressReported && address == m_reportedServerAddress)
    AddStat("OriginResourceConnectSuccessCount", 1);
}
void HttpResource::ReportOriginResourceConnectTotalCount(const WYR_IPADDR& address) {
  if (m_comeFrom == RCF_ORIGIN && m_serverAddressReported && address == m_reportedServerAddress)
    AddStat("OriginResourceConnectTotalCount", 1);
}

bool HttpResource::AbandonResourceExpectOrigin() {
  if (m_comeFrom != RCF_ORIGIN) return false;
  if (m_resourceEvents != nullptr) m_resourceEvents->AbandonResourceExpectOrigin();
  return true;
}

void HttpResource::ResetFilesizeByCompress(uint64_t size) {
  // A decoded body announces no size: the decoded length reaches the task with the
  // end of the response (OnAllDataRecved), in order with the data. Only a size
  // announced before is corrected here, at once.
  if (!m_sizeKnown) return;
  m_fileSize = size;  // the decoded body is the file
  if (m_resourceEvents != nullptr) m_resourceEvents->ResetFilesizeByCompress(size);
}

bool HttpResource::NotifyGzipCompress() { return false; }

void HttpResource::GetRequestUri(Uri& out) { out = m_redirectUri.port != 0 ? m_redirectUri : m_currentUri; }
void HttpResource::GetRedirectUri(Uri& out) { out = m_redirectUri; }
void HttpResource::GetRefUrl(Uri& out) { out = m_refUri; }
void HttpResource::SetRefUrl(const Uri& uri) {
  m_refUri = uri;
  m_firstRefUri = uri;
}
void HttpResource::GetUnused(std::string& out) { out.clear(); }
void HttpResource::GetUserAgent(std::string& out) { out = m_userAgent; }
void HttpResource::SetUserAgent(const std::string& agent) { m_userAgent = agent; }
void HttpResource::GetHeaders(std::vector<KeyValue>& out) { out = m_headers; }
void HttpResource::SetHeaders(const std::vector<KeyValue>& headers) { m_headers = headers; }

void HttpResource::SetCookie(const std::string& text) {
  if (!text.empty()) m_cookies.AddRequestCookies(m_firstUri, text);
}

void HttpResource::SetCookie(const HttpCookie& cookie) {
  Uri uri;
  GetRequestUri(uri);
  m_cookies.Insert(uri, cookie, g_cookieClock());
}

void HttpResource::OnGetCookies(const std::vector<HttpCookie>& cookies) {
  for (const HttpCookie& c : cookies) SetCookie(c);
}

void HttpResource::GetCookie(const Uri&, std::string& out) {
  Uri uri;
  GetRequestUri(uri);
  out = m_cookies.GetCookieHeader(uri, g_cookieClock());
}

void HttpResource::InitPathEncode(const std::string& fullPath) {
  m_encodePaths.push_back(fullPath);
  std::string decoded = url::UrlDecode(fullPath);
  if (decoded == fullPath) return;
  // Only a decoded form that gives another request-target is worth a second request;
  // one that cannot go on the wire (a decoded CR, LF or NUL) is never tried.
  std::string first, second;
  bool firstOk = Uri::BuildRequestTarget(fullPath, first);
  if (!Uri::BuildRequestTarget(decoded, second)) return;
  if (firstOk && first == second) return;
  m_encodePaths.push_back(decoded);
}

void HttpResource::ClearPathEncode() {
  m_encodePaths.clear();
  m_encodeIndex = 0;
}

bool HttpResource::HasEncodePathToTry() { return static_cast<size_t>(m_encodeIndex) < m_encodePaths.size(); }

void HttpResource::GetCurrentEncodePath(std::string& path, int16_t& index) {
  if (m_encodeIndex < 0 || static_cast<size_t>(m_encodeIndex) >= m_encodePaths.size()) m_encodeIndex = 0;
  index = m_encodeIndex;
  path = m_encodePaths.empty() ? std::string("/") : m_encodePaths[static_cast<size_t>(m_encodeIndex)];
}

void HttpResource::NotifyEncodeOk(int16_t) {}

void HttpResource::NotifyEncodeFail(int16_t index, int32_t) {
  if (index >= m_encodeIndex) m_encodeIndex = static_cast<int16_t>(index + 1);
}
