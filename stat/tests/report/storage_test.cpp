/*
 * Checks the report queue from node to file: how nodes are encoded, which levels let them be made,
 * which ones are selected for sending, and what survives saves, restarts and damaged files. Nodes
 * come from a ReportFactory fed with the small configuration below and go into a ReportStorage or
 * ReportManager, newest at the front. They are reference counted: a test releases its own
 * reference after adding a node, and also releases each node that a selection hands out. Selecting
 * does not remove nodes, so the order can be inspected before a save.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tinyxml.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fsys_temp_dir.h"
#include "runtime/fs/wyr_file_replace.h"
#include "stat/report/config/ConfigManager.h"
#include "stat/report/storage/ReportEventNode.h"
#include "stat/report/storage/ReportFactory.h"
#include "stat/report/storage/ReportHeartbeatNode.h"
#include "stat/report/storage/ReportManager.h"
#include "stat/report/storage/ReportStorage.h"

using namespace zvstat;

namespace {

// A node's report level is the report_time of its priority level, not the level's id: "e2" has
// priority 2 and gives -1. A report_time of -2, as for "off", means that no node is made. "hb" has
// a second priority for its start and end heartbeats.
const char kConfig[] =
    "<config><server><tcp host=\"127.0.0.1\" port=\"9\"/></server>"
    "<priority><level id=\"0\" report_time=\"0\"/><level id=\"1\" report_time=\"1\"/>"
    "<level id=\"2\" report_time=\"-1\"/><level id=\"3\" report_time=\"-2\"/></priority>"
    "<stat><event index=\"5\" key=\"e0\" priority=\"0\"/><event index=\"6\" key=\"e1\" priority=\"1\"/>"
    "<event index=\"7\" key=\"e2\" priority=\"2\"/><event index=\"8\" key=\"off\" priority=\"3\"/>"
    "<event index=\"9\" key=\"hb\" priority=\"1\" start_end_priority=\"0\"/></stat></config>";

class Factory {
 public:
  Factory() {
    EXPECT_TRUE(config_.load_config_from_buffer(kConfig));
    factory_.set_config_manager(&config_);
  }
  // n goes into the first cost and into the time, so it marks the node: Costs reads it back to
  // show the list order. The caller owns the returned reference.
  ReportNode* Event(const char* key, uint32_t n, const std::string& ext = "") {
    return factory_.create_event_node(key, "a1", "", n, 2, 3, 4, ext.c_str(), 1700000000 + n);
  }
  ReportFactory factory_;
  ConfigManager config_;
};

// The costs of the event nodes of the storage in list order (front first).
std::vector<uint32_t> Costs(ReportStorage& s) {
  std::vector<ReportNode*> nodes;
  // Network type 2, a count beyond what the tests store and no byte cap select the whole list. The
  // cast below holds only while the storage has event nodes alone.
  s.load_first_n_report_nodes(&nodes, 1 << 20, 0, 2, UINT64_MAX);
  std::vector<uint32_t> out;
  for (ReportNode* n : nodes) {
    out.push_back(static_cast<ReportEventNode*>(n)->get_cost(0));
    n->release();
  }
  return out;
}

std::string Hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  // High digit first and bytes in buffer order, so a little-endian 6 in four bytes reads 06000000.
  for (size_t i = 0; i < n; ++i) {
    s.push_back(d[p[i] >> 4]);
    s.push_back(d[p[i] & 15]);
  }
  return s;
}

}  // namespace

TEST(ReportNode, EncodesByteForByte) {
  Factory f;
  ReportNode* ev = f.factory_.create_event_node("e1", "ab", nullptr, 1, 2, 3, 0xFFFFFFFF, "k=v", 0x0102030405060708ull);
  ASSERT_NE(nullptr, ev);
  // The fixed part is 42 bytes: process id 2, index 4, three text lengths 12, four costs 16 and
  // time 8. The texts "ab" and "k=v" add 2 and 3; the null attribute counts as empty.
  ASSERT_EQ(42 + 2 + 0 + 3, ev->get_encode_length());
  std::vector<uint8_t> buf(static_cast<size_t>(ev->get_encode_length()));
  // One byte too few is refused as a whole. The third argument of encode is added to the time, so
  // with 0x10 the lowest time byte goes from 08 to 18.
  EXPECT_FALSE(ev->encode(buf.data(), ev->get_encode_length() - 1, 0));
  ASSERT_TRUE(ev->encode(buf.data(), static_cast<int32_t>(buf.size()), 0x10));
  EXPECT_EQ(
      "0000"              // process id
      "06000000"          // index 6, widened
      "020000006162"      // "ab"
      "00000000"          // empty attribute2
      "01000000" "02000000" "03000000" "ffffffff"
      "030000006b3d76"    // "k=v"
      "1807060504030201", // time + offset
      Hex(buf.data(), buf.size()));
  ev->release();

  ReportNode* hb = f.factory_.create_heartbeat_node("hb", 1234, HEARTBEAT_END, "", 7);
  ASSERT_NE(nullptr, hb);
  // Process id 2, sequence id 4, index 4, status 4, ext length 4 and time 8. The sequence id comes
  // before the index: 1234 is 0x04d2, written d2040000.
  ASSERT_EQ(26, hb->get_encode_length());
  std::vector<uint8_t> hbuf(26);
  ASSERT_TRUE(hb->encode(hbuf.data(), 26, 0));
  EXPECT_EQ("0000" "d2040000" "09000000" "02000000" "00000000" "0700000000000000", Hex(hbuf.data(), hbuf.size()));
  EXPECT_EQ(4, hb->get_class_type());
  hb->release();
}

TEST(ReportFactory, LevelsDecideWhatIsMadeAndAtWhichReportLevel) {
  Factory f;
  EXPECT_EQ(nullptr, f.factory_.create_event_node("unknown", "", "", 0, 0, 0, 0, "", 1));
  EXPECT_EQ(nullptr, f.factory_.create_event_node("off", "", "", 0, 0, 0, 0, "", 1));  // report time -2
  // Start and end heartbeats take the start/end level (0), tracks the event's level (1).
  ReportNode* start = f.factory_.create_heartbeat_node("hb", 1, HEARTBEAT_START, "", 1);
  ReportNode* track = f.factory_.create_heartbeat_node("hb", 1, HEARTBEAT_TRACK, "", 1);
  ReportNode* end = f.factory_.create_heartbeat_node("hb", 1, HEARTBEAT_END, "", 1);
  // A null key still gives a node, with index 0, while an unknown key gives none.
  ReportNode* null_key = f.factory_.create_event_node(nullptr, nullptr, nullptr, 0, 0, 0, 0, nullptr, 1);
  ASSERT_TRUE(start && track && end && null_key);
  EXPECT_EQ(0, start->get_report_level());
  EXPECT_EQ(1, track->get_report_level());
  EXPECT_EQ(0, end->get_report_level());
  EXPECT_EQ(0, null_key->get_index());
  for (ReportNode* n : {start, track, end, null_key}) n->release();
}

// Saved, loaded and saved again: the same order, newest first, every time.
TEST(ReportStorage, LoadKeepsTheFilesOrderAcrossRestarts) {
  Factory f;
  FsysTempDir dir;
  const std::string path = dir.file("s.xml");
  {
    // The block ends this storage's life, so only the file carries the nodes into the loop below.
    ReportStorage s;
    s.init(10);
    s.set_report_storage_path(path);
    for (uint32_t n : {1u, 2u, 3u}) {  // A, B, C tracked in that order: C is the newest
      ReportNode* node = f.Event("e0", n);
      s.add_node(node);
      node->release();
    }
    ASSERT_EQ((std::vector<uint32_t>{3, 2, 1}), Costs(s));
    ASSERT_TRUE(s.save());
  }
  std::string first;
  for (int restart = 0; restart < 3; ++restart) {
    ReportStorage s;
    s.init(10);
    s.set_report_storage_path(path);
    ASSERT_TRUE(s.load());
    EXPECT_EQ((std::vector<uint32_t>{3, 2, 1}), Costs(s)) << "restart " << restart;
    ASSERT_TRUE(s.save());
    // The reference is the file as rewritten after the first load, so the comparison says
    // something only from the second pass on; the order is checked in each pass.
    if (restart == 0) first = fsys_read_file(path);
    EXPECT_EQ(first, fsys_read_file(path));
  }
  // The file is the printed root element, no declaration.
  EXPECT_EQ(0u, first.find("<root>"));
}

TEST(ReportStorage, TheNodeOverTheLimitDropsTheOldest) {
  Factory f;
  ReportStorage s;
  s.init(2000);
  for (uint32_t n = 1; n <= 2001; ++n) {
    ReportNode* node = f.Event("e0", n);
    s.add_node(node);
    // The storage keeps its own reference, so the node lives on in the list after this.
    node->release();
  }
  EXPECT_EQ(2000, s.count());
  const std::vector<uint32_t> costs = Costs(s);
  EXPECT_EQ(2001u, costs.front());
  EXPECT_EQ(2u, costs.back());  // node 1 is gone
}

// The loader's element rules: "abc" ext data loads empty; a node lacking cost3 is
// dropped and the others load; unknown types are skipped; the limit holds.
TEST(ReportStorage, IncompleteElementsAreSkipped) {
  // Two of the six elements load: the first event and the heartbeat 1001. The event of time 11 has
  // no cost3, the heartbeat 1002 has no status, and the other two have an unknown type or none.
  // YT0x is base64 for a=1, while "abc" is one character short of a full group of four.
  const char* xml =
      "<root>"
      "<node type=\"ReportEventNode\"><index>5</index><process_id>1</process_id><time>10</time>"
      "<report_time>0</report_time><ext_data>abc</ext_data><attribute1>x</attribute1><attribute2/>"
      "<cost1>1</cost1><cost2>2</cost2><cost3>3</cost3><cost4>4</cost4></node>"
      "<node type=\"ReportEventNode\"><index>5</index><process_id>1</process_id><time>11</time>"
      "<report_time>0</report_time><attribute1/><attribute2/><cost1>2</cost1><cost2>2</cost2><cost4>4</cost4></node>"
      "<node type=\"Other\"><index>5</index></node>"
      "<node><index>5</index></node>"
      "<node type=\"ReportHeartbeatNode\"><index>9</index><process_id>0</process_id><time>12</time>"
      "<report_time>1</report_time><ext_data>YT0x</ext_data><seqid>1001</seqid><status>2</status></node>"
      "<node type=\"ReportHeartbeatNode\"><index>9</index><process_id>0</process_id><time>12</time>"
      "<report_time>1</report_time><seqid>1002</seqid></node>"
      "</root>";
  ReportStorage s;
  s.init(10);
  ASSERT_TRUE(s.load_from_text(xml));
  std::vector<ReportNode*> nodes;
  // Asserted, since the indexing and the casts below rely on exactly these two nodes in the order
  // of the file.
  ASSERT_EQ(2, s.load_first_n_report_nodes(&nodes, 10, 0, 2));
  auto* ev = static_cast<ReportEventNode*>(nodes[0]);
  EXPECT_EQ(0, ev->get_class_type());
  EXPECT_EQ("", ev->get_ext_data());
  EXPECT_EQ("x", ev->get_attribute1());
  EXPECT_EQ(1u, ev->get_cost(0));
  auto* hb = static_cast<ReportHeartbeatNode*>(nodes[1]);
  EXPECT_EQ(1001u, hb->get_seq_id());
  EXPECT_EQ("a=1", hb->get_ext_data());
  for (ReportNode* n : nodes) n->release();

  // With a limit of 1, only one of the two loadable elements may stay.
  ReportStorage small;
  small.init(1);
  ASSERT_TRUE(small.load_from_text(xml));
  EXPECT_EQ(1, small.count());
  // Text that does not parse, and text without a root element, are reported as failures, unlike
  // the single bad elements above.
  EXPECT_FALSE(small.load_from_text("<root"));
  EXPECT_FALSE(small.load_from_text(""));
}

struct SelectCase {
  uint32_t net_type;
  std::vector<int32_t> levels;  // of the nodes selected, newest first
};
class Selection : public ::testing::TestWithParam<SelectCase> {};
// Network type 2 sends everything, 3 only report level 0, any other nothing.
TEST_P(Selection, ByNetworkType) {
  Factory f;
  ReportStorage s;
  s.init(100);
  // Their report levels are 0, 1, -1 and 0 in the order of adding, so newest first reads 0, -1, 1,
  // 0. Network type 3 leaves the two zeros.
  for (const char* key : {"e0", "e1", "e2", "e0"}) {
    ReportNode* n = f.Event(key, 1);
    s.add_node(n);
    n->release();
  }
  std::vector<ReportNode*> nodes;
  s.load_first_n_report_nodes(&nodes, 100, 0, GetParam().net_type);
  std::vector<int32_t> levels;
  for (ReportNode* n : nodes) {
    levels.push_back(n->get_report_level());
    n->release();
  }
  EXPECT_EQ(GetParam().levels, levels);
}
INSTANTIATE_TEST_SUITE_P(All, Selection,
                         ::testing::Values(SelectCase{2, {0, -1, 1, 0}}, SelectCase{3, {0, 0}}, SelectCase{1, {}},
                                           SelectCase{0, {}}, SelectCase{4, {}}));

TEST(ReportStorage, SelectionStopsAtTheCountAndAtTheByteCap) {
  Factory f;
  ReportStorage s;
  s.init(100);
  // Long ext data of one length makes all ten nodes the same size, so the byte cap can be given in
  // nodes.
  const std::string ext(1000, 'x');
  for (uint32_t n = 1; n <= 10; ++n) {
    ReportNode* node = f.Event("e0", n, ext);
    s.add_node(node);
    node->release();
  }
  std::vector<ReportNode*> nodes;
  EXPECT_EQ(3, s.load_first_n_report_nodes(&nodes, 3, 0, 2));
  const uint64_t one = static_cast<uint64_t>(nodes[0]->get_encode_length());
  for (ReportNode* n : nodes) n->release();
  nodes.clear();
  // A cap of four and a half nodes: the fourth fits, the fifth would pass it. The half keeps the
  // cap away from an exact multiple, where the result would hang on how equality is treated.
  EXPECT_EQ(4, s.load_first_n_report_nodes(&nodes, 100, 0, 2, one * 4 + one / 2));
  for (ReportNode* n : nodes) n->release();
  nodes.clear();
  // Without this rule a front node larger than the cap would never be selected and would hold up
  // the queue.
  EXPECT_EQ(1, s.load_first_n_report_nodes(&nodes, 100, 0, 2, 1));  // at least one
  for (ReportNode* n : nodes) n->release();
}

// A storage file over 64 MiB is set aside and the queue starts empty.
TEST(ReportStorage, AnOversizedFileIsSetAside) {
  FsysTempDir dir;
  const std::string path = dir.file("s.xml");
  // The comma expression writes the file first, then gives its path to truncate, which extends it
  // to one byte over the limit without the test having to write 64 MiB.
  ASSERT_EQ(0, truncate((fsys_write_file(path, "<root/>"), path.c_str()), (64 << 20) + 1));
  ReportStorage s;
  s.init(10);
  s.set_report_storage_path(path);
  EXPECT_FALSE(s.load());
  EXPECT_EQ(0, s.count());
  EXPECT_FALSE(fsys_exists(path));
  EXPECT_TRUE(fsys_exists(path + ".bad"));
}

// A save that fails leaves the old file and the changed flag, so the next period
// saves again; before, the flag was cleared first and the change waited for another.
TEST(ReportManager, AFailedSaveKeepsTheOldFileAndIsRetried) {
  Factory f;
  FsysTempDir dir;
  const std::string folder = dir.file("d");
  ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
  const std::string path = folder + "/s.xml";
  ReportSender sender;
  ReportManager m;
  m.init(&sender, 10, 10, 2);
  m.set_storage_path(path);
  ReportNode* a = f.Event("e0", 1);
  m.add_report(a);
  a->release();
  ASSERT_TRUE(m.save());
  const std::string old = fsys_read_file(path);
  ReportNode* b = f.Event("e0", 2);
  m.add_report(b);
  b->release();
  // A folder in the way of the temporary file: the replacement cannot start.
  const std::string temp = wyr_replace_file_temp_name(path.c_str());
  // The name comes from the helper of the file replacement itself, so the folder stands exactly
  // where the temporary file would go. It blocks the save even for root, which a folder without
  // write permission would not.
  ASSERT_EQ(0, mkdir(temp.c_str(), 0755));
  EXPECT_FALSE(m.save());
  EXPECT_TRUE(m.changed());
  EXPECT_EQ(old, fsys_read_file(path));
  // The second attempt shows that the first failure did not use up the flag.
  EXPECT_FALSE(m.save());  // still failing, still pending
  EXPECT_TRUE(m.changed());
  ASSERT_EQ(0, rmdir(temp.c_str()));
  EXPECT_TRUE(m.save());
  EXPECT_FALSE(m.changed());
  // A fresh storage reads the file back, so the result comes from the disk and not from the
  // manager's memory: both nodes, including the one added before the failed saves.
  ReportStorage check;
  check.init(10);
  check.set_report_storage_path(path);
  ASSERT_TRUE(check.load());
  EXPECT_EQ((std::vector<uint32_t>{2, 1}), Costs(check));
}
