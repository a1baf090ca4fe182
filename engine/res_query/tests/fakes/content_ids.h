// The content identity of a file as the hubs know it, and the index hub's answer that
// names it, for the tests that run a download against a fake index hub.
#pragma once

#include <openssl/sha.h>

#include <cstdint>
#include <string>

#include "TaskStandIn.h"
#include "engine/data_manager/file/DownloadFile.h"
#include "fake_hub_reader.h"

namespace fake_hub {

// The block digests, the GCID (the digest of those), and the CID (the digest of the
// whole file up to 60 KiB, else of three 20 KiB samples: start, one third, end).
struct ContentIds {
  std::string cid, gcid, bcid;
};

inline std::string ContentSha1(const std::string& s) {
  unsigned char out[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(s.data()), s.size(), out);
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

inline ContentIds IdsOf(const std::string& content) {
  ContentIds ids;
  ids.bcid = http_fakes::BcidOf(content);
  ids.gcid = ContentSha1(ids.bcid);
  const uint64_t n = content.size();
  if (n <= 61440) {
    ids.cid = ContentSha1(content);
  } else {
    ids.cid = ContentSha1(content.substr(0, 20480) + content.substr(n / 3, 20480) + content.substr(n - 20480, 20480));
  }
  return ids;
}

// The index hub's answer by URL: the identity with its block digests, the hub's
// control word, file suffix and no download strategy. Without bcid the answer says
// the block digests are missing.
struct IndexBodyOptions {
  uint32_t controlFlag = 0;  // 2: the hub asks for a vote on the URL
  bool bcid = true;
  std::string suffix = "bin";
  uint32_t gcidLevel = 10;
  uint32_t resultStatus = 0;  // bit 2: the URL is known to be hijacked (level 100, ask the CDN)
};
inline std::string IndexBody(const ContentIds& ids, uint64_t size, const IndexBodyOptions& o = {}) {
  std::string b;
  PutText(b, ids.cid);
  PutValue(b, size);
  PutText(b, ids.gcid);
  PutValue(b, static_cast<uint32_t>(DownloadFile::GetBlockSizeFromFileSize(size)));
  PutValue(b, o.gcidLevel);
  PutText(b, o.bcid ? ids.bcid : std::string());
  PutValue(b, o.controlFlag);
  for (int i = 0; i < 2; ++i) PutValue(b, uint32_t{0});
  PutValue(b, uint8_t{0});
  PutValue(b, uint8_t{0});
  PutText(b, o.suffix);
  PutValue(b, uint32_t{0});  // download strategy: none
  PutValue(b, uint8_t{o.bcid ? uint8_t{1} : uint8_t{0}});
  PutValue(b, o.resultStatus);
  PutValue(b, uint32_t{0});  // error code
  return b;
}

}  // namespace fake_hub
