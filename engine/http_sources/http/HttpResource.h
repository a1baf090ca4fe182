// HttpResource: one HTTP or HTTPS server URL as a download source of a task (the
// task's own URL, a mirror, an offline-download server, an anti-hijack server).
//
// It makes the HTTP pipes and is their counterpart for everything that outlives one
// connection: the current URL after redirects, referer, user agent, extra headers and
// cookies, the alternative encodings of the URL path, what the server said about
// ranges, the file size and its validators (Last-Modified, strong ETag), whether it
// has proved itself, and the origin's statistics. Pipes call it synchronously; what is
// addressed to the dispatcher or the data sink is posted on the pipe (OnHttpGetHeader,
// OnFirstPipeGetResInfo, the pipe events and the data), except OnOriginPipeConnState,
// AbandonResourceExpectOrigin and ResetFilesizeByCompress, which are called at once.
// Owned by the task's resource manager; download thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/http_sources/http/CookieJar.h"
#include "engine/http_sources/http/HttpCookie.h"
#include "engine/http_sources/http/HttpResponseHeader.h"
#include "engine/http_sources/model/IResource.h"
#include "engine/http_sources/model/IResourceEvents.h"
#include "runtime/platform/RefBase.h"
#include "runtime/types/KeyValue.h"
#include "runtime/types/Uri.h"
#include "runtime/net/wyr_socket.h"

class HttpDataPipe;
class ResourceDnsAdapter;

class HttpResource : public IResource {
 public:
  HttpResource(IDataMemoryManager* dataMemoryManager, IDataManagerWriteData* dataWrite, const Uri& uri,
               IResourceEvents* events);
  // Destroys the DNS adapter (its lookup and timer go with it). The pipes are gone by
  // then: the resource manager destroys resources after their pipes.
  ~HttpResource() override;

  // IResource.
  std::string GetResourceId() override;
  int32_t GetResourceType() override;
  bool GetResTargetSize(uint64_t& size) override;
  bool IsSupportRange() override;
  bool GetCanDownloadRanges(RangeQueue& out) override;
  uint32_t GetAvgConnectTime() override;
  void GetTransferInfo(uint64_t* received, uint64_t* other) override;
  bool IsStatble() override;
  int32_t SubCreateDataPipe(IDataPipe** out, DataPipeContext context) override;
  int32_t SubDeleteDataPipe(IDataPipe* pipe) override;

  // The current value of the speed counter (not stored).
  virtual uint64_t GetCurrentSpeed();
  // Pipe callbacks, in the order of a normal download.
  virtual void OnConnectSuccess(HttpDataPipe* pipe);
  virtual void OnConnectFailure(HttpDataPipe* pipe, int32_t code);
  // target is already resolved against the request URI. 0 accepted; 119222 a target
  // that is not http(s), has no host or is 0.0.0.0 (kept as the redirect URI, never
  // dialled); 119223 for a stable resource; 119217 past 20 redirects; -1 for a pipe
  // that is not live here.
  virtual int32_t OnRedirect(HttpDataPipe* pipe, const Uri& target);
  // Accumulates what one response taught about ranges; 119223 on a contradiction.
  virtual int32_t OnGetResourceSupportRangeStatus(RangeSupportStatus status);
  // Takes buffer (whatever happens) and hands it on as block r.
  virtual void OnRecvData(HttpDataPipe* pipe, char* buffer, range* r);
  // The response is complete; sizeFromEnd: its length was learnt only at its end
  // (chunked or close-delimited), so block.length is the file size.
  virtual void OnAllDataRecved(HttpDataPipe* pipe, const range& block, bool sizeFromEnd);
  virtual void OnError(HttpDataPipe* pipe, int32_t code);
  virtual void OnResourceNotExist(HttpDataPipe* pipe);
  virtual void OnGetCookies(const std::vector<HttpCookie>& cookies);
  // Every response head. size: what it announces as the file size, -1 for none. 0 or
  // 119214 (text page) or 119223 (size or validators disagree with earlier answers).
  virtual int32_t OnRecvHttpHeader(HttpDataPipe* pipe, int32_t status, int32_t error, int64_t size,
                                   RCPtr<HttpResponseHeader> head);
  virtual void OnDnsParseError();
  virtual void OnConnectTimeMs(uint64_t ms);
  virtual void ReportOriginResourceServerIpAddress(const WYR_IPADDR& address);
  virtual void ReportOriginResourceConnectFailCount(const WYR_IPADDR& address);
  virtual void ReportOriginResourceConnectSuccessCount(const WYR_IPADDR& address);
  virtual void ReportOriginResourceConnectTotalCount(const WYR_IPADDR& address);
  // The origin asks the dispatcher to drop every other source (true); others false.
  virtual bool AbandonResourceExpectOrigin();
  // A body was decoded to size bytes; corrects a size known before (see the .cpp).
  virtual void ResetFilesizeByCompress(uint64_t size);
  // A kind that decodes compressed bodies itself (the torrent fetch) overrides it and
  // answers true; the pipe then hands such a body on as it comes.
  virtual bool NotifyGzipCompress();

  // Request side, read by the pipes' streams.
  virtual void GetRequestUri(Uri& out);
  virtual void GetRedirectUri(Uri& out);
  virtual void GetRefUrl(Uri& out);
  virtual void SetRefUrl(const Uri& uri);
  virtual void GetUnused(std::string& out);  // has no caller
  virtual void GetUserAgent(std::string& out);
  virtual void SetUserAgent(const std::string& agent);
  virtual void GetHeaders(std::vector<KeyValue>& out);
  virtual void SetHeaders(const std::vector<KeyValue>& headers);
  // The task's cookie text ("a=1; b=2") for the first URL.
  virtual void SetCookie(const std::string& text);
  // One cookie a response to the request URI set.
  virtual void SetCookie(const HttpCookie& cookie);
  // The Cookie header value for the current request URI ("" for none).
  virtual void GetCookie(const Uri& uri, std::string& out);
  virtual bool HasEncodePathToTry();
  // The path (path and query, as stored) of the encoding to use and its index.
  virtual void GetCurrentEncodePath(std::string& path, int16_t& index);
  virtual void NotifyEncodeOk(int16_t index);
  virtual void NotifyEncodeFail(int16_t index, int32_t code);

  // Rebuilds the path encodings from a URL's path and query: the stored text, then its
  // URL-decoded form when that gives another request-target.
  void InitPathEncode(const std::string& fullPath);
  void ClearPathEncode();
  const std::vector<std::string>& EncodePaths() const { return m_encodePaths; }

  // The validators kept from the first 200 or 206 (empty when it had none; a weak
  // ETag is not kept). The single-file task stores them to compare at resume.
  const std::string& LastModified() const { return m_lastModified; }
  const std::string& StrongETag() const { return m_strongETag; }
  bool HasValidators() const { return m_validatorsKept; }
  // The origin's file was replaced (OnOriginFileChanged was posted): the resource takes
  // the new file's validators and size and answers as for a first response from now
  // on. False when nothing is pending; else *sizeKnown and *size describe the new file.
  bool TakeChangedFile(bool* sizeKnown, uint64_t* size);

  ResourceDnsAdapter* GetDnsAdapter() const { return m_dnsAdapter; }
  IResourceEvents* GetResourceEvents() const { return m_resourceEvents; }
  // The seconds-since-epoch clock cookie expiry is judged by (wall clock unless a test
  // puts its own in place).
  static void SetCookieClock(int64_t (*clock)());

  Uri m_firstUri;        // never changes; its text is the resource id
  Uri m_currentUri;      // where requests go; replaced by an accepted redirect
  Uri m_redirectUri;     // the last redirect target received, accepted or not (null: port 0)
  Uri m_refUri;          // the referer sent; the previous URL after each accepted redirect
  Uri m_firstRefUri;     // the referer SetRefUrl gave
  IResourceEvents* m_resourceEvents;
  RangeSupportStatus m_rangeSupport = RSS_UNKNOWN;
  bool m_sizeKnown = false;
  uint64_t m_fileSize = 0;
  uint16_t m_redirectCount = 0;  // over the resource's life, counted before the target is judged
  int32_t m_dataState = 0;       // 0 nothing yet, 1 data received, 2 the file does not exist here
  ResourceDnsAdapter* m_dnsAdapter = nullptr;  // made with the first pipe
  uint64_t m_recvBytes = 0;
  bool m_stable = false;         // data arrived, or a head agreed with what is known
  std::string m_userAgent;
  std::vector<KeyValue> m_headers;  // extra request headers
  uint32_t m_connectCount = 0;
  uint64_t m_connectTimeTotal = 0;  // ms
  WYR_IPADDR m_reportedServerAddress;
  bool m_serverAddressReported = false;
  std::vector<std::string> m_encodePaths;
  int16_t m_encodeIndex = 0;
  CookieJar m_cookies;

 private:
  // The context of a live pipe, or null (then nothing is posted for it).
  const DataPipeContext* LivePipe(HttpDataPipe* pipe) const;
  void PostError(HttpDataPipe* pipe, int32_t code);
  // The validator rule: 0, or 119223 when head shows the file changed.
  int32_t CheckValidators(const HttpResponseHeader& head);
  void AddStat(const char* key, uint64_t value);
  void AddStatText(const char* key, const std::string& value);
  void AddStatAvg(const char* key, int64_t value);

  // Whether head (a 200 or 206 announcing size, -1 for none) shows a file other than
  // the one the kept validators and size describe.
  bool FileReplaced(const HttpResponseHeader& head, int64_t size) const;

  std::string m_lastModified;
  std::string m_strongETag;
  bool m_validatorsKept = false;
  // A replaced origin file, until the task takes it (TakeChangedFile).
  bool m_changePending = false;
  std::string m_changedLastModified, m_changedETag;
  int64_t m_changedSize = -1;
};
