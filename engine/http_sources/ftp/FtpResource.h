// FtpResource: one "ftp://" or "ftps://" URL of a task (its own URL or a mirror) as a
// download source. It hands its pipes what the dialogue needs (user, password, the
// forms of the path, the host), learns the file size from the first pipe that reports
// it, and turns every pipe callback addressed to the dispatcher or the data sink into
// an event posted on the pipe. Owned by the task's resource manager; download thread.
//
// The URL's user name and password serve the login only: the resource id, which
// reaches statistics and hub reports, is the URL without them.
#pragma once

#include <cstdint>
#include <string>

#include "engine/http_sources/ftp/IFtpDataPipeEventListener.h"
#include "engine/http_sources/ftp/IFtpResourceInfo.h"
#include "engine/http_sources/model/IResource.h"
#include "engine/http_sources/model/IResourceEvents.h"

class ResourceDnsAdapter;

class FtpResource : public IResource, public IFtpResourceInfo, public IFtpDataPipeEventListener {
 public:
  // The login of a URL without user and password takes this password ("ftp" /
  // "anonymous_password" in the settings).
  static constexpr const char* kDefaultAnonymousPassword = "anonymous@example.com";

  FtpResource(IDataMemoryManager* memory, IDataManagerWriteData* dataWrite, const Uri& uri, IResourceEvents* events);
  ~FtpResource() override;

  // The resource builder's maker for "ftp://" and "ftps://": null when the URL cannot
  // be fetched safely (a user name or password holding CR, LF or NUL, or no path form
  // left that could go into a command).
  static IResource* Create(IDataMemoryManager* memory, IDataManagerWriteData* dataWrite, const Uri& uri,
                           IResourceEvents* events);

  // IResource.
  std::string GetResourceId() override;
  int32_t GetResourceType() override;
  bool GetResTargetSize(uint64_t& size) override;
  bool IsSupportRange() override { return true; }
  bool GetCanDownloadRanges(RangeQueue& out) override;
  uint32_t GetAvgConnectTime() override;
  void GetTransferInfo(uint64_t* received, uint64_t* other) override;
  bool IsStatble() override { return m_stable != 0; }
  int32_t SubCreateDataPipe(IDataPipe** out, DataPipeContext context) override;
  int32_t SubDeleteDataPipe(IDataPipe* pipe) override;

  // IFtpDataPipeEventListener.
  void OnConnectSuccess(FtpDataPipe* pipe) override;
  void OnReady(FtpDataPipe* pipe) override;
  void OnConnectFailure(FtpDataPipe* pipe, int32_t code) override;
  int32_t OnPipeGetFileSize(FtpDataPipe* pipe, uint64_t size) override;
  void OnRecvData(FtpDataPipe* pipe, char* buffer, const range& block) override;
  void OnAllDataRecved(FtpDataPipe* pipe, const range& block, bool whole) override;
  void OnError(FtpDataPipe* pipe, int32_t code) override;
  void OnResourceNotExist(FtpDataPipe* pipe) override;
  void OnGetUserName(std::string& name) override;
  void OnGetPassWord(std::string& password) override;
  void OnDnsParseError() override;
  void OnConnectTimeMs(uint64_t ms) override;

  // IFtpResourceInfo.
  Uri GetResourceUri() override { return m_uri; }

  IResourceEvents* m_resourceEvents;
  uint64_t m_fileSize = 0;
  bool m_sizeKnown = false;
  int32_t m_dataState = 0;  // 0 nothing yet, 1 data arrived, 2 the file does not exist here
  uint64_t m_recvBytes = 0;
  int32_t m_stable = 0;
  uint32_t m_connectCount = 0;
  uint64_t m_connectTimeTotal = 0;  // ms
  ResourceDnsAdapter* m_dnsAdapter = nullptr;  // made with the first pipe

 private:
  // The forms of the URL's path that may go into SIZE and RETR.
  void InitPathEncode();
  const DataPipeContext* LivePipe(FtpDataPipe* pipe) const;
  // The size is known from here; the first-response event and the origin's record.
  void LearnSize(FtpDataPipe* pipe, uint64_t size);
};
