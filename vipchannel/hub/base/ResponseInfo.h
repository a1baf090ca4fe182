// ResponseInfo: the base of the member hub clients' reply records. The creator makes
// the record, hands it to its client, which fills it, and sets the done flag when the
// client's finish arrives; while the flag is 0 the request is still running.
//
// HubDecodeContext is what a reply decoder needs of its client: the re-query of a busy
// reply and the per-request statistics. The decoders are plain functions over the
// decrypted reply, so they run the same in the clients, the tests and the fuzz target.
#pragma once

#include <cstdint>
#include <string>

class ResponseInfo {
 public:
  ResponseInfo() = default;
  virtual ~ResponseInfo() = default;
  ResponseInfo(const ResponseInfo&) = delete;
  ResponseInfo& operator=(const ResponseInfo&) = delete;

  // Puts the record back to its state before the request (the offline task query's).
  virtual void ReSet() {}
  virtual uint32_t GetErrorCode() = 0;
  // Frees the record's owned parts.
  virtual void DestoryResponseInfo() {}

  uint8_t m_done = 0;
};

// How a decoded reply ends its request.
enum class HubDecodeOutcome {
  kFinished,         // post the finish
  kFinishedRelease,  // post the finish and release the HTTP client
  kRequeried,        // a busy reply started a new query: post nothing
};

class HubDecodeContext {
 public:
  virtual ~HubDecodeContext() = default;
  // A busy reply: true when a new query started.
  virtual bool RetryQuery() { return false; }
  // A figure of the request's statistics event.
  virtual void AddStat(const std::string& name, uint64_t value) {
    (void)name;
    (void)value;
  }
  virtual void AddStat(const std::string& name, const std::string& text) {
    (void)name;
    (void)text;
  }
};

// The statistics key of the decoders' failure codes.
inline constexpr char kStatResourceErrCode[] = "ResourceErrCode";
