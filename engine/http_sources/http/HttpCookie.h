// HttpCookie: one cookie of an HTTP source, and the parser of a Set-Cookie value.
//
// Cookies come from two places: the cookie text a task carries for its origin URL and
// the "Set-Cookie" headers of responses. The parser only records what a value says;
// whether a server may set a cookie, when it expires and which requests carry it is
// decided by CookieJar against the request URL. Plain value, download thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/types/KeyValue.h"

class HttpCookie {
 public:
  std::string name;
  std::string value;
  // Empty: any host (a cookie the task supplied). From a "Domain" attribute it is
  // stored lower-cased with a leading ".".
  std::string domain;
  std::string path;  // from a "Path" attribute; empty otherwise
  bool secure = false;
  bool httponly = false;
  // A cookie made with a domain belongs to that domain and its sub-domains. A parsed
  // Set-Cookie value without a "Domain" attribute makes it host-only: it then belongs
  // to the host that set it alone (CookieJar puts that host in domain).
  bool host_only = false;
  // "Max-Age" in seconds when the value had one (0 or less: delete at once).
  bool has_max_age = false;
  int64_t max_age = 0;
  // "Expires" as seconds since the epoch when the value had a readable date.
  bool has_expires = false;
  int64_t expires = 0;
  // Every other attribute, keys and values trimmed, in order; a repeated key replaces.
  std::vector<KeyValue> attributes;

  HttpCookie(const std::string& domain, const std::string& name);
  HttpCookie(const std::string& domain, const std::string& name, const std::string& value);

  void InserAttr(const std::string& key, const std::string& value);

  // Fills cookie from one Set-Cookie value; fields the text does not mention keep
  // what they held, except host_only, which the value decides (set unless it has a
  // "Domain" attribute). False only for an empty text. Attribute names are matched without
  // regard to case and with the blanks of the usual "; " separator removed.
  static bool ConvertStringToCookie(const std::string& text, HttpCookie& cookie);
  // Splits at the first "=" (no "=": all of it is the name). No trimming.
  static void ParseCookieNameAndValue(const std::string& text, std::string& name, std::string& value);
  // Reads an RFC 6265 cookie date ("Thu, 01 Jan 2037 00:00:00 GMT" and its older
  // variants) into seconds since the epoch; false when it is no date.
  static bool ParseCookieDate(const std::string& text, int64_t& seconds);

  // True when the cookie may go to host: any host for an empty domain; for a host-only
  // cookie only that host; otherwise the domain itself (with or without its leading
  // ".") and its sub-domains. Case is ignored; an address literal never matches a
  // parent domain.
  bool DomainMatch(const std::string& host) const;
};
