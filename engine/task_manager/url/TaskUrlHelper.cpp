/*
 * Turns download URLs into three things: a control value for the current network, the URL wrapped
 * in a product link, and a file name for the target folder. The control part splits the query,
 * decodes the zvtc value, collects its pairs in a map and picks the one that fits the network. For
 * file names, ParseFileNameFromUrl chooses a parser by scheme, takes the raw name from it and
 * alone does the decoding, shortening and cleaning, so a per-scheme parser called directly gives a
 * name that is not yet fit for use. The two public entry points that fill a caller's buffer write
 * to it only after the last check.
 */
#include "engine/task_manager/url/TaskUrlHelper.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/bt/Velmoraz.h"
#include "engine/bt/BtHooks.h"
#include "engine/task_manager/TaskErrors.h"
#include "runtime/types/LinkWords.h"
#include "runtime/charset/wyr_iconv.h"
#include "runtime/codec/wyr_base_n.h"
#include "runtime/identity/GlobalInfo.h"
#include "runtime/types/BasicTypeConversion.h"
#include "runtime/types/Uri.h"
#include "runtime/types/url.h"

namespace {

// With the NUL this fills the 2048 bytes of TAG_VELMORA_URL_INFO::url exactly; the two must change
// together.
constexpr size_t kMaxUrlBytes = 2047;
constexpr uint32_t kMaxNameBuffer = 256;  // a name uses at most 255 bytes and the NUL

// Works character by character and keeps the length, so a position found in the lowered text is
// valid in the original too.
std::string Lower(std::string text) {
  for (char& c : text) c = ToLowerASCII(c);
  return text;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The text from pos up to the next stop character or the end.
std::string UpTo(const std::string& text, size_t pos, char stop) {
  // pos must not exceed the text's size, or substr throws. Callers pass the position just behind a
  // marker they have found, which is at most the size.
  size_t end = text.find(stop, pos);
  return text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
}

// The last bytes of name that fit n - 1 bytes, starting on a UTF-8 character.
std::string KeepEnd(const std::string& name, size_t room) {
  if (name.size() <= room)
    return name;
  // The loop below steps over continuation bytes (binary 10xxxxxx), so the result may be shorter
  // than room but never begins inside a character. For a 300-byte name and room 255 it starts at
  // byte 45 or a little later; with room 0 the result is empty.
  size_t start = name.size() - room;
  while (start < name.size() && (static_cast<unsigned char>(name[start]) & 0xC0) == 0x80) ++start;
  return name.substr(start);
}

}  // namespace

// ---- "zvtc" control parameter ----

bool GetNetType(const std::string& word, NetParam& out) {
  // Words are compared whole and in lower case, so "WIFI" is not recognised. out is left alone
  // when nothing matches.
  static const struct {
    const char* word;
    NetParam value;
  } kWords[] = {{"ignore", NET_PARAM_IGNORE}, {"wifi", NET_PARAM_WIFI}, {"cmcc", NET_PARAM_CMCC},
                {"cu", NET_PARAM_CU},         {"ct", NET_PARAM_CT}};
  for (const auto& w : kWords)
    if (word == w.word) {
      out = w.value;
      return true;
    }
  return false;
}

bool GetControlInfo(const std::string& word, TaskControlInfo& out) {
  static const struct {
    const char* word;
    TaskControlInfo value;
  } kWords[] = {{"browser", TASK_CONTROL_BROWSER},
                {"origin", TASK_CONTROL_ORIGIN},
                {"ordered", TASK_CONTROL_ORDERED},
                {"p2sp", TASK_CONTROL_P2SP}};
  for (const auto& w : kWords)
    if (word == w.word) {
      out = w.value;
      return true;
    }
  return false;
}

bool ParseNetControlInfoMaps(const std::string& text, std::map<NetParam, TaskControlInfo>& map) {
  std::vector<std::string> pairs;
  // The text must already be percent-decoded here, since an encoded "|" would not divide it.
  BasicTypeConversion::DivideString(text, '|', pairs);
  bool any = false;
  for (const std::string& pair : pairs) {
    std::string net, control;
    // Each pair has the form network_control, such as "wifi_p2sp". A pair with an unknown word on
    // either side is skipped without spoiling the others.
    if (!BasicTypeConversion::NameValueParse(pair.data(), static_cast<uint32_t>(pair.size()), '_', net, control))
      continue;
    NetParam n;
    TaskControlInfo c;
    if (!GetNetType(net, n) || !GetControlInfo(control, c))
      continue;
    // emplace does not replace an entry: "wifi_ordered|wifi_browser" leaves ordered.
    map.emplace(n, c);  // the first pair of a network counts
    any = true;
  }
  return any;
}

TaskControlInfo GetPhoneMostStrictControl(const std::map<NetParam, TaskControlInfo>& map) {
  bool any = false;
  TaskControlInfo strictest = TASK_CONTROL_P2SP;
  for (NetParam n : {NET_PARAM_CMCC, NET_PARAM_CU, NET_PARAM_CT}) {
    auto it = map.find(n);
    if (it == map.end())
      continue;
    // The enum values run from strictest to loosest, so the minimum is the strictest: cmcc_ordered
    // and ct_browser give min(2, 0) = 0, browser. A new control value has to keep that order.
    strictest = any ? std::min(strictest, it->second) : it->second;
    any = true;
  }
  return strictest;
}

bool GetSpecailNetControlInfo(InnerNetType type, const std::map<NetParam, TaskControlInfo>& map,
                              TaskControlInfo& out) {
  NetParam want;
  switch (type) {
    case INNER_NET_WIFI: want = NET_PARAM_WIFI; break;
    case INNER_NET_MOBILE_CMCC: want = NET_PARAM_CMCC; break;
    case INNER_NET_MOBILE_CU: want = NET_PARAM_CU; break;
    case INNER_NET_MOBILE_CT: want = NET_PARAM_CT; break;
    // This case succeeds even when no carrier has a pair; the value is then P2SP, the same as the
    // caller's own default.
    case INNER_NET_MOBILE_UNKNOWN: out = GetPhoneMostStrictControl(map); return true;
    default: return false;
  }
  auto it = map.find(want);
  if (it == map.end())
    return false;
  out = it->second;
  return true;
}

InnerNetType ContvertNetWorkType(int32_t type, int32_t carrier) {
  if (type == GlobalInfo::kNetWorkTypeWifi)
    return INNER_NET_WIFI;
  // The cast relies on the order of InnerNetType: carriers 0 to 3 map to values 2 to 5, unknown
  // first, then cmcc, cu and ct. The range check keeps other carriers from producing a value
  // outside the enum.
  if (type >= 1 && type <= 4 && carrier >= 0 && carrier <= 3)
    return static_cast<InnerNetType>(carrier + 2);
  return INNER_NET_OTHER;
}

TaskControlInfo GetControlInfo(const std::string& text, int32_t type, int32_t carrier) {
  std::map<NetParam, TaskControlInfo> map;
  if (text.empty() || !ParseNetControlInfoMaps(text, map))
    return TASK_CONTROL_P2SP;
  // An ignore pair wins wherever it stands in the text: "wifi_p2sp|ignore_browser" gives browser
  // on Wi-Fi too.
  auto ignore = map.find(NET_PARAM_IGNORE);
  if (ignore != map.end())
    return ignore->second;
  TaskControlInfo value;
  if (GetSpecailNetControlInfo(ContvertNetWorkType(type, carrier), map, value))
    return value;
  return TASK_CONTROL_P2SP;
}

TaskControlInfo GetControlInfo(const Uri& uri) {
  GlobalInfo& info = get_global_info();
  int32_t type = info.GetNetWorkType();
  int32_t carrier = info.GetNetWorkCarrier();
  std::string query = uri.query();
  if (query.empty())
    return TASK_CONTROL_P2SP;
  std::vector<std::string> items;
  // The query is divided before anything is decoded, so an encoded "&" inside a value cannot start
  // a new item.
  BasicTypeConversion::DivideString(query, '&', items);
  for (const std::string& item : items) {
    std::string name, value;
    if (!BasicTypeConversion::NameValueParse(item.data(), static_cast<uint32_t>(item.size()), '=', name, value))
      continue;
    // The first item with exactly this name decides, even if its text gives no usable pair; later
    // zvtc items are not looked at.
    if (name == "zvtc")
      return GetControlInfo(url::UrlDecode(value), type, carrier);
  }
  return TASK_CONTROL_P2SP;
}

// ---- Product links ----

bool IsVelmoraHeaderValid(const char* text, int32_t length) {
  // The minimum of 11 also guarantees that the ten characters compared below exist.
  if (!text || length < 11)
    return false;
  return url::LowerCaseEqualsASCII(text, text + 10, "velmora://");
}

int32_t GetReallyUrlFromVelmoraUrl(const char* link, uint32_t length, TAG_VELMORA_URL_INFO* info) {
  // The length is limited before it is cast to int32_t, where a larger value would not fit.
  if (length == 0 || !link || !info || length > INT32_MAX ||
      !IsVelmoraHeaderValid(link, static_cast<int32_t>(length)))
    return ZV_ERR_INVALID_PARAM;
  // The link comes with a length and need not end in a NUL, while the decoder gets no length; the
  // copy supplies the terminator.
  std::string text(link + 10, length - 10);
  // Base64 yields three bytes for four characters, so a buffer as long as the link has ample room.
  std::vector<uint8_t> decoded(length + 1, 0);
  int32_t count = 0;
  if (wyr_base64_decode_link(text.c_str(), decoded.data(), &count) != 0 || count < 1)
    return ZV_ERR_LINK_DECODE_FAILED;
  // The count includes one byte beyond the payload, which is dropped here; the check for count < 1
  // above keeps the subtraction from going negative.
  std::string url(reinterpret_cast<const char*>(decoded.data()), static_cast<size_t>(count - 1));
  if (url.size() <= 4)
    return ZV_ERR_LINK_DECODE_FAILED;
  // At most two marker characters go from each end, and they go before percent-decoding, so an "A"
  // that comes from "%41" is not mistaken for a marker.
  size_t front = 0;
  while (front < 2 && front < url.size() && url[front] == 'A') ++front;
  size_t back = 0;
  while (back < 2 && url.size() > front + back && url[url.size() - 1 - back] == 'Z') ++back;
  url = url.substr(front, url.size() - front - back);
  if (url::CheckIsEncode(url))
    url = url::UrlDecode2Ascii(url);
  // Conversion follows percent-decoding because the encoded bytes may themselves be GBK. It can
  // lengthen the text, two bytes becoming three, so the size is checked only afterwards.
  url = wyr_iconv::to_utf8(url);
  // A NUL would cut the URL short where it is used as text; CR or LF would split the
  // request line it is sent in.
  if (url.empty() || url.find_first_of(std::string("\0\r\n", 3)) != std::string::npos)
    return ZV_ERR_LINK_DECODE_FAILED;
  if (url.size() > kMaxUrlBytes)
    return ZV_ERR_LINK_URL_TOO_LONG;
  std::memcpy(info->url, url.c_str(), url.size() + 1);
  return ZV_SUCCESS;
}

// ---- File names ----

int32_t ParseFileNameFromHttpUrl(const std::string& u, std::string& name) {
  std::string lower = Lower(u);
  size_t scheme = lower.find("http://");
  size_t skip = 7;
  if (scheme == std::string::npos) {
    scheme = lower.find("https://");
    skip = 8;
  }
  if (scheme == std::string::npos)
    return ZV_ERR_INVALID_PARAM;
  std::string rest = u.substr(scheme + skip);
  size_t last = rest.rfind('/');
  if (last == std::string::npos)
    return ZV_ERR_INVALID_PARAM;
  size_t q = rest.find('?');
  if (q == std::string::npos) {
    name = rest.substr(last + 1);
  } else if (last < q) {
    name = rest.substr(last + 1, q - last - 1);
  } else {
    // The last slash lies in the query, so the search goes back from the "?". In
    // "h/dir/a.zip?x=/y" the "?" is at 11 and the slash before it at 5, which gives the 5
    // characters "a.zip".
    size_t before = rest.rfind('/', q);
    if (before == std::string::npos)
      return ZV_ERR_INVALID_PARAM;
    name = rest.substr(before + 1, q - before - 1);
  }
  return ZV_SUCCESS;
}

int32_t ParseFileNameFromFtpUrl(const std::string& u, std::string& name) {
  if (Lower(u).find("ftp://") == std::string::npos || u.size() <= 5)
    return ZV_ERR_INVALID_PARAM;
  // The scheme itself contains slashes, so rfind always finds one. A "?" has no special meaning
  // here and stays in the name.
  name = u.substr(u.rfind('/') + 1);
  return ZV_SUCCESS;
}

int32_t ParseFileNameFromCidUrl(const std::string& u, std::string& name) {
  if (Lower(u).find("cid://") == std::string::npos || u.size() <= 5)
    return ZV_ERR_INVALID_PARAM;
  size_t marker = u.find(link_words::kFileMarker);
  if (marker != std::string::npos) {
    name = UpTo(u, marker + std::strlen(link_words::kFileMarker), '|');
    return ZV_SUCCESS;
  }
  size_t bar = u.find('|');
  // The scheme takes the first 6 characters; a bar before that would make bar - 6 wrap around.
  if (bar == std::string::npos || bar < 6)
    return ZV_ERR_INVALID_PARAM;
  name = u.substr(6, bar - 6);
  return ZV_SUCCESS;
}

int32_t ParseFileNameFromFileUrl(const std::string& u, std::string& name) {
  if (Lower(u).find("file://") == std::string::npos || u.size() <= 7)
    return ZV_ERR_INVALID_PARAM;
  std::string path = u.substr(7);
  const BtHooks& bt = bt_hooks();
  if (!bt.make_velmoraz)
    return ZV_ERR_TORRENT_UNREADABLE;  // no BitTorrent module: nothing can read it
  // The hook hands over a new object and the unique_ptr frees it on every return below.
  std::unique_ptr<Velmoraz> torrent(bt.make_velmoraz(path.c_str()));
  if (!torrent || !torrent->IsLoaded())
    return ZV_ERR_TORRENT_UNREADABLE;
  bool several = false;
  // The flag, not the count, decides between the folder's name and the first file's name.
  int32_t count = torrent->getFilesCount(several);
  char text[513] = {};
  if (several) {
    if (!torrent->getFolderName(text, sizeof text))
      return ZV_ERR_INVALID_PARAM;
  } else if (count < 1 || !torrent->getFileName(0, text, sizeof text)) {
    return ZV_ERR_INVALID_PARAM;
  }
  // strnlen keeps the read inside the array even if the text fills it without a NUL.
  name.assign(text, strnlen(text, sizeof text));
  return ZV_SUCCESS;
}

int32_t ParseFileNameFromEd2kUrl(const std::string& u, std::string& name) {
  // Unaltered text: the link format is lower-case, an upper-case scheme is no link.
  if (u.find(link_words::kEd2kScheme) == std::string::npos)
    return ZV_ERR_INVALID_PARAM;
  size_t marker = u.find(link_words::kFileMarker);
  if (marker == std::string::npos)
    return ZV_ERR_INVALID_PARAM;
  name = UpTo(u, marker + std::strlen(link_words::kFileMarker), '|');
  return ZV_SUCCESS;
}

int32_t ParseFileNameFromMagnetUrl(const std::string& u, std::string& name) {
  if (u.find(link_words::kMagnetScheme) == std::string::npos)
    return ZV_ERR_INVALID_PARAM;
  const std::string topic = std::string("xt=urn:") + link_words::kBtWord + "ih:";
  size_t marker = u.find(topic);
  if (marker == std::string::npos || u.size() - (marker + topic.size()) < 32)
    return ZV_ERR_INVALID_PARAM;
  const std::string suffix = std::string(".") + link_words::kTorrentSuffix;
  // The hash gives the default name, which is replaced only by a dn value that is not empty and
  // not too long.
  std::string result = UpTo(u, marker + topic.size(), '&') + suffix;
  size_t dn = u.find("&dn=");
  if (dn != std::string::npos) {
    std::string given = UpTo(u, dn + 4, '&');
    if (!given.empty()) {
      size_t dot = given.rfind('.');
      // Only the length of the extension counts: "Movie.torrent" has 7 characters after its last
      // dot and stays as it is, while "Movie.mp4" gets the suffix added.
      bool has_own = dot != std::string::npos && given.size() - dot - 1 == 7;
      if (!has_own)
        given += suffix;
      // The limit applies with the suffix included: 250 characters and ".torrent" make 258, so the
      // hash name stays.
      if (given.size() <= 255)
        result = given;
    }
  }
  name = result;
  return ZV_SUCCESS;
}

int32_t ParseFileNameFromUrl(const char* u, uint32_t length, char* buffer, uint32_t size) {
  // Refusing size 0 also keeps the room computed further down, the smaller of size and 256 less
  // one, from wrapping around.
  if (!u || !buffer || length == 0 || size == 0)
    return ZV_ERR_INVALID_PARAM;
  std::string text(u, length);
  // Used only to choose the parser. The parsers receive the unaltered text, because names keep
  // their case and the ed2k and magnet parsers look for their scheme as written.
  std::string lower = Lower(text);
  std::string offline = Lower(url::OfflineDownloadPrefix());
  std::string raw;
  int32_t rc;
  // The offline prefix is tested first, so its links reach their own parser even if the prefix
  // also matches a general scheme. An empty prefix would match every link, hence the check.
  if (!offline.empty() && StartsWith(lower, offline.c_str()))
    rc = ParseFileNameFromTomraiUrl(text, raw) == ZV_SUCCESS ? ZV_SUCCESS : ZV_ERR_INVALID_PARAM;
  else if (StartsWith(lower, "http://") || StartsWith(lower, "https://"))
    rc = ParseFileNameFromHttpUrl(text, raw);
  else if (StartsWith(lower, "ftp://"))
    rc = ParseFileNameFromFtpUrl(text, raw);
  else if (StartsWith(lower, "file:///"))
    rc = ParseFileNameFromFileUrl(text, raw);
  else if (StartsWith(lower, link_words::kEd2kScheme))
    rc = ParseFileNameFromEd2kUrl(text, raw);
  else if (StartsWith(lower, link_words::kMagnetScheme))
    rc = ParseFileNameFromMagnetUrl(text, raw);
  else if (StartsWith(lower, "cid://"))
    rc = ParseFileNameFromCidUrl(text, raw);
  else
    rc = ZV_ERR_INVALID_PARAM;
  if (rc != ZV_SUCCESS)
    return rc;
  // A long name keeps its end (the extension), cut where a UTF-8 character starts.
  // Decoding alone would let "..%2Fx" become "../x" and "%00" a NUL, so the cut name
  // is then made safe; that only replaces or drops single bytes, so it still fits.
  std::string name = KeepEnd(wyr_iconv::to_utf8(url::UrlDecode(raw)), std::min(size, kMaxNameBuffer) - 1);
  // This follows the cut because the cut can bring a dot to the front, which then has to go as
  // well.
  name = url::MakeSafeFileName(name);
  if (name.empty())
    return ZV_ERR_INVALID_PARAM;
  // The name has at most size - 1 bytes, so the copy with its NUL fits, and buffer is first
  // touched here.
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  return ZV_SUCCESS;
}
