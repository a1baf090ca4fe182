#include "engine/bt/dht/DhtBootstrap.h"
#include "engine/bt/dht/DhtNodeFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fsys_temp_dir.h"
#include "kill9_harness.h"

namespace {

using namespace BT::dht;

NodeId IdWithFirstByte(uint8_t first) {
  NodeId id;
  for (size_t i = 0; i < id.size(); ++i)
    id[i] = static_cast<uint8_t>(0x10 + i);
  id[0] = first;
  return id;
}

// What each tick does: the step that ran, the action, and for quarter searches the
// target's top two bits.
struct Tick {
  uint8_t ranStep;
  BootstrapAction action;
  int quarter;  // -1: not a quarter search
};

struct BootstrapCase {
  const char* name;
  uint8_t firstByte;
  std::vector<Tick> ticks;  // from step 5 on
};

const BootstrapCase kBootstrapCases[] = {
    // Quarter 01: step 5 is skipped, the quarters searched are 10, 11 and 00.
    {"quarter_01",
     0x55,
     {{6, BootstrapAction::kSearch, 2},
      {7, BootstrapAction::kSearch, 3},
      {8, BootstrapAction::kSearch, 0},
      {9, BootstrapAction::kNothing, -1},
      {10, BootstrapAction::kPingRouters, -1},
      {11, BootstrapAction::kNothing, -1},
      {12, BootstrapAction::kNothing, -1}}},
    // Quarter 00: steps 5 to 7 search 01, 10, 11; step 8 is skipped and 9 does nothing.
    {"quarter_00",
     0x12,
     {{5, BootstrapAction::kSearch, 1},
      {6, BootstrapAction::kSearch, 2},
      {7, BootstrapAction::kSearch, 3},
      {9, BootstrapAction::kNothing, -1},
      {10, BootstrapAction::kPingRouters, -1},
      {11, BootstrapAction::kNothing, -1},
      {12, BootstrapAction::kNothing, -1}}},
    // Quarter 11: step 7 is skipped.
    {"quarter_11",
     0xc3,
     {{5, BootstrapAction::kSearch, 1},
      {6, BootstrapAction::kSearch, 2},
      {8, BootstrapAction::kSearch, 0},
      {9, BootstrapAction::kNothing, -1},
      {10, BootstrapAction::kPingRouters, -1},
      {11, BootstrapAction::kNothing, -1},
      {12, BootstrapAction::kNothing, -1}}},
};

class Bootstrap : public ::testing::TestWithParam<BootstrapCase> {};

TEST_P(Bootstrap, StepsFillNearUsThenTheOtherQuarters) {
  const BootstrapCase& c = GetParam();
  const NodeId self = IdWithFirstByte(c.firstByte);
  uint8_t random[kIdLength];
  std::memset(random, 0xa5, sizeof random);
  uint8_t step = 0;
  // Steps 0-4: the first 5 + step bytes are ours, the rest random.
  for (uint8_t s = 0; s < 5; ++s) {
    NodeId target{};
    ASSERT_EQ(NextBootstrapStep(&step, self, random, &target), BootstrapAction::kSearch);
    EXPECT_EQ(step, s + 1);
    EXPECT_EQ(std::memcmp(target.data(), self.data(), 5u + s), 0);
    EXPECT_EQ(target[5u + s], 0xa5);
  }
  for (const Tick& t : c.ticks) {
    NodeId target{};
    const BootstrapAction a = NextBootstrapStep(&step, self, random, &target);
    EXPECT_EQ(a, t.action) << int(t.ranStep);
    EXPECT_EQ(step, t.ranStep + 1);
    if (t.quarter >= 0) {
      EXPECT_EQ(target[0] >> 6, t.quarter);
      EXPECT_NE(target[0] >> 6, self[0] >> 6);
      EXPECT_EQ(target[0] & 0x3f, 0xa5 & 0x3f);
    }
  }
  // Past the schedule: nothing, the counter only counts.
  EXPECT_EQ(step, kBootstrapSteps);
  NodeId target{};
  EXPECT_EQ(NextBootstrapStep(&step, self, random, &target), BootstrapAction::kNothing);
  EXPECT_EQ(step, kBootstrapSteps + 1);
}

INSTANTIATE_TEST_SUITE_P(All, Bootstrap, ::testing::ValuesIn(kBootstrapCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CompactPeers, WholeRecordsOnly) {
  struct Row {
    size_t length;
    size_t peers;
  };
  const Row rows[] = {{13, 2}, {5, 0}, {6, 1}, {0, 0}, {12, 2}};
  uint8_t data[13];
  for (size_t i = 0; i < sizeof data; ++i)
    data[i] = static_cast<uint8_t>(i + 1);
  for (const Row& r : rows)
    EXPECT_EQ(SplitCompactPeers(data, r.length).size(), r.peers) << r.length;
  const auto two = SplitCompactPeers(data, 13);
  EXPECT_EQ(two[0], (Endpoint{0x01020304, 0x0506}));
  EXPECT_EQ(two[1], (Endpoint{0x0708090a, 0x0b0c}));
}

std::vector<Endpoint> Nodes(size_t n, uint32_t base = 0x7f000001) {
  std::vector<Endpoint> out;
  for (size_t i = 0; i < n; ++i)
    out.push_back({base + static_cast<uint32_t>(i), static_cast<uint16_t>(7000 + i)});
  return out;
}

TEST(NodeFile, ImageSkipsRoutersAndKeepsAHundred) {
  const auto good = Nodes(130);
  const std::string image = NodesFileImage(good, {good[0], good[5]});
  EXPECT_EQ(image.size(), kMaxSavedNodes * kCompactPeer);
  const auto back = ParseNodesFile(image);
  ASSERT_EQ(back.size(), kMaxSavedNodes);
  EXPECT_EQ(back[0], good[1]);
  EXPECT_EQ(back[4], good[6]);
  // A partial record at the end is not read; a limit stops reading.
  EXPECT_EQ(ParseNodesFile(image.substr(0, 6 * 3 + 4)).size(), 3u);
  EXPECT_EQ(ParseNodesFile(image, 15).size(), 15u);
}

TEST(NodeFile, ZvCountIsBoundedByTheFile) {
  struct Row {
    uint32_t count;
    size_t records;
    size_t limit;
    size_t read;
  };
  const Row rows[] = {
      {2, 2, 10, 2},
      {1000000, 3, 10, 3},  // the count claims more than the file holds
      {0xffffffff, 0, 10, 0},
      {5, 5, 2, 2},   // the limit
      {1, 4, 10, 1},  // the count is less than the records
  };
  for (const Row& r : rows) {
    std::string file;
    for (int i = 0; i < 4; ++i)
      file += static_cast<char>((r.count >> (8 * i)) & 0xff);
    for (const Endpoint& e : Nodes(r.records)) {
      uint8_t rec[kCompactPeer];
      PutEndpoint(e, rec);
      file.append(reinterpret_cast<const char*>(rec), sizeof rec);
    }
    file += "xyz";  // a partial record
    EXPECT_EQ(ParseZvNodesFile(file, r.limit).size(), r.read) << r.count;
  }
  EXPECT_TRUE(ParseZvNodesFile("abc", 10).empty());
}

TEST(NodeFile, AShortListKeepsTheSavedFile) {
  FsysTempDir dir;
  const std::string path = dir.file("dhtnodes.dat");
  ASSERT_EQ(SaveNodesFile(path, Nodes(20), {}), SaveResult::kWritten);
  const std::string saved = fsys_read_file(path);
  EXPECT_EQ(saved.size(), 20 * kCompactPeer);
  // Seven good nodes, or eight of which one is a router: the file stays.
  EXPECT_EQ(SaveNodesFile(path, Nodes(7, 0x0a000001), {}), SaveResult::kKept);
  const auto eight = Nodes(8, 0x0a000001);
  EXPECT_EQ(SaveNodesFile(path, eight, {eight[3]}), SaveResult::kKept);
  EXPECT_EQ(fsys_read_file(path), saved);
  // Eight: replaced whole.
  EXPECT_EQ(SaveNodesFile(path, eight, {}), SaveResult::kWritten);
  EXPECT_EQ(ParseNodesFile(fsys_read_file(path)), eight);
  // A folder that is not there: failed, nothing made.
  EXPECT_EQ(SaveNodesFile(dir.file("none/dhtnodes.dat"), eight, {}), SaveResult::kFailed);
  EXPECT_EQ(ReadSmallFile(dir.file("none/dhtnodes.dat"), 100), "");
  EXPECT_EQ(ReadSmallFile(path, 12).size(), 12u);
}

// A helper saves the node file in a loop (ten nodes, three, thirty) and is killed at
// random moments: the file left is always one whole list, never a mix, a cut file or
// the short one.
TEST(NodeFileKill9, TheFileLeftIsAlwaysOneWholeList) {
  FsysTempDir dir;
  const std::string path = dir.file("dhtnodes.dat");
  auto image = [](uint16_t base, uint16_t count) {
    std::vector<Endpoint> nodes;
    for (uint16_t i = 0; i < count; ++i)
      nodes.push_back(Endpoint{0x7f000001, static_cast<uint16_t>(base + i)});
    return NodesFileImage(nodes, {});
  };
  const std::string ten = image(1000, 10), thirty = image(2000, 30);
  int seen = 0;
  const int rounds = kill9::Rounds(
      FW_HELPER_DHT_NODES_SAVER, kill9::BudgetMs(3), 11, 2, 40, [&](int) { return std::vector<std::string>{path}; },
      [&](int, const kill9::RunEnd& end) {
        EXPECT_TRUE(end.started);
        if (!fsys_exists(path))
          return true;  // killed before its first save
        const std::string left = fsys_read_file(path);
        EXPECT_TRUE(left == ten || left == thirty) << left.size() << " bytes";
        ++seen;
        return !::testing::Test::HasFailure();
      },
      [&] { return fsys_exists(path); });
  EXPECT_GT(rounds, 0);
  EXPECT_GT(seen, 0);
}

}  // namespace
