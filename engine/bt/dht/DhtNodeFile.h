// The DHT manager's node files in the engine's working folder:
//   "dhtnodes.dat"    6-byte records (IPv4 address, port, network order), no header,
//                     at most 100; replaced whole (crash-safe) when saved;
//   "dhtnodes.zv.dat" a 32-bit little-endian count, then 6-byte records; read only.
// No state; any thread (the files are the caller's to serialise).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/bt/dht/KrpcMessage.h"

namespace BT::dht {

constexpr size_t kMaxSavedNodes = 100;
// Fewer good nodes than this are not worth a save: the old file is kept.
constexpr size_t kMinNodesToSave = 8;

// The records of a "dhtnodes.dat" image, up to limit, until one is not whole.
std::vector<Endpoint> ParseNodesFile(const std::string& bytes, size_t limit = kMaxSavedNodes);
// The records of a "dhtnodes.zv.dat" image: at most the count it gives, at most as
// many as the image holds whole, at most limit.
std::vector<Endpoint> ParseZvNodesFile(const std::string& bytes, size_t limit);
// The image to save: good nodes in order, skipping any equal to a router, at most
// kMaxSavedNodes.
std::string NodesFileImage(const std::vector<Endpoint>& good, const std::vector<Endpoint>& routers);

enum class SaveResult { kWritten, kKept, kFailed };
// Replaces path with the image of good (see NodesFileImage) unless it would hold
// fewer than kMinNodesToSave records: then the file on disk stays as it is.
SaveResult SaveNodesFile(const std::string& path, const std::vector<Endpoint>& good,
                         const std::vector<Endpoint>& routers);
// The whole file at path (empty when missing or unreadable); reads at most limit bytes.
std::string ReadSmallFile(const std::string& path, size_t limit);

}  // namespace BT::dht
