// LocalFileVerifier: checks that a finished local file still holds the content ids
// the store has for it, with the data side's own checkers on the data-checker
// thread: the CID from its three 20,480-byte samples (from the one block's digest for
// a file of 61,440 bytes or less), and in the full check also the GCID from every
// block digest. The file is opened read-only through the file-system thread, without
// following a final symbolic link, and must be a regular file of the given size.
// The answer comes on a later turn, once; deleting the verifier withdraws the work
// and calls nothing. Download thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/data_manager/check/ICheckFile.h"
#include "engine/data_manager/check/ICheckerEvent.h"
#include "runtime/threads/WyrAsynEventManager.h"

class CidStoreJob;
class P2spTaskChecker;

class LocalFileVerifier : private ICheckFile, private ITaskCheckerEvent {
 public:
  enum Mode {
    kCidOnly,  // files this engine downloaded: the sampled CID
    kFull,     // files named by the hub: CID and GCID
  };
  // match: both ids computed and equal to the expected ones.
  using Done = std::function<void(bool match)>;

  LocalFileVerifier(const std::string& path, uint64_t size, const std::string& cid, const std::string& gcid,
                    Mode mode, Done done);
  ~LocalFileVerifier() override;
  LocalFileVerifier(const LocalFileVerifier&) = delete;
  LocalFileVerifier& operator=(const LocalFileVerifier&) = delete;

  // Opens the file and starts the checkers.
  void Start();

 private:
  // ICheckFile over the whole file, all of it written.
  uint64_t GetFileSize() const override { return m_size; }
  uint64_t GetBlockSize() const override { return m_blockSize; }
  uint64_t GetBlockCount() const override { return m_blockSize == 0 ? 0 : (m_size + m_blockSize - 1) / m_blockSize; }
  const RangeQueue& GetWritedRangeQueue() const override { return m_written; }
  const RangeQueue& GetCalcedRangeQueue() const override { return m_calced; }
  const RangeQueue& GetCheckedRangeQueue() const override { return m_checked; }
  const std::string& GetCalcedBcid() const override { return m_bcids; }
  const std::string& GetCalcedGcid() const override { return m_gcidKnown; }
  const std::string& GetCalcedCid() const override { return m_cidFound; }
  std::string GetIndexBcid() const override { return std::string(); }
  bool CanCheckBcid() override { return false; }
  void AddCalcedBcid(const range& r, const char* hash, uint32_t len) override;
  void AddCheckedRange(const range& r) override { m_checked += r; }
  void ClearCheckInfo() override {
    m_calced.Clear();
    m_checked.Clear();
  }
  uint32_t GetReadFd() override { return m_fd; }

  // ITaskCheckerEvent.
  void OnCheckBcidResult(const range&, int) override {}
  void OnCalcedGcid(const std::string& digest) override;
  void OnCalcedCid(const std::string& digest) override;

  void Opened(uint32_t fd);
  void Finish(bool match);
  void TryConclude();

  std::string m_path;
  uint64_t m_size;
  std::string m_cid, m_gcid;
  Mode m_mode;
  Done m_done;
  uint64_t m_blockSize = 0;
  RangeQueue m_written, m_calced, m_checked;
  std::string m_bcids;
  std::string m_gcidKnown;  // the calculated GCID (preset to the expected one for the CID check)
  std::string m_cidFound;
  std::string m_gcidFound;
  uint32_t m_fd = 0;
  bool m_finished = false;
  std::shared_ptr<CidStoreJob> m_open;
  std::unique_ptr<P2spTaskChecker> m_checker;
  WyrAsynEventManager m_events;
};
