// The content-id store's checks of local files, which block on the disk and so run
// as one job each on the file-system thread, and the pure rules they apply. A job's
// answer comes back on the download thread; a job withdrawn before it is answered
// (the store ended) answers nobody. Download thread, except the rules (any thread).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

// A path the store may take from the local-resource hub's list: absolute, made of
// non-empty components none of which is "." or "..", whose last component does not
// start with a dot. Pure.
bool cid_store_path_is_plain(const std::string& path);
// The folder of a path (all before its last '/'; "" when there is none). Pure.
std::string cid_store_folder(const std::string& path);

// One file to check: its path and size.
struct CidStoreFileCheck {
  std::string path;
  uint64_t size = 0;
};

// For own rows: the file exists with exactly that size, not 0 (ReadLocalFile::
// CheckLocalFile). For rows of the hub's list also: the path is plain, lstat names a
// regular file (no symbolic link) of that size, and its folder is one of folders.
// Runs on the file-system thread.
std::vector<bool> cid_store_check_own_files(const std::vector<CidStoreFileCheck>& files);
std::vector<bool> cid_store_check_listed_files(const std::vector<CidStoreFileCheck>& files,
                                               const std::set<std::string>& folders);

// Opens a file for reading without following a final symbolic link and checks that it
// is a regular file of size bytes; the descriptor, or 0. File-system thread.
uint32_t cid_store_open_for_check(const std::string& path, uint64_t size);

// A job in flight: Cancel withdraws it (its answer then calls nothing). Dropping the
// handle does not withdraw it.
class CidStoreJob {
 public:
  // Posts work to the file-system thread; done(ran) runs on the calling thread once
  // it was answered (ran false when the thread was stopping). Null when it could not
  // be posted.
  static std::shared_ptr<CidStoreJob> Post(std::function<void()> work, std::function<void(bool ran)> done);
  void Cancel();

 private:
  struct Ctx;
  static void OnAnswer(int32_t result, void* user, void* data);
  static void Work(void* data);
  static void Release(void* data);
  Ctx* m_ctx = nullptr;
  uint64_t m_id = 0;
};
