// Test helper: saves "dhtnodes.dat" at the path given, over and over, until killed:
// ten nodes, then three (too few: the file stays), then thirty, and again. The nodes
// are 127.0.0.1 at ports 1000 + i (the ten) and 2000 + i (the thirty).
#include <cstdint>
#include <vector>

#include "engine/bt/dht/DhtNodeFile.h"

namespace {

std::vector<BT::dht::Endpoint> Nodes(uint16_t base, uint16_t count) {
  std::vector<BT::dht::Endpoint> out;
  for (uint16_t i = 0; i < count; ++i)
    out.push_back(BT::dht::Endpoint{0x7f000001, static_cast<uint16_t>(base + i)});
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2)
    return 2;
  const std::vector<BT::dht::Endpoint> lists[] = {Nodes(1000, 10), Nodes(3000, 3), Nodes(2000, 30)};
  for (;;)
    for (const auto& nodes : lists)
      if (BT::dht::SaveNodesFile(argv[1], nodes, {}) == BT::dht::SaveResult::kFailed)
        return 4;
}
