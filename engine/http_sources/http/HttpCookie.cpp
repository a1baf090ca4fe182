#include "engine/http_sources/http/HttpCookie.h"

#include <cstring>

#include "engine/http_sources/http/http_text.h"
#include "runtime/platform/StringHelper.h"
#include "runtime/types/Uri.h"

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool is_delimiter(unsigned char c) {
  return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

// Leading digits of a token: at least min and at most max of them, then anything.
bool leading_digits(const std::string& t, size_t min, size_t max, int& value, size_t& used) {
  size_t n = 0;
  int v = 0;
  while (n < t.size() && n < max + 1 && t[n] >= '0' && t[n] <= '9') v = v * 10 + (t[n++] - '0');
  if (n < min || n > max) return false;
  value = v;
  used = n;
  return true;
}

}  // namespace

HttpCookie::HttpCookie(const std::string& d, const std::string& n) : name(n), domain(d) {}
HttpCookie::HttpCookie(const std::string& d, const std::string& n, const std::string& v)
    : name(n), value(v), domain(d) {}

void HttpCookie::InserAttr(const std::string& key, const std::string& v) { SetKeyValue(attributes, key, v); }

void HttpCookie::ParseCookieNameAndValue(const std::string& text, std::string& n, std::string& v) {
  size_t eq = text.find('=');
  if (eq == std::string::npos) {
    n = text;
    v.clear();
    return;
  }
  n = text.substr(0, eq);
  v = text.substr(eq + 1);
}

bool HttpCookie::ConvertStringToCookie(const std::string& text, HttpCookie& cookie) {
  if (text.empty()) return false;
  size_t semi = text.find(';');
  std::string n, v;
  ParseCookieNameAndValue(text.substr(0, semi), n, v);
  cookie.name = http_trim(n);
  cookie.value = http_trim(v);
  // Host-only unless the server names a domain below.
  cookie.host_only = true;
  if (semi == std::string::npos) return true;

  size_t pos = semi + 1;
  while (pos <= text.size()) {
    size_t next = text.find(';', pos);
    if (next == std::string::npos) next = text.size();
    std::string piece = http_trim(text.substr(pos, next - pos));
    pos = next + 1;
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    std::string key = StringHelper::Lower(http_trim(piece.substr(0, eq)));
    if (eq == std::string::npos) {
      if (key == "secure")
        cookie.secure = true;
      else if (key == "httponly")
        cookie.httponly = true;
      continue;
    }
    std::string val = http_trim(piece.substr(eq + 1));
    if (key == "expires") {
      int64_t when = 0;
      if (ParseCookieDate(val, when)) {
        cookie.has_expires = true;
        cookie.expires = when;
      }
    } else if (key == "domain") {
      // An empty Domain attribute is ignored (RFC 6265 section 5.2.3).
      if (val.empty() || val == ".") continue;
      val = StringHelper::Lower(val);
      if (val[0] != '.') val.insert(val.begin(), '.');
      cookie.domain = val;
      cookie.host_only = false;
    } else if (key == "path") {
      cookie.path = val;
    } else {
      if (key == "max-age") {
        // "-" and digits only; anything else leaves the attribute without effect.
        bool ok = !val.empty();
        for (size_t i = 0; i < val.size() && ok; ++i) ok = (val[i] >= '0' && val[i] <= '9') || (i == 0 && val[i] == '-');
        if (ok && val != "-") {
          int64_t age = 0;
          bool negative = val[0] == '-';
          for (size_t i = negative ? 1 : 0; i < val.size(); ++i) {
            if (age > (INT64_C(1) << 40)) break;  // decades beyond any use; keep it finite
            age = age * 10 + (val[i] - '0');
          }
          cookie.has_max_age = true;
          cookie.max_age = negative ? -age : age;
        }
      }
      cookie.InserAttr(http_trim(piece.substr(0, eq)), val);
    }
  }
  return true;
}

bool HttpCookie::ParseCookieDate(const std::string& text, int64_t& seconds) {
  bool haveTime = false, haveDay = false, haveMonth = false, haveYear = false;
  int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
  static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_delimiter(static_cast<unsigned char>(text[i]))) ++i;
    size_t start = i;
    while (i < text.size() && !is_delimiter(static_cast<unsigned char>(text[i]))) ++i;
    std::string tok = text.substr(start, i - start);
    if (tok.empty()) continue;
    int a = 0, b = 0, c = 0;
    size_t used = 0;
    if (!haveTime && leading_digits(tok, 1, 2, a, used) && used < tok.size() && tok[used] == ':') {
      std::string rest = tok.substr(used + 1);
      size_t u2 = 0;
      if (leading_digits(rest, 1, 2, b, u2) && u2 < rest.size() && rest[u2] == ':') {
        std::string rest2 = rest.substr(u2 + 1);
        size_t u3 = 0;
        if (leading_digits(rest2, 1, 2, c, u3)) {
          haveTime = true;
          hour = a;
          minute = b;
          second = c;
          continue;
        }
      }
    }
    if (!haveDay && leading_digits(tok, 1, 2, a, used)) {
      haveDay = true;
      day = a;
      continue;
    }
    if (!haveMonth && tok.size() >= 3) {
      std::string m = StringHelper::Lower(tok.substr(0, 3));
      for (int k = 0; k < 12; ++k)
        if (m == kMonths[k]) {
          haveMonth = true;
          month = k + 1;
        }
      if (haveMonth) continue;
    }
    if (!haveYear && leading_digits(tok, 2, 4, a, used)) {
      haveYear = true;
      year = a;
      continue;
    }
  }
  if (!haveTime || !haveDay || !haveMonth || !haveYear) return false;
  if (year >= 70 && year <= 99) year += 1900;
  if (year >= 0 && year <= 69) year += 2000;
  if (day < 1 || day > 31 || year < 1601 || hour > 23 || minute > 59 || second > 59) return false;
  seconds = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
            minute * 60 + second;
  return true;
}

bool HttpCookie::DomainMatch(const std::string& host) const {
  if (domain.empty()) return true;
  std::string h = StringHelper::Lower(host);
  std::string d = StringHelper::Lower(domain);
  if (host_only) return h == d;
  if (d[0] == '.') d.erase(0, 1);
  if (h == d) return true;
  if (d.empty() || h.size() <= d.size() || http_host_is_address_literal(h)) return false;
  return h.compare(h.size() - d.size(), d.size(), d) == 0 && h[h.size() - d.size() - 1] == '.';
}
