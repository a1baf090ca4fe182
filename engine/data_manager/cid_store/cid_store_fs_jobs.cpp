#include "engine/data_manager/cid_store/cid_store_fs_jobs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/data_manager/read/ReadLocalFile.h"
#include "runtime/fs/zv_file_system.h"
#include "runtime/platform/wyr_errno.h"
#include "runtime/threads/wyr_thread_table.h"

bool cid_store_path_is_plain(const std::string& path) {
  if (path.empty() || path[0] != '/')
    return false;
  size_t start = 1;
  std::string last;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos)
      end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..")
      return false;
    last = part;
    start = end + 1;
  }
  return !last.empty() && last[0] != '.';
}

std::string cid_store_folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::vector<bool> cid_store_check_own_files(const std::vector<CidStoreFileCheck>& files) {
  std::vector<bool> out;
  out.reserve(files.size());
  for (const CidStoreFileCheck& f : files)
    out.push_back(ReadLocalFile::CheckLocalFile(f.path, f.size));
  return out;
}

std::vector<bool> cid_store_check_listed_files(const std::vector<CidStoreFileCheck>& files,
                                               const std::set<std::string>& folders) {
  std::vector<bool> out;
  out.reserve(files.size());
  for (const CidStoreFileCheck& f : files) {
    struct stat st {};
    bool ok = f.size != 0 && cid_store_path_is_plain(f.path) && folders.count(cid_store_folder(f.path)) != 0 &&
              ::lstat(f.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
              static_cast<uint64_t>(st.st_size) == f.size;
    out.push_back(ok);
  }
  return out;
}

uint32_t cid_store_open_for_check(const std::string& path, uint64_t size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return 0;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != size) {
    ::close(fd);
    return 0;
  }
  return static_cast<uint32_t>(fd);
}

struct CidStoreJob::Ctx {
  std::function<void()> work;
  std::function<void(bool)> done;
  bool cancelled = false;
};

std::shared_ptr<CidStoreJob> CidStoreJob::Post(std::function<void()> work, std::function<void(bool)> done) {
  auto* fs = static_cast<TAG_FILE_SYSTEM*>(zv_get_thread_file_system());
  if (fs == nullptr)
    return nullptr;
  auto job = std::make_shared<CidStoreJob>();
  auto* ctx = new Ctx{std::move(work), std::move(done), false};
  uint64_t id = 0;
  if (zv_fs_run_job(fs, &CidStoreJob::Work, &CidStoreJob::Release, ctx, &CidStoreJob::OnAnswer, ctx, &id) !=
      SUCCESS) {
    delete ctx;
    return nullptr;
  }
  job->m_ctx = ctx;
  job->m_id = id;
  return job;
}

void CidStoreJob::Cancel() {
  if (m_ctx == nullptr)
    return;
  // The answer still comes (9981) and frees the context; it calls nothing.
  m_ctx->cancelled = true;
  m_ctx->done = nullptr;
  if (auto* fs = static_cast<TAG_FILE_SYSTEM*>(zv_get_thread_file_system()))
    fs->cancel(fs, m_id);
  m_ctx = nullptr;
}

void CidStoreJob::Work(void* data) { static_cast<Ctx*>(data)->work(); }

void CidStoreJob::Release(void* data) { delete static_cast<Ctx*>(data); }

void CidStoreJob::OnAnswer(int32_t result, void* user, void*) {
  auto* ctx = static_cast<Ctx*>(user);
  std::function<void(bool)> done = ctx->cancelled ? nullptr : std::move(ctx->done);
  delete ctx;
  if (done && result != WYR_ERR_MSG_CANCELLED)
    done(result == 0);
}
