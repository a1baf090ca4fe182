#include "runtime/types/Uri.h"

#include <cstring>
#include <string_view>

namespace {

struct SchemaRow {
  const char* text;
  int32_t default_port;  // used by parsing and printing
  int32_t header_port;   // the port the Host header leaves out
};

// Indexed by SCHEMA_TYPE 0..8.
const SchemaRow kSchemas[] = {
    {"http://", 80, 80},     {"ftp://", 21, 21},    {"mms://", 1755, 1755},
    {"https://", 443, 443},  {"mmst://", 1755, 1755}, {"peer://", 3077, 80},
    {"rtsp://", 554, 554},   {"rtspt://", 554, 554}, {"ftps://", 21, 21},
};
constexpr int32_t kSchemaCount = sizeof(kSchemas) / sizeof(kSchemas[0]);

const char* const kTopLabels[] = {"com", "net", "org",  "edu", "gov",    "arpa", "int",
                                  "biz", "coop", "info", "aero", "pro", "museum", "name"};

void lower_ascii(std::string& s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

// A port text: one or more digits with a value of 1..65535. Reading it into a wider
// type and cutting it would dial a port nobody asked for, so anything else fails.
bool parse_port(const std::string& text, int32_t& port) {
  if (text.empty()) return false;
  uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
    if (v > 65535) return false;
  }
  if (v == 0) return false;
  port = static_cast<int32_t>(v);
  return true;
}

// RFC 3986 scheme: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) before "://".
// The first `length` bytes of text form a scheme: a letter, then letters, digits,
// "+", "-" or ".".
bool is_scheme(const std::string& text, size_t length) {
  if (length == 0) return false;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool ok = Uri::is_alpha(c) || (i > 0 && (Uri::is_digit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
  }
  return true;
}

bool has_rfc_scheme(const std::string& text) {
  size_t p = text.find("://");
  return p != std::string::npos && is_scheme(text, p);
}

std::string cut_fragment(const std::string& text) {
  size_t h = text.find('#');
  return h == std::string::npos ? text : text.substr(0, h);
}

// A scheme and ":" before any "/", "?" or "#", without the "//" of an authority:
// "g:h", "mailto:a@b", "http:g".
bool has_scheme_only(const std::string& text) {
  size_t colon = text.find(':');
  if (colon == std::string::npos || text.find_first_of("/?#") < colon) return false;
  return is_scheme(text, colon);
}

// Removes the "." and ".." segments of a path as RFC 3986 section 5.2.4 does: "." goes,
// ".." takes the segment before it along, and a ".." at the top stays at the root.
std::string remove_dot_segments(const std::string& path) {
  std::string in = path;
  std::string out;
  auto pop_last = [&out] {
    size_t p = out.rfind('/');
    out.erase(p == std::string::npos ? 0 : p);
  };
  while (!in.empty()) {
    if (in.compare(0, 3, "../") == 0) {
      in.erase(0, 3);
    } else if (in.compare(0, 2, "./") == 0) {
      in.erase(0, 2);
    } else if (in.compare(0, 3, "/./") == 0) {
      in.erase(0, 2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.compare(0, 4, "/../") == 0) {
      in.erase(0, 3);
      pop_last();
    } else if (in == "/..") {
      in = "/";
      pop_last();
    } else if (in == "." || in == "..") {
      in.clear();
    } else {
      size_t next = in.find('/', in[0] == '/' ? 1 : 0);
      out.append(in, 0, next);
      in.erase(0, next);
    }
  }
  return out;
}

// A full path (path plus query) with the dot segments of its path removed; the query
// stays as written.
std::string without_dot_segments(const std::string& full_path) {
  size_t q = full_path.find('?');
  std::string path = remove_dot_segments(full_path.substr(0, q));
  if (path.empty()) path = "/";
  return q == std::string::npos ? path : path + full_path.substr(q);
}

}  // namespace

bool is_class_top_domain(const std::string& label) {
  std::string l = label;
  lower_ascii(l);
  for (const char* t : kTopLabels)
    if (l == t) return true;
  return false;
}

SCHEMA_TYPE Uri::schema_type_for(const std::string& schema_text) {
  std::string l = schema_text;
  lower_ascii(l);
  for (int32_t i = 0; i < kSchemaCount; ++i)
    if (l == kSchemas[i].text) return static_cast<SCHEMA_TYPE>(i);
  return SCHEMA_UNKNOWN;
}

int32_t Uri::default_port_for(int32_t type) {
  if (type < 0 || type >= kSchemaCount) return 80;
  return kSchemas[type].default_port;
}

bool Uri::IsPortDefault(int32_t port, int32_t type) {
  if (type < 0 || type >= kSchemaCount) return port == 80;
  return port == kSchemas[type].header_port;
}

void Uri::trim_pre_space(std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  text.erase(0, i);
}

bool Uri::ParseUrl(const std::string& text, Uri& uri) {
  if (text.empty()) {
    uri = Uri();
    return true;
  }
  std::string s = text;
  trim_pre_space(s);
  size_t sep = s.find("://");
  if (sep == std::string::npos || sep == 0) return false;
  uri.schema = s.substr(0, sep + 3);
  lower_ascii(uri.schema);

  // The authority ends at the first '/', '?' or '#' (RFC 3986 section 3.2), so that
  // "http://host?x=1" is the host "host" with the query "x=1".
  size_t begin = sep + 3;
  size_t end = s.find_first_of("/?#", begin);
  if (end == std::string::npos) end = s.size();
  if (end == begin && end < s.size()) return false;  // "http:///path": no host before the path
  std::string authority = s.substr(begin, end - begin);

  std::string host_port;
  size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    std::string info = authority.substr(0, at);
    size_t colon = info.find(':');
    if (colon == std::string::npos) {
      uri.user = info;
      uri.password.clear();
    } else {
      uri.user = info.substr(0, colon);
      uri.password = info.substr(colon + 1);
    }
    host_port = authority.substr(at + 1);
  } else {
    uri.user.clear();
    uri.password.clear();
    host_port = authority;
  }

  std::string port_text;
  bool has_port = false;
  if (!host_port.empty() && host_port[0] == '[') {
    if (host_port.find(']') == std::string::npos) return false;
    size_t rb = host_port.find("]:");
    if (rb != std::string::npos) {
      uri.host = host_port.substr(0, rb + 1);
      port_text = host_port.substr(rb + 2);
      has_port = true;
    } else {
      uri.host = host_port;
    }
  } else {
    size_t colon = host_port.find(':');
    if (colon != std::string::npos) {
      uri.host = host_port.substr(0, colon);
      port_text = host_port.substr(colon + 1);
      has_port = true;
    } else {
      uri.host = host_port;
    }
  }
  if (has_port) {
    if (!parse_port(port_text, uri.port)) return false;
  } else {
    uri.port = uri.default_port();
  }

  if (end < s.size() && s[end] != '#') {
    const size_t hash = s.find('#', end);
    const size_t stop = hash == std::string::npos ? s.size() : hash;
    // A path that does not start with '/' (the query right after the authority) gets one.
    const std::string_view rest(s.data() + end, stop - end);
    // Built aside and moved in: the text may be one of the uri's own fields.
    std::string path;
    path.reserve(rest.size() + 1);
    if (rest.front() != '/') path.push_back('/');
    path.append(rest);
    uri.full_path = std::move(path);
  } else {
    uri.full_path.assign(1, '/');
  }
  return true;
}

bool Uri::SetNamePass(const std::string& name, const std::string& pass, Uri& uri) {
  if (name.empty()) return false;
  uri.user = name;
  uri.password = pass;
  return true;
}

bool Uri::HostIsDomain(const std::string& host) {
  for (char ch : host) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 59 && c <= 127) return true;
  }
  return false;
}

size_t Uri::get_file_pos(const std::string& text) {
  if (text.find("url=") != std::string::npos) return text.find_last_of("/\\");
  size_t q = text.find('?');
  if (q == std::string::npos) return text.find_last_of("/\\");
  return text.find_last_of("/\\", q);
}

bool Uri::need_escape(unsigned char c) {
  if (c < 32 || c == 127) return true;
  return std::strchr(" `\"#%<>[\\]^{|}~", c) != nullptr && c != 0;
}

bool Uri::is_reserved(unsigned char c) { return c != 0 && std::strchr("$&+,/:;=?@", c) != nullptr; }

bool Uri::BuildRequestTarget(const std::string& path, std::string& out) {
  static const char kHex[] = "0123456789ABCDEF";
  size_t end = path.find('#');
  if (end == std::string::npos) end = path.size();
  std::string r;
  r.reserve(end + 1);
  if (end == 0 || path[0] != '/') r.push_back('/');
  for (size_t i = 0; i < end; ++i) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    if (c == '\r' || c == '\n' || c == '\0') return false;
    if (c <= 0x20 || c >= 0x7F) {
      r.push_back('%');
      r.push_back(kHex[c >> 4]);
      r.push_back(kHex[c & 15]);
    } else {
      r.push_back(static_cast<char>(c));
    }
  }
  out.swap(r);
  return true;
}

std::string Uri::path() const {
  size_t pos = get_file_pos(full_path);
  return pos == std::string::npos ? std::string() : full_path.substr(0, pos);
}

std::string Uri::file_name_part() const {
  size_t pos = get_file_pos(full_path);
  return pos == std::string::npos ? full_path : full_path.substr(pos + 1);
}

std::string Uri::query() const {
  size_t q = full_path.find('?');
  if (q == std::string::npos) return std::string();
  size_t h = full_path.find('#', q + 1);
  return full_path.substr(q + 1, h == std::string::npos ? std::string::npos : h - q - 1);
}

Uri Uri::get_parent() const {
  Uri u = *this;
  u.full_path = path();
  return u;
}

std::string Uri::domain() const {
  size_t d1 = host.rfind('.');
  if (d1 == std::string::npos || d1 == 0 || d1 + 1 == host.size()) return host;
  if (is_class_top_domain(host.substr(d1 + 1))) {
    size_t e = host.rfind('.', d1 - 1);
    return e == std::string::npos ? host : host.substr(e + 1);
  }
  size_t d2 = host.rfind('.', d1 - 1);
  if (d2 == std::string::npos) return host;
  if (!is_class_top_domain(host.substr(d2 + 1, d1 - d2 - 1))) return host.substr(d2 + 1);
  if (d2 == 0) return host;
  size_t e = host.rfind('.', d2 - 1);
  return e == std::string::npos ? host : host.substr(e + 1);
}

bool Uri::IsHostRelevantTo(const char* suffix, size_t length) const {
  if (suffix == nullptr) return false;
  if (length == static_cast<size_t>(-1)) length = std::strlen(suffix);
  if (length == 0 || length > host.size()) return false;
  if (host.compare(host.size() - length, length, suffix, length) != 0) return false;
  return host.size() == length || host[host.size() - length - 1] == '.';
}

std::string Uri::print(bool with_auth) const {
  if (port == 0) return std::string();
  std::string r = schema;
  if (with_auth && (!user.empty() || !password.empty())) {
    r += user;
    r += ':';
    r += password;
    r += '@';
  }
  r += host;
  if (port != default_port()) {
    r += ':';
    r += std::to_string(port);
  }
  r += full_path;
  return r;
}

std::string Uri::to_string() const { return print(true); }
std::string Uri::to_noauth_string() const { return print(false); }

void Uri::RedirectTo(const Uri& base, const std::string& location, Uri& out) {
  Uri parsed;
  const std::string ref = cut_fragment(location);
  // Only a real scheme makes a Location absolute: "get.php?next=http://x/" is a
  // relative reference even though it holds "://".
  if (has_rfc_scheme(ref)) {
    // An absolute Location that does not parse (a port out of range, an open bracket)
    // gives the null URL: read as a path it would send the request to the base host.
    if (!ParseUrl(ref, parsed)) {
      out = Uri();
      return;
    }
    parsed.full_path = without_dot_segments(parsed.full_path);
    out = parsed;
    return;
  }
  if (has_scheme_only(ref)) {
    // "g:h", "mailto:x", "http:g": a reference with a scheme of its own is absolute,
    // never a path below the base; none of them names a server to fetch from.
    out = Uri();
    return;
  }
  if (ref.size() >= 2 && ref[0] == '/' && ref[1] == '/') {
    // A network-path reference: another host, reached with the base's scheme.
    if (!base.schema.empty() && ParseUrl(base.schema + ref.substr(2), parsed) && !parsed.host.empty()) {
      parsed.full_path = without_dot_segments(parsed.full_path);
      out = parsed;
    } else {
      out = Uri();
    }
    return;
  }
  Uri result = base;
  const size_t q = ref.find('?');
  const std::string ref_path = ref.substr(0, q);
  const std::string ref_query = q == std::string::npos ? std::string() : ref.substr(q);
  if (ref_path.empty()) {
    // "" is the base itself; "?y" the base's path with another query.
    if (q != std::string::npos) result.full_path = base.full_path.substr(0, base.full_path.find('?')) + ref_query;
  } else if (ref_path[0] == '/') {
    result.full_path = remove_dot_segments(ref_path) + ref_query;
  } else {
    // Merged with the base's directory. That ends at the last slash before the query,
    // or, when the base carries a URL after "url=", at the last slash of all: the
    // reference is then relative to the embedded URL.
    const size_t slash = get_file_pos(base.full_path);
    const std::string dir = slash == std::string::npos ? std::string("/") : base.full_path.substr(0, slash + 1);
    result.full_path = remove_dot_segments(dir + ref_path) + ref_query;
  }
  if (result.full_path.empty() || result.full_path[0] != '/') result.full_path.insert(result.full_path.begin(), '/');
  out = result;
}
