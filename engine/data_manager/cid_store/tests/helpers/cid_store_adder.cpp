// cid_store_adder DIR START: runs the content-id store with its database in DIR and
// adds finished files DIR/files/f<N> (N from START on, each written before it is
// added) in a loop, until it is killed. The kill -9 test kills it at a random moment.
#include <openssl/sha.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "engine/data_manager/check/DataCheckerFactory.h"
#include "engine/data_manager/cid_store/CidStoreDBManager.h"
#include "engine/data_manager/file/DownloadFile.h"
#include "engine_thread_harness.h"
#include "runtime/fs/zv_file_system.h"
#include "runtime/identity/GlobalInfo.h"
#include "runtime/threads/TaskDataMemroy.h"
#include "runtime/threads/wyr_thread_table.h"

namespace {

std::string Sha1(const std::string& s) {
  unsigned char out[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(s.data()), s.size(), out);
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3)
    return 64;
  const std::string dir = argv[1];
  long next = std::strtol(argv[2], nullptr, 10);
  const std::string files = dir + "/files";
  ::mkdir(files.c_str(), 0755);
  const std::string cfg = dir + "/";
  get_global_info().SetSystemInfo("", 0, "app", 3, "1.0.0", 5, "PEER0123456789AB", 16, "", 0, "", 0, cfg.c_str(),
                                  static_cast<uint32_t>(cfg.size()), 5);
  zv_thread_manager_init();
  testing_threads::EngineThread thread;
  thread.Start(true);
  TAG_FILE_SYSTEM* fs = zv_alloc_file_system();
  thread.Run([&] {
    zv_init_thread_task_memory_manager();
    zv_start_file_system_thread(fs);
    zv_set_thread_file_system(fs);
  });
  DataCheckerFactory::CreateInstance()->init(1);
  thread.Run([&] { CidStoreDBManager::CreateInstance()->Init(); });
  for (;; ++next) {
    // Small files of their own sizes: a file up to 61,440 bytes has the one block's
    // digest as CID.
    std::string bytes(100 + static_cast<size_t>(next % 900), static_cast<char>('a' + next % 26));
    bytes += std::to_string(next);
    const std::string path = files + "/f" + std::to_string(next);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
      return 2;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    const std::string cid = Sha1(bytes);
    const std::string gcid = Sha1(cid);
    thread.Run([&] { CidStoreDBManager::GetInstance()->AddRes(bytes.size(), cid, gcid, path, 0); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
