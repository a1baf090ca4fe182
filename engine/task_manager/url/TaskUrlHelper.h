// The URL helpers of the task manager: stateless free functions the task manager and
// the URL task apply to download URLs, run on the download thread.
//
// - the control parameter "zvtc" a download URL may carry to say, per kind of network,
//   how freely the engine may download it (GetControlInfo);
// - the product's link scheme "velmora://" decoded into the URL it wraps
//   (GetReallyUrlFromVelmoraUrl);
// - a file name from a URL of any supported kind (ParseFileNameFromUrl and the
//   per-scheme parsers). Every name that leaves ParseFileNameFromUrl is safe to create
//   in the task's folder: no "/", no NUL or control byte, not "." or "..", valid UTF-8.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class Uri;

// What the URL task may do with a URL (its "zvtc" control word).
enum TaskControlInfo : int32_t {
  TASK_CONTROL_BROWSER = 0,  // "browser"
  TASK_CONTROL_ORIGIN = 1,   // "origin"
  TASK_CONTROL_ORDERED = 2,  // "ordered"
  TASK_CONTROL_P2SP = 3,     // "p2sp"; also the answer when the URL says nothing
};

// The network words of a control text.
enum NetParam : int32_t {
  NET_PARAM_IGNORE = 0,  // "ignore": every network
  NET_PARAM_WIFI = 1,    // "wifi"
  NET_PARAM_CMCC = 2,    // "cmcc": mobile network of carrier 1
  NET_PARAM_CU = 3,      // "cu": carrier 2
  NET_PARAM_CT = 4,      // "ct": carrier 3
};

// The current network as the control rules see it.
enum InnerNetType : int32_t {
  INNER_NET_OTHER = 0,           // anything but Wi-Fi or a mobile network
  INNER_NET_WIFI = 1,
  INNER_NET_MOBILE_UNKNOWN = 2,  // mobile, carrier not identified
  INNER_NET_MOBILE_CMCC = 3,
  INNER_NET_MOBILE_CU = 4,
  INNER_NET_MOBILE_CT = 5,
};

// The record a product link decodes into.
struct TAG_VELMORA_URL_INFO {
  char url[2048];  // the decoded URL, NUL-terminated
};

// ---- "zvtc" control parameter ----

// The control value of the URL for the current network (GlobalInfo); 3 when the URL
// has no "zvtc" query item or it says nothing for this network.
TaskControlInfo GetControlInfo(const Uri& uri);
// The control value of a decoded control text ("wifi_p2sp|cu_origin") on a network.
TaskControlInfo GetControlInfo(const std::string& text, int32_t net_work_type, int32_t net_work_carrier);
// Parses the pairs of a control text into map (first pair of a network wins); true
// when at least one pair was taken.
bool ParseNetControlInfoMaps(const std::string& text, std::map<NetParam, TaskControlInfo>& map);
bool GetNetType(const std::string& word, NetParam& out);
bool GetControlInfo(const std::string& word, TaskControlInfo& out);
// The strictest (smallest) value among the three carriers' pairs; 3 without any.
TaskControlInfo GetPhoneMostStrictControl(const std::map<NetParam, TaskControlInfo>& map);
// The value of the pair for the network kind; false when there is none.
bool GetSpecailNetControlInfo(InnerNetType type, const std::map<NetParam, TaskControlInfo>& map,
                              TaskControlInfo& out);
InnerNetType ContvertNetWorkType(int32_t net_work_type, int32_t net_work_carrier);

// ---- Product links ----

// True when the text is at least 11 characters and starts with "velmora://" in any case.
bool IsVelmoraHeaderValid(const char* text, int32_t length);
// Decodes "velmora://" + Base64 of "AA" URL "ZZ" into info->url. 9000; 9112 for a
// missing argument or another scheme; 9305 when the text does not decode to a URL or
// the URL holds NUL, CR or LF (it would end or split a request line); 9502 when the
// URL is longer than 2047 bytes. info is unchanged on failure.
int32_t GetReallyUrlFromVelmoraUrl(const char* link, uint32_t length, TAG_VELMORA_URL_INFO* info);

// ---- File names ----

// The file name a URL proposes, into buffer (size bytes, always NUL-terminated). 9000;
// 9112 for a missing argument, an unknown scheme, no name or a name that is not safe
// to create; 9302 for a local torrent that cannot be read; buffer unchanged on
// failure. A name that does not fit keeps its end (where the extension is), cut on a
// UTF-8 character boundary; at most 255 bytes are used.
int32_t ParseFileNameFromUrl(const char* url, uint32_t length, char* buffer, uint32_t size);
// The per-scheme rules; each answers 9000 with the raw (still encoded) name or a code.
int32_t ParseFileNameFromHttpUrl(const std::string& url, std::string& name);
int32_t ParseFileNameFromFtpUrl(const std::string& url, std::string& name);
int32_t ParseFileNameFromCidUrl(const std::string& url, std::string& name);
int32_t ParseFileNameFromFileUrl(const std::string& url, std::string& name);
int32_t ParseFileNameFromEd2kUrl(const std::string& url, std::string& name);
int32_t ParseFileNameFromMagnetUrl(const std::string& url, std::string& name);
