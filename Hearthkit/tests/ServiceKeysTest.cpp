// The key catalogue against the real download service: a task made and followed to its
// end with Hearthkit's constants alone, and every key of the task information the
// service answers and sends checked against the catalogue, both ways. The service runs
// as its own process (fetchwelld) in a home of the test's own; the file comes from
// nginx on loopback.
#ifdef FW_FETCHWELLD
#include <openssl/evp.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Hearthkit/contract/Keys.h"
#include "NginxFixture.h"
#include "fakes/ServiceHome.h"
#include "fsys_temp_dir.h"
#include "host/client/FetchwellClient.h"

using fakes::ServiceHome;
using fwhost::FetchwellClient;
using fwipc::IpcArray;
using fwipc::IpcDict;
using fwipc::IpcValue;
using http_fakes::NginxFixture;
using http_fakes::NginxLocation;
using http_fakes::NginxOptions;

namespace {

constexpr uint32_t kStateCompleted = 3;

std::string Sha256(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  static const char k[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < n; ++i) hex += {k[md[i] >> 4], k[md[i] & 15]};
  return hex;
}

uint64_t Number(const IpcDict& d, const char* key) {
  const IpcValue* v = fwipc::DictFind(d, key);
  uint64_t u = 0;
  int64_t i = 0;
  if (v != nullptr && v->GetU64(&u)) return u;
  if (v != nullptr && v->GetI64(&i)) return static_cast<uint64_t>(i);
  return UINT64_MAX;
}

std::string TextOf(const IpcDict& d, const char* key) {
  const std::string* s = fwipc::DictString(d, key);
  return s != nullptr ? *s : "(none)";
}

// The task-information keys of the catalogue that a plain URL task's information
// carries: the family without the torrent task's two keys and the two that only the
// entries of a task group carry, and the member-acceleration family.
std::set<std::string> UrlTaskInfoKeys() {
  std::set<std::string> keys;
  const std::string_view family[] = {"DSKeyTaskInfo", "DSKeySpurlaneInfo"};
  const std::set<std::string> notForAUrlTask = {DSKeyTaskInfoTorrentHash, DSKeyTaskInfoTorrentPath,
                                                DSKeyTaskInfoSubFileIsSelect, DSKeyTaskInfoVodURL};
  for (const char* key : kHkDSKeyCatalogue) {
    for (std::string_view prefix : family)
      if (std::string_view(key).rfind(prefix, 0) == 0 && !notForAUrlTask.count(key)) keys.insert(key);
  }
  return keys;
}

// The texts of the task-information keys the service's key header declares beside the
// catalogue (inline constexpr char kTaskInfo...[] = "...";), read as text: Hearthkit
// does not include the service.
std::set<std::string> ServiceKeysBesideTheCatalogue() {
  const std::string header = fsys_read_file(std::string(HK_SOURCE_ROOT) + "/service/fetchwell/DSKey.h");
  const std::string declaration = "inline constexpr char kTaskInfo";
  std::set<std::string> keys;
  for (size_t at = header.find(declaration); at != std::string::npos; at = header.find(declaration, at + 1)) {
    const size_t line = header.find('\n', at);
    const size_t open = header.find("[] = \"", at);
    if (open == std::string::npos || open > line) continue;
    const size_t close = header.find('"', open + 6);
    if (close < line) keys.insert(header.substr(open + 6, close - open - 6));
  }
  return keys;
}

class KeyCataloguesThroughTheService : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!NginxFixture::Available()) GTEST_SKIP() << "nginx is not installed";
  }
  // Every dictionary the service sent with an event, by event name.
  void OnEvent(const std::string& name, const IpcArray& args) {
    std::lock_guard<std::mutex> lock(mu_);
    for (const IpcValue& a : args)
      if (const IpcDict* d = a.AsDict()) events_.emplace_back(name, *d);
    cv_.notify_all();
  }

  ServiceHome home_{FW_FETCHWELLD};
  NginxFixture nginx_;
  FsysTempDir out_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, IpcDict>> events_;
};

TEST_F(KeyCataloguesThroughTheService, ATaskMadeAndFollowedByTheCatalogueKeysAlone) {
  std::mt19937 gen(59);
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  for (char& c : bytes) c = static_cast<char>(gen());
  ASSERT_TRUE(nginx_.AddFile("/files/origin.bin", bytes));
  NginxOptions o;
  NginxLocation files;
  files.path = "/files/";
  o.locations = {files};
  ASSERT_TRUE(nginx_.Start(o));
  const std::string url = nginx_.Url("/files/origin.bin");

  // Start the service, then talk to it through the client library with the
  // catalogue's constants as the only keys.
  {
    fwipc::IpcClient starter;
    ASSERT_EQ(home_.Open(&starter), 0);
  }
  FetchwellClient client;
  ASSERT_EQ(client.Attach(home_.socket_path(),
                          [this](const std::string& name, const IpcArray& args) { OnEvent(name, args); }),
            0);
  client.set_timeout_ms(30000);
  int32_t code = 1;
  const IpcDict context{{DSKeyContextAppVersion, IpcValue("5.2.1")},
                        {DSKeyContextConfigPath, IpcValue(home_.path() + "/config/fetchwell")},
                        {DSKeyContextPeerId, IpcValue("0123456789AB005V")},
                        {DSKeyContextDownloadPath, IpcValue(out_.path())}};
  ASSERT_EQ(client.InitTAVM(context, &code), 0);
  ASSERT_EQ(code, 0);
  // Into another folder under another name than the default ones: only the creation
  // keys can put the file there.
  const std::string folder = out_.file("chosen");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  uint32_t id = 0;
  const IpcDict create{{DSKeyCreateTaskType, IpcValue(uint32_t{0})},
                       {DSKeyCreateTaskURL, IpcValue(url)},
                       {DSKeyCreateTaskFilePath, IpcValue(folder)},
                       {DSKeyCreateTaskFileName, IpcValue("named.bin")}};
  ASSERT_EQ(client.CreateTask(create, &code, &id), 0);
  ASSERT_EQ(code, 0);
  ASSERT_NE(id, 0u);

  // Followed by the catalogue's keys to its end.
  IpcDict info;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    IpcValue v;
    ASSERT_EQ(client.GetTaskInfo(id, &v), 0);
    ASSERT_NE(v.AsDict(), nullptr) << "no task " << id;
    info = *v.AsDict();
    if (Number(info, DSKeyTaskInfoTaskState) == kStateCompleted) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline)
        << "state " << Number(info, DSKeyTaskInfoTaskState) << ", error " << Number(info, DSKeyTaskInfoErrorCode);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(Number(info, DSKeyTaskInfoTaskId), id);
  EXPECT_EQ(Number(info, DSKeyTaskInfoFileSize), bytes.size());
  EXPECT_EQ(Number(info, DSKeyTaskInfoDownloadDataSize), bytes.size());
  EXPECT_EQ(Number(info, DSKeyTaskInfoErrorCode), 0u);
  EXPECT_EQ(TextOf(info, DSKeyTaskInfoFileName), "named.bin");
  EXPECT_EQ(TextOf(info, DSKeyTaskInfoFilePath), folder);
  EXPECT_EQ(TextOf(info, DSKeyTaskInfoURL), url);
  EXPECT_EQ(Sha256(fsys_read_file(folder + "/named.bin")), Sha256(bytes));

  // Every dictionary of task information: the one just read, the list's, the events'.
  std::vector<std::pair<std::string, IpcDict>> seen = {{"getTaskInfo", info}};
  IpcValue all;
  ASSERT_EQ(client.GetAllTasksInfo(&all), 0);
  ASSERT_NE(all.AsArray(), nullptr);
  for (const IpcValue& e : *all.AsArray())
    if (const IpcDict* d = e.AsDict()) seen.emplace_back("getAllTasksInfo", *d);
  {
    // The completion's event may trail the answer that told of it.
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(30), [&] {
      for (const auto& [name, d] : events_)
        if (Number(d, DSKeyTaskInfoTaskState) == kStateCompleted) return true;
      return false;
    });
    seen.insert(seen.end(), events_.begin(), events_.end());
  }
  ASSERT_GE(seen.size(), 3u) << "neither the list nor an event carried the task";

  // The catalogue, and the task-information keys the service declares beside it, which
  // a client that knows only the catalogue leaves alone; any other key is drift.
  std::set<std::string> catalogue(std::begin(kHkDSKeyCatalogue), std::end(kHkDSKeyCatalogue));
  const std::set<std::string> besides = ServiceKeysBesideTheCatalogue();
  EXPECT_TRUE(besides.count("wait_left_ms")) << "the service's key header was not read";
  catalogue.insert(besides.begin(), besides.end());
  const std::set<std::string> expected = UrlTaskInfoKeys();
  ASSERT_EQ(expected.size(), 21u);
  bool sawAStateEvent = false;
  for (const auto& [where, d] : seen) {
    for (const auto& [key, value] : d)
      EXPECT_TRUE(catalogue.count(key)) << where << " sent the key \"" << key << "\", which the catalogue lacks";
    if (where == "onFileNameChange:") continue;  // the id and the name alone
    sawAStateEvent = sawAStateEvent || where == "onTaskStateChange:";
    for (const std::string& key : expected)
      EXPECT_TRUE(d.count(key)) << where << " lacks the catalogue's key \"" << key << "\"";
  }
  EXPECT_TRUE(sawAStateEvent) << "the service sent no state change";
}

}  // namespace
#endif  // FW_FETCHWELLD
