// The results an HTTP, HTTPS, FTP or FTPS source can end a pipe with that decide
// whether to go on with that source, in one table for both protocols: when each is
// final. (What each means to a user is in runtime/platform/wyr_code_text.h.)
//
// A result missing here is worth another try on the same source (a time-out, a server
// error, a reset after data came), within the dispatcher's no-pipe and no-data
// time-outs.
#pragma once

#include <cstdint>

enum class SourceResultKind : uint8_t {
  // The source will not serve this task however often it is asked (its certificate is
  // not trusted or names another host, the server refused the login): it is dropped
  // at once, and the task fails with the code once no other source can deliver.
  kFinalForSource,
  // The source may come back, but only a source a hub names could deliver meanwhile:
  // final, and the task fails with the code, once no other source is left and no hub
  // can add one (none configured, or every query failed). A source that delivered
  // bytes before the failure gets one more try first.
  kFinalWithoutHubs,
};

struct SourceResultRow {
  int32_t code;
  SourceResultKind kind;
};

inline constexpr SourceResultRow kSourceResults[] = {
    {111180, SourceResultKind::kFinalForSource},    // TLS: the certificate chain is not trusted
    {111181, SourceResultKind::kFinalForSource},    // TLS: the certificate names another host
    {530, SourceResultKind::kFinalForSource},       // FTP: the login was refused
    {111182, SourceResultKind::kFinalWithoutHubs},  // nothing listens on the port
    {119203, SourceResultKind::kFinalWithoutHubs},  // the host name does not resolve
    {111077, SourceResultKind::kFinalWithoutHubs},  // the lookup gave no usable address
    {199200, SourceResultKind::kFinalWithoutHubs},  // a response head that does not end
    {119213, SourceResultKind::kFinalWithoutHubs},  // chunked coding: data not followed by a line end
    {119215, SourceResultKind::kFinalWithoutHubs},  // chunked coding: an empty size line
    {119216, SourceResultKind::kFinalWithoutHubs},  // chunked coding: a line too long
    {119242, SourceResultKind::kFinalWithoutHubs},  // a content coding that cannot be decoded
    {119243, SourceResultKind::kFinalWithoutHubs},  // a Content-Length that is not a number
    {111175, SourceResultKind::kFinalWithoutHubs},  // the server closed before the body ended
    {119208, SourceResultKind::kFinalWithoutHubs},  // a receive gave nothing (FTP: a reply that is none)
    {119221, SourceResultKind::kFinalWithoutHubs},  // a proxy wants a login
};

// The row of code, or null when the code is not final for a source.
inline const SourceResultRow* FindSourceResult(int32_t code) {
  for (const SourceResultRow& row : kSourceResults)
    if (row.code == code)
      return &row;
  return nullptr;
}
