// HttpRequestMessage: one HTTP/1.1 request (request line, ordered headers, body) and
// its wire text. The data pipes' streams build their GET heads with it and the hub
// transports their POSTs. Header keys compare byte for byte; a key occurs once when
// headers only come in through InsertOneHeader.
//
// Nothing that goes on the wire may end or split a line: ToString refuses a method,
// request-target, version, key or value holding CR, LF or NUL (such text can come from
// a URL, a redirect or a caller's extra headers), so a refused request is never sent.
// Plain value of the thread that builds it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/http_sources/http/RequestBody.h"
#include "runtime/types/KeyValue.h"

class HttpRequestMessage {
 public:
  HttpRequestMessage() = default;
  virtual ~HttpRequestMessage();
  HttpRequestMessage(const HttpRequestMessage&) = delete;
  HttpRequestMessage& operator=(const HttpRequestMessage&) = delete;

  // Stores the three parts; the method is upper-cased.
  void SetRequestLine(const std::string& method, const std::string& uri, const std::string& version);
  // Empty key: nothing. Empty value: removes that key. Otherwise replaces the value of
  // the header with exactly that key in place, or appends the header.
  void InsertOneHeader(const KeyValue& header);
  // Removes the first header with that key; the value is ignored.
  void RemoveOneHeader(const KeyValue& header);
  void InsertHeaders(const std::vector<KeyValue>& headers);
  // out is cleared, then gets the value of the first header with exactly that key.
  void GetMessageHeader(const std::string& key, std::string& out) const;
  // Appends a copy of every header, in order.
  void GetAllHeaders(std::vector<KeyValue>& out) const;
  void SetRequestBody(uint32_t length, const char* bytes) { m_body.SetContent(length, bytes); }
  void ClearRequestBody() { m_body.Clear(); }
  // A header keyed exactly "content-length" gets the body length; otherwise a body of
  // at least one byte adds "Content-Length".
  void FixRequestContentLength();
  // Replaces out with the wire text: request line, headers, empty line, body. Returns
  // false (out cleared) when a part holds CR, LF or NUL, or a key holds ':'.
  bool ToString(std::string& out);
  // True when text holds no CR, LF or NUL: it can go into one header line.
  static bool IsSafeHeaderText(const std::string& text);

  const std::string& method() const { return m_method; }
  const std::string& uri() const { return m_uri; }
  const std::string& version() const { return m_version; }
  const RequestBody& body() const { return m_body; }

 private:
  std::string m_method;
  std::string m_uri;
  std::string m_version;
  std::vector<KeyValue> m_headers;
  RequestBody m_body;
};
