// Fixture of the content-id store tests: the hub fixture's download thread (with its
// clock), network thread, resolver, settings and statistics fake, plus the
// file-system thread, the data-checker thread and the hub transports; a temporary
// configuration folder for "CidStore.DB", a download folder for the files, and the
// fake hub as peer hub and local-resource hub. The pure-upload switch and the pipes
// hook are the test's (the transfer layer's registration).
#pragma once

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FakeHub.h"
#include "engine/data_manager/check/DataCheckerFactory.h"
#include "engine/data_manager/cid_store/CidStoreDBManager.h"
#include "engine/data_manager/cid_store/cid_store_fs_jobs.h"
#include "engine/data_manager/file/DownloadFile.h"
#include "engine/ptl/PtlHooks.h"
#include "engine/ptl/UploadManager.h"
#include "engine/res_query/HubClientsManager.h"
#include "fake_local_res_hub.h"
#include "fsys_temp_dir.h"
#include "hub_test_fixture.h"
#include "runtime/fs/zv_file_system.h"
#include "runtime/identity/GlobalInfo.h"
#include "runtime/threads/TaskDataMemroy.h"
#include "runtime/threads/TaskMemoryFree.h"

namespace cid_store_test {

inline std::string Sha1(const std::string& s) {
  unsigned char out[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(s.data()), s.size(), out);
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

// The content ids of bytes by the data side's rules, computed here on their own:
// GCID the digest of the block digests; CID the digest of three 20,480-byte samples
// (start, a third, end), or of the whole file up to 61,440 bytes.
struct Ids {
  std::string cid, gcid;
};
inline Ids IdsOf(const std::string& bytes) {
  const uint64_t size = bytes.size();
  const uint64_t bs = DownloadFile::GetBlockSizeFromFileSize(size);
  std::string digests;
  for (uint64_t at = 0; at < size; at += bs)
    digests += Sha1(bytes.substr(at, bs));
  Ids ids;
  ids.gcid = Sha1(digests);
  if (size <= 61440)
    ids.cid = Sha1(bytes);
  else
    ids.cid = Sha1(bytes.substr(0, 20480) + bytes.substr(size / 3, 20480) + bytes.substr(size - 20480, 20480));
  return ids;
}

inline std::string Bytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    s[i] = static_cast<char>(x);
  }
  return s;
}

inline std::string Hex(const std::string& bytes) {
  static const char d[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

// One row of the table as SQLite has it.
struct DbRow {
  uint64_t size;
  std::string cid, gcid, path;
  int hubType;
  int64_t insertTime;
};

// The table read straight through SQLite (the test's own connection); empty when the
// file or the table is missing.
inline std::vector<DbRow> ReadTable(const std::string& file) {
  std::vector<DbRow> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return out;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT FILESIZE,CID,GCID,PATH,HUB_TYPE,INSERT_TIME FROM CID_STORE ORDER BY ID;", -1,
                         &st, nullptr) == SQLITE_OK)
    while (sqlite3_step(st) == SQLITE_ROW)
      out.push_back({static_cast<uint64_t>(sqlite3_column_int64(st, 0)),
                     reinterpret_cast<const char*>(sqlite3_column_text(st, 1)),
                     reinterpret_cast<const char*>(sqlite3_column_text(st, 2)),
                     std::string(reinterpret_cast<const char*>(sqlite3_column_blob(st, 3)),
                                 static_cast<size_t>(sqlite3_column_bytes(st, 3))),
                     sqlite3_column_int(st, 4), sqlite3_column_int64(st, 5)});
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// Runs statements on the file (ages set by hand, say); true on success.
inline bool Exec(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
            sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

class CidStoreFixture : public fake_hub::HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    if (HasFatalFailure())
      return;
    s_pureUpload = false;
    s_deleted.clear();
    PtlHooks hooks;
    hooks.upload_get_pure_upload_switch = [] { return s_pureUpload; };
    hooks.delete_pure_upload_pipe = [](const uint8_t* gcid, uint64_t size) {
      s_deleted.emplace_back(std::string(reinterpret_cast<const char*>(gcid), 20), size);
    };
    ptl_set_hooks(&hooks);
    const std::string cfg = cfg_.path() + "/";
    get_global_info().SetSystemInfo("", 0, "app", 3, "1.0.0", 5, "PEER0123456789AB", 16, "", 0, "", 0, cfg.c_str(),
                                    static_cast<uint32_t>(cfg.size()), 5);
    for (const char* key : {"phub", "cidstore"}) {
      SetSetting("server", std::string(key) + "_host", "hub.test");
      SetSetting("server", std::string(key) + "_port", hub_.port());
    }
    fs_ = zv_alloc_file_system();
    int rc = -1;
    OnCaller([&] {
      zv_init_thread_task_memory_manager();
      TaskMemoryFree::CreateInstance();
      rc = zv_start_file_system_thread(fs_);
      zv_set_thread_file_system(fs_);
      HubClientsManager::CreateInstance();
      UploadManager::CreateInstance();
    });
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(DataCheckerFactory::CreateInstance()->init(2), 0);
    started_ = true;
  }
  void TearDown() override {
    if (started_) {
      StopStore();
      OnCaller([&] {
        UploadManager::ReleaseInstance();
        HubClientsManager::ReleaseInstance();
      });
      StopNet();
      for (int i = 0; i < 3; ++i)
        OnCaller([] {});
      OnCaller([&] {
        zv_stop_file_system_thread(fs_);
        zv_set_thread_file_system(nullptr);
      });
      DataCheckerFactory::ReleaseInstance();
      for (int i = 0; i < 8; ++i)
        OnCaller([] {});
      OnCaller([&] {
        TaskMemoryFree::DestroyInstance();
        zv_uninit_thread_task_memory_manager();
      });
      zv_free_file_system(fs_);
    }
    ptl_set_hooks(nullptr);
    HubFixture::TearDown();
  }

  // Makes and starts the store, then waits until its load and checks are over.
  void StartStore() {
    OnCaller([&] { CidStoreDBManager::CreateInstance()->Init(); });
    WaitIdle();
  }
  void StopStore() {
    OnCaller([&] {
      if (CidStoreDBManager* s = CidStoreDBManager::GetInstance()) {
        s->UnInit();
        CidStoreDBManager::ReleaseInstance();
      }
    });
    // The close of the database runs on the file-system thread: a round trip there
    // lets it finish before the test reads the file.
    Settle();
  }
  // Lets the file-system thread finish what is queued (one job behind it).
  void Settle() {
    auto done = std::make_shared<bool>(false);  // the job may outlive a hang guard
    OnCaller([&] {
      CidStoreJob::Post([] {}, [done](bool) { *done = true; });
    });
    EXPECT_TRUE(net_test::WaitUntil(
        [&] {
          bool d = false;
          OnCaller([&] { d = *done; });
          return d;
        },
        kIdleGuardSeconds))
        << "the file-system thread did not come to the job";
  }
  CidStoreDBManager* Store() { return CidStoreDBManager::GetInstance(); }
  // Hang guards only: a thousand files checked under a sanitizer on a loaded machine
  // take minutes.
  static constexpr int kIdleGuardSeconds = 240;
  void WaitIdle() {
    ASSERT_TRUE(net_test::WaitUntil(
        [&] {
          bool busy = true;
          OnCaller([&] { busy = Store() != nullptr && Store()->IsChecking(); });
          return !busy;
        },
        kIdleGuardSeconds))
        << "the store kept checking";
    Settle();
  }
  // A file in the download folder with its ids.
  Ids File(const std::string& name, size_t size, uint32_t seed) {
    const std::string bytes = Bytes(size, seed);
    fsys_write_file(dl_.file(name), bytes);
    return IdsOf(bytes);
  }
  void Add(const std::string& path, size_t size, const Ids& ids) {
    OnCaller([&] { Store()->AddRes(size, ids.cid, ids.gcid, path, 0); });
  }
  bool Holds(const Ids& ids) {
    bool held = false;
    OnCaller([&] {
      CRcInfo r;
      held = Store() != nullptr && Store()->QueryByGcid(ids.gcid, r);
    });
    return held;
  }
  std::string DbFile() const { return cfg_.path() + "/CidStore.DB"; }
  // The requests of one command the hub read.
  std::vector<fake_hub::Request> Requests(uint16_t command) {
    std::vector<fake_hub::Request> out;
    for (const fake_hub::Request& r : hub_.Requests())
      if (r.command == command)
        out.push_back(r);
    return out;
  }

  static inline bool s_pureUpload = false;
  static inline std::vector<std::pair<std::string, uint64_t>> s_deleted;
  FsysTempDir cfg_, dl_;
  fake_hub::FakeHub hub_;
  TAG_FILE_SYSTEM* fs_ = nullptr;
  bool started_ = false;
};

}  // namespace cid_store_test
