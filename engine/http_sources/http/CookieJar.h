// CookieJar: the cookies of one HTTP source, kept and matched the way RFC 6265 asks.
//
// The HTTP resource owns one. It feeds it the cookie text the task carries for its
// origin URL and every Set-Cookie header of the responses it receives, and asks it,
// before each request, for the Cookie header of that request's URL. The jar decides
// what the parser leaves open: a cookie without a Domain attribute goes
// back to the host that set it alone; a Domain must cover the request host and be more
// than a bare top-level label or a common public suffix ("co.uk"); an address literal
// never shares cookies with a "parent"; Secure cookies are set and sent over https
// only; Path limits where a cookie goes; a cookie with the same name, domain and path
// replaces the old one; Max-Age 0 or an Expires in the past deletes it.
//
// Times are seconds since the epoch given by the caller (cookie expiry is a wall-clock
// date by definition), so tests need no clock. Download thread only; no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/http_sources/http/HttpCookie.h"
#include "runtime/types/Uri.h"

class CookieJar {
 public:
  // At most this many cookies are kept; the oldest goes first beyond it.
  static constexpr size_t kMaxCookies = 300;
  // A name plus value longer than this is not kept (RFC 6265 section 6.1's minimum).
  static constexpr size_t kMaxCookieBytes = 4096;

  // Stores a cookie that a response to requestUrl set (as HttpResponseHeader::CookieSet
  // or HttpCookie::ConvertStringToCookie gave it). True when it was stored or, for a
  // delete, when the matching cookie went; false when it was refused.
  bool Insert(const Uri& requestUrl, HttpCookie cookie, int64_t nowSeconds);
  // Parses one Set-Cookie value and stores it.
  bool SetCookie(const Uri& requestUrl, const std::string& setCookieValue, int64_t nowSeconds);
  // The task's cookie text ("a=1; b=2") for its origin: one session cookie per
  // piece, for the origin's host and every path.
  void AddRequestCookies(const Uri& origin, const std::string& cookieText);
  // The value of the Cookie header for a request to url ("" when none applies):
  // longer paths first, then older cookies first. Expired cookies are dropped.
  std::string GetCookieHeader(const Uri& url, int64_t nowSeconds);

  size_t size() const { return m_cookies.size(); }
  const std::vector<HttpCookie>& cookies() const { return m_cookies; }
  void Clear() { m_cookies.clear(); }

 private:
  struct Stored {
    int64_t expiry;   // 0: until the task ends
    uint64_t order;   // creation order
  };
  void Erase(size_t index);

  std::vector<HttpCookie> m_cookies;  // domain lower-cased without its leading "."
  std::vector<Stored> m_meta;         // parallel to m_cookies
  uint64_t m_nextOrder = 0;
};
