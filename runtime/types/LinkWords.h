// The fixed words of the link formats the engine reads, one place for every use: the
// URL helpers' file names, the ed2k link parser and task, the magnet task and the
// report-id names of the task kinds. The values are those of the public link formats,
// so links from browsers and trackers parse as they are written.
#pragma once

#include <cstring>
#include <string>

#include "runtime/platform/wyr_string.h"

namespace link_words {

// Scheme of ed2k file links: "ed2k://|file|name|size|hash|/".
inline constexpr char kEd2kScheme[] = "ed2k://";
// The marker that opens the file name of an ed2k link (and of a cid:// link).
inline constexpr char kFileMarker[] = "|file|";
// Scheme of magnet links: "magnet:?xt=urn:btih:HASH&dn=NAME".
inline constexpr char kMagnetScheme[] = "magnet:?";
// The BitTorrent word: the exact topic "xt=urn:" + "bt" + "ih:" and the report-id names.
inline constexpr char kBtWord[] = "bt";
// The magnet kind's word in report-id names.
inline constexpr char kMagnetWord[] = "magnet";
// The ed2k kind's word in report-id names.
inline constexpr char kEd2kWord[] = "ed2k";
// The suffix of a torrent file, without its dot.
inline constexpr char kTorrentSuffix[] = "torrent";

// Whether text opens with the scheme word, in any case ("ED2K://" is an ed2k link).
inline bool HasScheme(const std::string& text, const char* scheme) {
  size_t n = std::strlen(scheme);
  return text.size() >= n && wyr_strnicmp(text.c_str(), scheme, static_cast<int32_t>(n)) == 0;
}

}  // namespace link_words
