#include "engine/http_sources/ftp/FtpResource.h"

#include "engine/http_sources/ftp/FtpDataPipe.h"
#include "engine/http_sources/ftp/FtpResourceEvents.h"
#include "engine/http_sources/http/ResourceDnsAdapter.h"
#include "engine/http_sources/model/DataPipeTypes.h"
#include "engine/http_sources/model/http_errno.h"
#include "runtime/identity/Setting.h"
#include "runtime/threads/IDataMemoryFree.h"
#include "runtime/types/url.h"
#include "runtime/types/wyr_util.h"

namespace {

// A text that could end or split a command line.
bool HasLineBreak(const std::string& text) { return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

}  // namespace

// ---- IFtpResourceInfo ----

bool IFtpResourceInfo::HasEncodePathToTry() {
  return m_encodeIndex >= 0 && static_cast<size_t>(m_encodeIndex) < m_encodePaths.size();
}

void IFtpResourceInfo::GetCurrentEncodePath(std::string& path, int16_t& index) {
  if (m_encodePaths.empty()) {
    path.clear();
    index = 0;
    return;
  }
  if (HasEncodePathToTry()) {
    path = m_encodePaths[static_cast<size_t>(m_encodeIndex)];
    index = m_encodeIndex;
    return;
  }
  path = m_encodePaths.back();
  index = static_cast<int16_t>(m_encodePaths.size() - 1);
}

void IFtpResourceInfo::NotifyEncodeOk(int16_t) {}

void IFtpResourceInfo::NotifyEncodeFail(int16_t index, int32_t) {
  if (index == m_encodeIndex)
    m_encodeIndex = static_cast<int16_t>(index + 1);
}

// ---- FtpResource ----

FtpResource::FtpResource(IDataMemoryManager* memory, IDataManagerWriteData* dataWrite, const Uri& uri,
                         IResourceEvents* events)
    : IResource(memory, dataWrite), m_resourceEvents(events) {
  m_uri = uri;
  InitPathEncode();
}

FtpResource::~FtpResource() {
  delete m_dnsAdapter;
  m_dnsAdapter = nullptr;
}

IResource* FtpResource::Create(IDataMemoryManager* memory, IDataManagerWriteData* dataWrite, const Uri& uri,
                               IResourceEvents* events) {
  if (HasLineBreak(url::UrlDecode(uri.user)) || HasLineBreak(url::UrlDecode(uri.password)))
    return nullptr;
  auto* resource = new FtpResource(memory, dataWrite, uri, events);
  if (resource->m_encodePaths.empty()) {
    delete resource;
    return nullptr;
  }
  return resource;
}

void FtpResource::InitPathEncode() {
  m_encodePaths.clear();
  m_encodeIndex = 0;
  // The path names the file from the login directory (RFC 1738): one slash goes, so
  // "/f.bin" is "f.bin" there and "/%2Fpub/f.bin" the absolute "/pub/f.bin".
  std::string written = m_uri.full_path;
  if (!written.empty() && written.front() == '/')
    written.erase(0, 1);
  if (written.empty())
    return;
  std::string decoded = url::UrlDecode(written);
  if (!HasLineBreak(decoded))
    m_encodePaths.push_back(decoded);
  if (written != decoded && !HasLineBreak(written))
    m_encodePaths.push_back(written);
}

std::string FtpResource::GetResourceId() { return url::RemoveUserInfo(m_uri.to_string()); }

int32_t FtpResource::GetResourceType() { return RESOURCE_TYPE_FTP; }

bool FtpResource::GetResTargetSize(uint64_t& size) {
  size = m_fileSize;
  return m_sizeKnown;
}

bool FtpResource::GetCanDownloadRanges(RangeQueue& out) {
  out += range(0, range::nlength);
  return true;
}

uint32_t FtpResource::GetAvgConnectTime() {
  return m_connectCount == 0 ? 0 : static_cast<uint32_t>(m_connectTimeTotal / m_connectCount);
}

void FtpResource::GetTransferInfo(uint64_t* received, uint64_t* other) {
  if (received != nullptr)
    *received = m_recvBytes;
  if (other != nullptr)
    *other = 0;
}

int32_t FtpResource::SubCreateDataPipe(IDataPipe** out, DataPipeContext context) {
  if (out == nullptr || m_dataState == 2)
    return -1;
  if (m_dnsAdapter == nullptr)
    m_dnsAdapter = new ResourceDnsAdapter(m_uri.host, m_comeFrom == RCF_ORIGIN);
  bool tls = m_uri.schema_type() == SCHEMA_FTPS;
  auto* pipe = new FtpDataPipe(this, this, context.dataMemoryManager, context.dataMemoryFree, context.dataWrite,
                               m_dnsAdapter, tls);
  pipe->m_taskId = m_taskId;
  pipe->m_socketValue = m_socketValue;
  pipe->SetResourceId(GetResourceId());
  *out = pipe;
  pipe->PostWyrAsynEvent(new FtpResourceOnCreatePipe(context.pipeEvents, pipe));
  return 0;
}

int32_t FtpResource::SubDeleteDataPipe(IDataPipe* pipe) {
  if (pipe == nullptr)
    return -1;
  delete static_cast<FtpDataPipe*>(pipe);
  return 0;
}

const DataPipeContext* FtpResource::LivePipe(FtpDataPipe* pipe) const {
  return FindPipeContext(static_cast<IDataPipe*>(pipe));
}

void FtpResource::OnConnectSuccess(FtpDataPipe* pipe) {
  if (m_dnsAdapter != nullptr)
    m_dnsAdapter->NotifyIpAddressValid(pipe->m_peerAddress, true);
  if (m_comeFrom == RCF_ORIGIN && m_resourceEvents != nullptr)
    m_resourceEvents->OnOriginPipeConnState(true);
}

void FtpResource::OnConnectFailure(FtpDataPipe* pipe, int32_t code) {
  if (m_dnsAdapter != nullptr)
    m_dnsAdapter->NotifyIpAddressValid(pipe->m_peerAddress, false);
  if (m_comeFrom == RCF_ORIGIN && m_resourceEvents != nullptr)
    m_resourceEvents->OnOriginPipeConnState(false);
  m_failFlags |= RES_FAIL_CONNECT;
  OnConnectFailureDetails(code);
}

void FtpResource::OnConnectTimeMs(uint64_t ms) {
  m_connectTimeTotal += ms;
  m_connectCount += 1;
}

void FtpResource::OnReady(FtpDataPipe* pipe) {
  if (const DataPipeContext* c = LivePipe(pipe))
    pipe->PostWyrAsynEvent(new FtpResourceOnPipeOpen(c->pipeEvents, pipe));
}

void FtpResource::LearnSize(FtpDataPipe* pipe, uint64_t size) {
  m_fileSize = size;
  m_sizeKnown = true;
  pipe->PostWyrAsynEvent(new FtpResourceOnFirstPipeResponse(m_resourceEvents, this, true, false, size));
  if (m_comeFrom == RCF_ORIGIN && m_originRecord != nullptr && m_originRecord->state == 0) {
    m_originRecord->state = 2;
    std::string head;
    make_http_respone(head, size);
    m_originRecord->heads.push_back(head);
  }
}

int32_t FtpResource::OnPipeGetFileSize(FtpDataPipe* pipe, uint64_t size) {
  if (m_sizeKnown)
    return size == m_fileSize ? 0 : HTTP_ERR_INCONSISTENT;
  LearnSize(pipe, size);
  return 0;
}

void FtpResource::OnRecvData(FtpDataPipe* pipe, char* buffer, const range& block) {
  if (LivePipe(pipe) == nullptr) {
    // PostRecvData gives the buffer back for a pipe that is no longer live.
    PostRecvData(pipe, buffer, block.pos, static_cast<uint32_t>(block.length));
    return;
  }
  m_dataState = 1;
  m_stable = 1;
  m_recvBytes += block.length;
  PostRecvData(pipe, buffer, block.pos, static_cast<uint32_t>(block.length));
}

void FtpResource::OnAllDataRecved(FtpDataPipe* pipe, const range& block, bool whole) {
  if (!m_sizeKnown && whole)
    LearnSize(pipe, block.length);
  if (const DataPipeContext* c = LivePipe(pipe))
    pipe->PostWyrAsynEvent(new FtpResourceOnAllDataRecved(c->pipeEvents, pipe, block));
}

void FtpResource::OnError(FtpDataPipe* pipe, int32_t code) {
  const DataPipeContext* c = LivePipe(pipe);
  if (c == nullptr)
    return;
  m_errorCount += 1;
  pipe->PostWyrAsynEvent(new FtpResourceOnErrorEvent(c->pipeEvents, pipe, code));
  if (m_comeFrom == RCF_ORIGIN && m_resourceEvents != nullptr)
    m_resourceEvents->OnOriginPipeConnState(false);
}

void FtpResource::OnResourceNotExist(FtpDataPipe* pipe) {
  const DataPipeContext* c = LivePipe(pipe);
  if (c == nullptr)
    return;
  m_dataState = 2;
  pipe->PostWyrAsynEvent(new FtpResourceFileNotExist(c->pipeEvents, pipe));
  m_curState = RES_STATE_OTHER_ERROR;
}

void FtpResource::OnGetUserName(std::string& name) {
  name = url::UrlDecode(m_uri.user);
  if (name.empty())
    name = "anonymous";
}

void FtpResource::OnGetPassWord(std::string& password) {
  if (m_uri.user.empty() && m_uri.password.empty()) {
    password = kDefaultAnonymousPassword;
    if (Setting* s = Setting::GetInstance())
      s->GetString("ftp", "anonymous_password", password, kDefaultAnonymousPassword);
    // A setting is outside input too: it never gets to split the command.
    if (HasLineBreak(password))
      password = kDefaultAnonymousPassword;
    return;
  }
  password = url::UrlDecode(m_uri.password);
}

void FtpResource::OnDnsParseError() {
  m_curState = RES_STATE_DNS_ERROR;
  m_failFlags |= RES_FAIL_CONNECT;
}
