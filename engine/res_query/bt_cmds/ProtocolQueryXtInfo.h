// The BitTorrent hubs' torrent information commands, both in the extended packet
// form. Download thread.
//
// ProtocolQueryXtInfo (command type 11): asks the BitTorrent hub for the content ids
// (CID, GCID, BCID) and size of one file of a torrent, named by the info hash and
// the file's index. Version 63, command 4001, reply 4002. It keeps its transport
// after a result, so the task's next sub-file query reuses the HTTP connection;
// ResetNet closes it when the task turns to another hub. Host
// "server"/"query_bt_hub_host" (port "query_bt_hub_port", 80); through the unified
// access client ("mshub", "query", no kept connection) only for the built-in host
// with "zvuagc_hub"/"switch" on.
//
// ProtocolQueryXtPool (command type 12): asks the torrent pool for the .torrent of an
// info hash. Version 65, command 3059, reply 3060 with a u32 result, sent behind the
// RSA header (key id 10000). Host "server"/"query_bt_pool_host" (port
// "query_bt_pool_port", 11400); always the hub packet transport. A torrent is handed
// on only when the SHA-1 of its bencoded "info" value is the info hash asked for.
#pragma once

#include <cstdint>
#include <string>

#include "engine/res_query/query_cmds/HubCmdProtocol.h"

// The short word of the BitTorrent hubs' setting keys and statistics names.
inline constexpr const char kBtHubWord[] = "bt";

class QueryXtInfoParam : public ProtocolParam {
 public:
  std::string infoHash;
  int32_t fileIndex = -1;
  uint64_t fileSize = 0;
  uint8_t flag = 1;
  std::string fileProperty;  // 16 bytes, or empty
};

class QueryXtInfoResponse : public ProtocolResponse {
 public:
  uint32_t status = 0;  // 0: the hub has no record
  uint64_t fileSize = 0;
  std::string cid;
  std::string gcid;
  uint32_t firstValue = 0;
  uint32_t gcidLevel = 0;
  uint32_t controlFlag = 0;
  std::string bcid;
  uint32_t fourthValue = 0;  // 0 when the reply ends before it
  uint32_t fifthValue = 0;
};

// Reads an info reply body (after the reply header) into out: 0, or 115016 for a
// fixed-width field or a string that runs past the body. The fourth and fifth values
// are read only while 4 bytes remain for each.
int32_t ParseQueryXtInfoBody(const uint8_t* data, uint64_t length, QueryXtInfoResponse& out);

class ProtocolQueryXtInfo : public HubReplyCommand<QueryXtInfoResponse> {
 public:
  static constexpr uint32_t kVersion = 63;
  static constexpr uint16_t kCommand = 4001;
  static constexpr uint16_t kReplyCommand = 4002;
  static constexpr uint32_t kRetryCount = 2;
  static const HubCmdServer kServer;

  explicit ProtocolQueryXtInfo(IQueryHubEvent* listener);

  // 0 when the request is on its way (one answer follows), else a code.
  int32_t QueryXtInfo(const std::string& infoHash, int32_t fileIndex, uint64_t fileSize,
                      const std::string& fileProperty);
  // Stops the kept transport, closing its connection.
  void ResetNet();

  bool KeepClientAfterResult() override { return true; }
  int32_t SetQueryParam(ProtocolParam* param) override;
  int32_t InitSetClient(IHubClient* client) override;

 protected:
  int32_t ParseBody(const uint8_t* data, uint64_t length, QueryXtInfoResponse& reply) override {
    return ParseQueryXtInfoBody(data, length, reply);
  }
};

class QueryXtPoolParam : public ProtocolParam {
 public:
  std::string infoHash;
  uint32_t reserved = 0;
};

class QueryXtPoolResponse : public ProtocolResponse {
 public:
  uint32_t result = 0;
  std::string torrent;  // the bytes of the .torrent file
};

// Whether torrent is a bencoded dictionary whose "info" value hashes (SHA-1 of its
// encoded bytes) to info_hash: 20 raw bytes, or 40 hexadecimal digits in either case.
bool XtPoolTorrentMatches(const std::string& torrent, const std::string& info_hash);

// Reads a pool reply body into out: 0; 115021 when its result is not 0; 115016 for a
// field that runs past the body; 115004 for a torrent whose info hash is not
// info_hash.
int32_t ParseQueryXtPoolBody(const uint8_t* data, uint64_t length, const std::string& info_hash,
                             QueryXtPoolResponse& out);

class ProtocolQueryXtPool : public HubReplyCommand<QueryXtPoolResponse> {
 public:
  static constexpr uint32_t kVersion = 65;
  static constexpr uint16_t kCommand = 3059;
  static constexpr uint16_t kReplyCommand = 3060;
  static constexpr uint32_t kRetryCount = 2;
  static constexpr int32_t kDefaultPort = 11400;
  static const HubCmdServer kServer;

  explicit ProtocolQueryXtPool(IQueryHubEvent* listener);

  // 0 when the request is on its way (one answer follows), else a code.
  int32_t QueryXtPool(const std::string& infoHash);

  int32_t SetQueryParam(ProtocolParam* param) override;
  int32_t InitSetClient(IHubClient* client) override;

 protected:
  int32_t ParseBody(const uint8_t* data, uint64_t length, QueryXtPoolResponse& reply) override {
    return ParseQueryXtPoolBody(data, length, m_infoHash, reply);
  }

 private:
  std::string m_infoHash;  // of the query in flight
};
