#include "engine/data_manager/cid_store/LocalFileVerifier.h"

#include "engine/data_manager/check/CidChecker.h"
#include "engine/data_manager/check/P2spTaskChecker.h"
#include "engine/data_manager/cid_store/cid_store_fs_jobs.h"
#include "engine/data_manager/file/DownloadFile.h"
#include "runtime/fs/zv_file_system.h"
#include "runtime/threads/wyr_thread_table.h"

namespace {

class DoneEvent : public IAsynEvent {
 public:
  explicit DoneEvent(std::function<void()> fn) : m_fn(std::move(fn)) {}
  void Run() override { m_fn(); }

 private:
  std::function<void()> m_fn;
};

void CloseQuietly(int32_t, void*, void*) {}

}  // namespace

LocalFileVerifier::LocalFileVerifier(const std::string& path, uint64_t size, const std::string& cid,
                                     const std::string& gcid, Mode mode, Done done)
    : m_path(path), m_size(size), m_cid(cid), m_gcid(gcid), m_mode(mode), m_done(std::move(done)) {
  m_blockSize = DownloadFile::GetBlockSizeFromFileSize(size);
  m_bcids.assign(static_cast<size_t>(GetBlockCount() * 20), '\0');
  m_written += range(0, size);
  // The CID check takes the GCID as known: only the content id is calculated.
  // A file past the samples' length takes its CID from the samples alone, so its
  // blocks count as calculated and are never read.
  if (m_mode == kCidOnly) {
    m_gcidKnown = gcid;
    if (size > CidChecker::kSamplesLen)
      m_calced += range(0, size);
  }
}

LocalFileVerifier::~LocalFileVerifier() {
  if (m_open)
    m_open->Cancel();
  if (m_checker)
    m_checker->Stop();
  m_checker.reset();
  m_events.Clear();
  if (m_fd != 0) {
    // Reads withdrawn by the stop may still sit on the file-system thread: the close
    // goes behind them.
    auto* fs = static_cast<TAG_FILE_SYSTEM*>(zv_get_thread_file_system());
    uint64_t id = 0;
    if (fs == nullptr || fs->close_file(fs, m_fd, &CloseQuietly, nullptr, &id) != 0)
      wyr_close_ex(m_fd);
  }
}

void LocalFileVerifier::Start() {
  if (m_size == 0 || m_cid.size() != 20 || m_gcid.size() != 20) {
    Finish(false);
    return;
  }
  auto fd = std::make_shared<uint32_t>(0);
  const std::string path = m_path;
  const uint64_t size = m_size;
  m_open = CidStoreJob::Post([fd, path, size] { *fd = cid_store_open_for_check(path, size); },
                             [this, fd](bool ran) {
                               m_open.reset();
                               Opened(ran ? *fd : 0);
                             });
  if (!m_open)
    Finish(false);
}

void LocalFileVerifier::Opened(uint32_t fd) {
  m_fd = fd;
  if (fd == 0) {
    Finish(false);
    return;
  }
  m_checker = std::make_unique<P2spTaskChecker>(static_cast<ICheckFile*>(this), static_cast<ITaskCheckerEvent*>(this), 0, false);
  m_checker->Start();
}

void LocalFileVerifier::AddCalcedBcid(const range& r, const char* hash, uint32_t len) {
  if (m_blockSize == 0 || len != 20)
    return;
  const uint64_t at = r.pos / m_blockSize * 20;
  if (at + 20 <= m_bcids.size())
    m_bcids.replace(static_cast<size_t>(at), 20, hash, 20);
  m_calced += r;
}

void LocalFileVerifier::OnCalcedGcid(const std::string& digest) {
  m_gcidKnown = digest;
  m_gcidFound = digest;
  TryConclude();
}

void LocalFileVerifier::OnCalcedCid(const std::string& digest) {
  m_cidFound = digest;
  TryConclude();
}

void LocalFileVerifier::TryConclude() {
  if (m_cidFound.empty())
    return;
  if (m_mode == kFull && m_gcidFound.empty())
    return;
  Finish(m_cidFound == m_cid && (m_mode == kCidOnly || m_gcidFound == m_gcid));
}

void LocalFileVerifier::Finish(bool match) {
  if (m_finished)
    return;
  m_finished = true;
  if (m_checker)
    m_checker->Stop();
  // Told on a later turn: the checker that called in is still on the stack.
  auto* ev = new DoneEvent([this, match] {
    if (m_done)
      m_done(match);
  });
  if (m_events.BindEvent(ev) != 0) {
    delete ev;
    if (m_done)
      m_done(match);
  }
}
