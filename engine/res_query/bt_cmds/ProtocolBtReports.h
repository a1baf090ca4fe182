// The BitTorrent sub-file reports to the BitTorrent hub, sent once a file of a
// torrent is downloaded and verified: the insert report (command type 32, version 63,
// command 4003, reply 4004) when the hub's index of the file was missing or wrong,
// and the vote (type 33, version 61, 4005/4006) when the index asked for one.
// Fire-and-forget: the sub-task makes one without a listener, hands it to
// HubClientsManager::delegate and never touches it again. Neither has a reply record;
// a failing reply posts minus the control code for 115015, other codes as they are.
// The application name and product flag are the engine's at the call. Host "server"
// / "report_insert_bt_res_host" or "vote_bt_info_host" (ports "..._port", 80), the
// unified access client ("mshub", "report") only for the built-in host with
// "zvuagc_hub"/"switch" on. Download thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/res_query/query_cmds/ProtocolReports.h"

class ReportInsertBtResParam : public ProtocolParam {
 public:
  std::string infoHash;     // 20 bytes
  uint32_t fileIndex = 0;   // the file's real index in the torrent
  uint32_t reportCause = 0;
  uint64_t fileSize = 0;
  std::string cid;
  std::string gcid;
  uint32_t gcidLevel = 90;  // 10 when the index had a BCID
  uint32_t blockSize = 0;
  std::string bcid;
  uint64_t torrentSize = 0;
  uint64_t fileOffset = 0;
  uint32_t pieceLength = 0;
  std::string appName;      // set by the command
  uint32_t productFlag = 0; // set by the command
};

class VoteBtInfoParam : public ProtocolParam {
 public:
  std::string infoHash;
  uint32_t fileIndex = 0;
  uint64_t fileSize = 0;
  std::string cid;
  std::string gcid;
  uint32_t gcidLevel = 90;
  uint64_t btPeerBytes = 0;
  uint64_t serverBytes = 0;
  uint64_t p2pBytes = 0;
  std::string bcid;         // empty unless the index asked for it
  uint64_t torrentSize = 0;
  uint64_t fileOffset = 0;
  uint32_t pieceLength = 0;
  std::string appName;      // set by the command
  uint32_t productFlag = 0; // set by the command
};

// Report cause values (the first mismatch found).
enum BtReportCause : uint32_t {
  BT_REPORT_NO_CID = 1,
  BT_REPORT_NO_GCID = 2,
  BT_REPORT_NO_BCID = 4,
  BT_REPORT_CID_DIFFERS = 8,
  BT_REPORT_GCID_DIFFERS = 16,
  BT_REPORT_SIZE_DIFFERS = 32,
};

class ProtocolReportBtInsertRes : public HubReportProtocol {
 public:
  static constexpr uint32_t kInsertVersion = 63;
  static constexpr uint16_t kCommand = 4003;
  static constexpr uint16_t kReplyCommand = 4004;
  static const HubCmdServer kServer;

  ProtocolReportBtInsertRes(IQueryHubEvent* listener, uint32_t report_id);
  // Copies the record, adds the application name and product flag; Query's result.
  int32_t ReportInsertRes(const ReportInsertBtResParam* param);
  int32_t SetQueryParam(ProtocolParam* param) override;
};

class ProtocolVoteBtInfo : public HubReportProtocol {
 public:
  static constexpr uint32_t kVoteVersion = 61;
  static constexpr uint16_t kCommand = 4005;
  static constexpr uint16_t kReplyCommand = 4006;
  static const HubCmdServer kServer;

  explicit ProtocolVoteBtInfo(IQueryHubEvent* listener);
  int32_t VoteBtInfo(const VoteBtInfoParam* param);
  int32_t SetQueryParam(ProtocolParam* param) override;
};
