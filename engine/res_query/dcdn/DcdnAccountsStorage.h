// DcdnAccountsStorage: the bytes received from DCDN peer accounts that are not
// reported yet, by account, kept across restarts in "dcdncost.info" in the engine's
// configuration folder (GlobalInfo::GetStatCfgSavePath, beside the settings file;
// without one the records live in memory only). The file holds the Base64 text of a
// styled JSON array, one element per account in account order, each an array of four
// strings: account, bytes (decimal), P2P id (decimal), GCID (40 upper-case hex).
//
// Owned by DcdnAccountsManager, download thread only. Load and Save block on the
// disk. Save replaces the file crash-safely: a crash or a full disk leaves the old
// file or the new one, and the records stay in memory until the file holds them.
#pragma once

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/res_query/dcdn/DownBytesRecord.h"

class DcdnAccountsStorage {
 public:
  static constexpr const char* kFileName = "dcdncost.info";
  // The most records LoadBytesRecord hands out at once.
  static constexpr size_t kBatchRecords = 512;
  static constexpr size_t kGcidBytes = 20;

  // path: where the file lives; empty: "dcdncost.info" in the configuration folder
  // (read when used).
  explicit DcdnAccountsStorage(std::string path = std::string()) : m_path(std::move(path)) {}

  // Reads the file into the map (within the file later elements of an account win;
  // records booked before the read add their bytes). True when a document was read;
  // false for no folder, no file, an empty one, a read error, or a text that is not
  // the Base64 of a JSON array. Elements that are not four texts with whole numbers
  // and a 40-digit hexadecimal GCID are skipped. While the map still holds what an
  // earlier Load read (its Save failed), the file is not taken in again.
  bool Load();
  // Writes the map to the file and then empties it; with an empty map the file is
  // removed. False, with the map kept, when the file could not be replaced (or
  // removed), or when there is no configuration folder.
  bool Save();
  // A new account gets a copy of record; a known one only adds its bytes (its P2P id
  // and GCID stay as first recorded).
  void AddBytesRecord(const std::string& account, const DownBytesRecord& record);
  // Empties out and moves the first kBatchRecords records in account order (or all
  // of them) into it.
  void LoadBytesRecord(DownBytesRecordMap& out);
  // The file's full path; empty without a configuration folder.
  std::string GetStorageFilePath() const;

  // The file format: a document into records (true when it is an array), and records
  // into the styled JSON text.
  static bool ParseJson(const Json::Value& document, DownBytesRecordMap& out);
  static void PackJson(const DownBytesRecordMap& records, std::string& out);
  // A whole file's contents (the Base64 text) into records; as Load.
  static bool ParseContents(const std::string& contents, DownBytesRecordMap& out);
  // The contents Save writes for records.
  static std::string PackContents(const DownBytesRecordMap& records);

  size_t Size() const { return m_records.size(); }
  bool Empty() const { return m_records.empty(); }
  const DownBytesRecordMap& Records() const { return m_records; }

 private:
  std::string m_path;
  DownBytesRecordMap m_records;
  bool m_holdsFile = false;  // the map holds the file's records (read, not saved since)
};
