/*
 * Turns lists of IPv4 endpoints into flat 6-byte records and back, and moves such images to and
 * from disk. The two parsers work on bytes already in memory, while saving builds the image first,
 * judges it by its size, and only then replaces the file.
 */
#include "engine/bt/dht/DhtNodeFile.h"

#include <algorithm>
#include <cstdio>

#include "runtime/fs/wyr_file_replace.h"

namespace BT::dht {

std::vector<Endpoint> ParseNodesFile(const std::string& bytes, size_t limit) {
  std::vector<Endpoint> out;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  // Stops at a partial record: 20 bytes give 3 endpoints and the last 2 bytes are dropped.
  for (size_t off = 0; off + kCompactPeer <= bytes.size() && out.size() < limit; off += kCompactPeer)
    out.push_back(GetEndpoint(p + off));
  return out;
}

std::vector<Endpoint> ParseZvNodesFile(const std::string& bytes, size_t limit) {
  if (bytes.size() < 4)
    return {};
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint32_t count = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
  const size_t whole = (bytes.size() - 4) / kCompactPeer;
  // The count comes from the file, so the bytes present cap it: a count of 1000 in a 22-byte image
  // gives (22 - 4) / 6 = 3 records.
  size_t n = std::min<size_t>(count, whole);
  n = std::min(n, limit);
  std::vector<Endpoint> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i)
    out.push_back(GetEndpoint(p + 4 + i * kCompactPeer));
  return out;
}

std::string NodesFileImage(const std::vector<Endpoint>& good, const std::vector<Endpoint>& routers) {
  std::string out;
  size_t n = 0;
  for (const Endpoint& e : good) {
    if (n >= kMaxSavedNodes)
      break;
    bool router = false;
    // A router matches on address and port together, and a skipped one does not use up the limit.
    for (const Endpoint& r : routers)
      router |= r == e;
    if (router)
      continue;
    uint8_t rec[kCompactPeer];
    PutEndpoint(e, rec);
    out.append(reinterpret_cast<const char*>(rec), sizeof rec);
    ++n;
  }
  return out;
}

SaveResult SaveNodesFile(const std::string& path, const std::vector<Endpoint>& good,
                         const std::vector<Endpoint>& routers) {
  const std::string image = NodesFileImage(good, routers);
  if (image.size() / kCompactPeer < kMinNodesToSave)
    return SaveResult::kKept;
  return wyr_replace_file(path.c_str(), image.data(), image.size()) == 0 ? SaveResult::kWritten : SaveResult::kFailed;
}

std::string ReadSmallFile(const std::string& path, size_t limit) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr)
    return out;
  char buf[4096];
  size_t got;
  while (out.size() < limit && (got = std::fread(buf, 1, std::min(sizeof buf, limit - out.size()), f)) > 0)
    out.append(buf, got);
  std::fclose(f);
  return out;
}

}  // namespace BT::dht
