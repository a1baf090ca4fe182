#include "engine/http_sources/http/CookieJar.h"

#include <algorithm>
#include <cstring>

#include "engine/http_sources/http/http_text.h"
#include "runtime/platform/StringHelper.h"

namespace {

// Second-level labels under which country registries hand out names ("co.uk",
// "com.cn"). Without the public suffix list this keeps the common shared suffixes
// from receiving cookies; a site's own two-label domain ("example.de") is unaffected.
const char* const kSharedSecondLevel[] = {"co", "com", "net", "org", "gov", "edu", "ac",
                                          "or", "ne", "go", "mil", "gob", "nic", "ltd", "plc"};

bool is_shared_suffix(const std::string& d) {
  size_t dot = d.find('.');
  if (dot == std::string::npos) return true;  // a bare top-level label
  if (d.find('.', dot + 1) != std::string::npos) return false;
  std::string second = d.substr(0, dot);
  std::string top = d.substr(dot + 1);
  if (top.size() != 2) return false;  // country-code tops only
  for (const char* s : kSharedSecondLevel)
    if (second == s) return true;
  return false;
}

// The path a request asks for: full_path without query; "/" when it is not absolute.
std::string request_path(const Uri& u) {
  std::string p = u.full_path.substr(0, u.full_path.find_first_of("?#"));
  if (p.empty() || p[0] != '/') return "/";
  return p;
}

// RFC 6265 section 5.1.4: the directory of the request path.
std::string default_path(const Uri& u) {
  std::string p = request_path(u);
  size_t last = p.rfind('/');
  if (last == 0 || last == std::string::npos) return "/";
  return p.substr(0, last);
}

bool path_match(const std::string& requestPath, const std::string& cookiePath) {
  if (requestPath == cookiePath) return true;
  if (requestPath.compare(0, cookiePath.size(), cookiePath) != 0) return false;
  return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

bool is_secure_scheme(const Uri& u) { return u.schema_type() == SCHEMA_HTTPS; }

}  // namespace

void CookieJar::Erase(size_t i) {
  m_cookies.erase(m_cookies.begin() + static_cast<std::ptrdiff_t>(i));
  m_meta.erase(m_meta.begin() + static_cast<std::ptrdiff_t>(i));
}

bool CookieJar::Insert(const Uri& requestUrl, HttpCookie cookie, int64_t now) {
  std::string host = StringHelper::Lower(requestUrl.host);
  if (host.empty()) return false;
  if (cookie.name.empty() && cookie.value.empty()) return false;  // nothing to send back
  if (cookie.name.size() + cookie.value.size() > kMaxCookieBytes) return false;
  // The pair goes back into a request head verbatim: nothing may end or split a line.
  for (const std::string* s : {&cookie.name, &cookie.value})
    if (s->find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return false;

  if (!cookie.host_only) {
    std::string d = StringHelper::Lower(cookie.domain);
    if (!d.empty() && d[0] == '.') d.erase(0, 1);
    if (d.empty() || http_host_is_address_literal(host) || is_shared_suffix(d)) {
      // Nobody shares cookies with an address or through a public suffix; naming the
      // host itself only keeps the cookie to that host (RFC 6265 section 5.3, step 5).
      if (d != host) return false;
      cookie.host_only = true;
    } else if (d == host || (host.size() > d.size() && host.compare(host.size() - d.size(), d.size(), d) == 0 &&
                             host[host.size() - d.size() - 1] == '.')) {
      cookie.domain = d;  // the domain and its sub-domains
    } else {
      return false;  // a domain the request host does not belong to
    }
  }
  if (cookie.host_only) cookie.domain = host;
  if (cookie.path.empty() || cookie.path[0] != '/') cookie.path = default_path(requestUrl);
  // A plain-http response must not plant or overwrite cookies the https site relies on.
  if (cookie.secure && !is_secure_scheme(requestUrl)) return false;

  int64_t expiry = 0;
  bool remove = false;
  if (cookie.has_max_age) {
    if (cookie.max_age <= 0)
      remove = true;
    else
      expiry = now + cookie.max_age;
  } else if (cookie.has_expires) {
    if (cookie.expires <= now)
      remove = true;
    else
      expiry = cookie.expires;
  }

  for (size_t i = 0; i < m_cookies.size(); ++i) {
    const HttpCookie& old = m_cookies[i];
    if (old.name == cookie.name && old.domain == cookie.domain && old.path == cookie.path) {
      if (remove) {
        Erase(i);
        return true;
      }
      uint64_t order = m_meta[i].order;  // a replacement keeps the creation time
      m_cookies[i] = std::move(cookie);
      m_meta[i] = Stored{expiry, order};
      return true;
    }
  }
  if (remove) return true;
  if (m_cookies.size() >= kMaxCookies) {
    size_t oldest = 0;
    for (size_t i = 1; i < m_meta.size(); ++i)
      if (m_meta[i].order < m_meta[oldest].order) oldest = i;
    Erase(oldest);
  }
  m_cookies.push_back(std::move(cookie));
  m_meta.push_back(Stored{expiry, m_nextOrder++});
  return true;
}

bool CookieJar::SetCookie(const Uri& requestUrl, const std::string& value, int64_t now) {
  HttpCookie cookie("", "");
  if (!HttpCookie::ConvertStringToCookie(value, cookie)) return false;
  return Insert(requestUrl, std::move(cookie), now);
}

void CookieJar::AddRequestCookies(const Uri& origin, const std::string& text) {
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t next = text.find(';', pos);
    if (next == std::string::npos) next = text.size();
    std::string piece = text.substr(pos, next - pos);
    pos = next + 1;
    HttpCookie cookie("", "");
    if (piece.find_first_not_of(" \t\r\n") == std::string::npos) continue;
    HttpCookie::ConvertStringToCookie(piece, cookie);
    cookie.path.assign(1, '/');  // (a plain "/" assignment trips a false GCC 12 -Wrestrict)
    Insert(origin, std::move(cookie), 0);
  }
}

std::string CookieJar::GetCookieHeader(const Uri& url, int64_t now) {
  std::string host = StringHelper::Lower(url.host);
  std::string path = request_path(url);
  bool secure = is_secure_scheme(url);
  std::vector<size_t> chosen;
  for (size_t i = 0; i < m_cookies.size();) {
    if (m_meta[i].expiry != 0 && m_meta[i].expiry <= now) {
      Erase(i);
      continue;
    }
    const HttpCookie& c = m_cookies[i];
    if (c.DomainMatch(host) && path_match(path, c.path) && (!c.secure || secure)) chosen.push_back(i);
    ++i;
  }
  std::stable_sort(chosen.begin(), chosen.end(), [&](size_t a, size_t b) {
    if (m_cookies[a].path.size() != m_cookies[b].path.size())
      return m_cookies[a].path.size() > m_cookies[b].path.size();
    return m_meta[a].order < m_meta[b].order;
  });
  std::string header;
  for (size_t i : chosen) {
    if (!header.empty()) header += "; ";
    if (!m_cookies[i].name.empty()) {
      header += m_cookies[i].name;
      header += '=';
    }
    header += m_cookies[i].value;
  }
  return header;
}
