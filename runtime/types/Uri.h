// Uri: the engine's URL value.
//
// Every layer that handles the address of a download source parses text into a Uri,
// reads its parts and prints it back. It is a plain copyable value with public parts;
// it owns nothing beyond its strings, takes no lock and may be used on any thread.
// The parser is tolerant: it does not validate the scheme, the host or the bytes of
// the path, and it keeps path and query exactly as written (signed URLs rely on that).
// What goes on the wire is made by BuildRequestTarget, never by printing full_path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Scheme classes; 9 is never produced.
enum SCHEMA_TYPE : int32_t {
  SCHEMA_HTTP = 0,     // "http://", port 80
  SCHEMA_FTP = 1,      // "ftp://", port 21
  SCHEMA_MMS = 2,      // "mms://", port 1755
  SCHEMA_HTTPS = 3,    // "https://", port 443
  SCHEMA_MMST = 4,     // "mmst://", port 1755
  SCHEMA_PEER = 5,     // "peer://", port 3077 (the Host header counts 80 as default)
  SCHEMA_RTSP = 6,     // "rtsp://", port 554
  SCHEMA_RTSPT = 7,    // "rtspt://", port 554
  SCHEMA_FTPS = 8,     // "ftps://", port 21
  SCHEMA_UNKNOWN = 10  // any other scheme text, port 80
};

// True when the text, ASCII-lower-cased, is one of the 14 generic top-level labels.
bool is_class_top_domain(const std::string& label);

class Uri {
 public:
  std::string schema;     // scheme text with its "://", lower-cased, e.g. "http://"
  std::string user;       // user name from the authority; empty when none
  std::string password;   // password from the authority; empty when none
  std::string host;       // host as written; a bracketed IPv6 literal keeps its brackets
  int32_t port = 0;       // 1..65535 once parsed; 0 only in the null URL
  std::string full_path;  // path plus query as written, without any fragment; "/" when none

  // Parses text into uri. The empty text gives the null URL. On failure uri may hold
  // a mix of old and new parts and must not be used.
  static bool ParseUrl(const std::string& text, Uri& uri);
  static SCHEMA_TYPE schema_type_for(const std::string& schema_text);
  // Default port of a scheme class; classes outside 0..8 give 80.
  static int32_t default_port_for(int32_t type);
  // The port the Host header leaves out: as default_port_for except 80 for "peer://".
  static bool IsPortDefault(int32_t port, int32_t type);
  // Resolves a Location value against base into out as RFC 3986 section 5.2 does: an
  // absolute URL is taken whole; "//host/..." is a reference to another host with the
  // base's scheme; "/..." a path on the base host; "" the base itself and "?y" the
  // base's path with that query; anything else is merged with the base's directory
  // (which, when the base carries a URL after "url=", is that of the embedded URL).
  // Dot segments are removed from the resulting path (the query is left as written).
  // A fragment is dropped. When nothing usable results (also for a reference with a
  // scheme of its own but no host, "g:h"), out becomes the null URL.
  static void RedirectTo(const Uri& base, const std::string& location, Uri& out);
  // Sets user and password unless name is empty (then false and nothing changes).
  static bool SetNamePass(const std::string& name, const std::string& pass, Uri& uri);
  static Uri null_url() { return Uri(); }
  // Removes leading blanks and tabs in place.
  static void trim_pre_space(std::string& text);
  // True when some byte of the host lies in 59..127 (a letter, '[', '_'): a name,
  // not an IPv4 literal.
  static bool HostIsDomain(const std::string& host);
  // Position of the slash that ends the directory part of a path, or npos.
  static size_t get_file_pos(const std::string& text);
  // The request-target to send for a path as stored in full_path: the text up to any
  // '#', with the blank, control bytes, 127 and bytes of 128 and above written as
  // %XX; '%' and every reserved character go out exactly as written. A path holding
  // CR, LF or NUL is refused (false, out untouched) so that it can never split or end
  // a request line. An empty path gives "/"; one not starting with '/' gets one.
  static bool BuildRequestTarget(const std::string& path, std::string& out);

  static bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
  static bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  static bool need_escape(unsigned char c);
  static bool is_reserved(unsigned char c);

  SCHEMA_TYPE schema_type() const { return schema_type_for(schema); }
  int32_t default_port() const { return default_port_for(schema_type()); }
  // Directory part of full_path, without its closing slash ("/a/b/c.zip?x=1": "/a/b").
  std::string path() const;
  // Text after the directory slash, query included; the whole full_path without one.
  std::string file_name_part() const;
  // Text after the first '?' of full_path up to a '#'; empty without '?'.
  std::string query() const;
  // A copy whose full_path is path().
  Uri get_parent() const;
  // The registrable part of host by the generic-label rule ("www.example.com":
  // "example.com"). A heuristic for statistics and grouping only: it is wrong for
  // suffixes such as "co.uk" and for address literals, so nothing that decides what
  // a server may see (cookies) uses it.
  std::string domain() const;
  // True when host equals suffix or ends with "." + suffix (case-sensitive). A length
  // of all ones measures suffix up to its first NUL.
  bool IsHostRelevantTo(const char* suffix, size_t length) const;
  // The request-target of this URL (see BuildRequestTarget).
  bool request_target(std::string& out) const { return BuildRequestTarget(full_path, out); }

  // The printed URL; the null URL (port 0) prints as "".
  std::string to_string() const;
  // The same without user and password.
  std::string to_noauth_string() const;

  friend bool operator==(const Uri& a, const Uri& b) {
    return a.schema == b.schema && a.user == b.user && a.password == b.password && a.host == b.host &&
           a.port == b.port && a.full_path == b.full_path;
  }

 private:
  std::string print(bool with_auth) const;
};
