#include "service/fetchwell/Fetchwell.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include "service/ipc/FetchwellProtocol.h"

namespace fwservice {

using namespace fwipc;

namespace {

uint32_t U32(const IpcValue& v) {
  uint32_t out = 0;
  v.GetU32(&out);
  return out;
}

uint64_t U64(const IpcValue& v) {
  uint64_t out = 0;
  v.GetU64(&out);
  return out;
}

IpcArray Code(int32_t rc) { return {IpcValue(rc)}; }

// The one result of a query, moved in (a braced list would copy the whole tree).
IpcArray One(IpcValue v) {
  IpcArray a;
  a.push_back(std::move(v));
  return a;
}

IpcDict FileSizeAnswer(const std::string& url, uint64_t size) {
  return {{kFileSizeKeyUrl, IpcValue(url)}, {kFileSizeKeySize, IpcValue(size)}};
}

// Whether the URL's scheme is scheme (any case).
bool SchemeIs(const std::string& url, const char* scheme) {
  const size_t end = url.find("://");
  return end != std::string::npos && strcasecmp(url.substr(0, end).c_str(), scheme) == 0;
}

}  // namespace

// Each connect, send and receive of an origin size probe.
constexpr int kOriginProbeTimeoutMs = 10000;

Fetchwell::Fetchwell(DownloadManager& bridge, IpcServer& server)
    : bridge_(bridge),
      server_(server),
      origin_(std::make_unique<OriginSizeWorker>(
          [this](const std::string& url, uint64_t size) {
            IpcDict answer = FileSizeAnswer(url, size);
            answer[kFileSizeKeySource] = IpcValue(size != 0 ? "origin" : "none");
            fileSizeDidReturnNotification(answer);
          },
          kOriginProbeTimeoutMs)) {}

Fetchwell::~Fetchwell() {
  bridge_.setEventDelegate(nullptr);
  origin_.reset();
}

bool Fetchwell::ScaleSpeed(int64_t kib, int64_t* bps) {
  if (kib == -1) {
    *bps = -1;
    return true;
  }
  if (kib < -1 || kib > std::numeric_limits<int64_t>::max() / 1024) return false;
  *bps = kib * 1024;
  return true;
}

void Fetchwell::Register() {
  bridge_.setEventDelegate(this);
  DownloadManager& b = bridge_;
  auto add = [this](const char* selector, IpcServer::Method m) {
    const std::vector<IpcArg>* args = FetchwellSelectorArgs(selector);
    server_.AddMethod(selector, args != nullptr ? *args : std::vector<IpcArg>{}, std::move(m));
  };
  // The id-array methods answer the last call's result, or -1 for an empty array.
  auto each = [](const IpcValue& ids, const std::function<int32_t(uint32_t)>& f) {
    int32_t rc = -1;
    for (const IpcValue& id : *ids.AsArray()) rc = f(U32(id));
    return rc;
  };
  using A = const IpcArray&;
  using R = const IpcReply&;

  add(kSelInitTAVM, [&b](A a, R r) { r.Send(Code(b.initTAVM(*a[0].AsDict()))); });
  add(kSelUninitTAVM, [this, &b](A, R r) {
    b.uninitTAVM();
    r.Send({});
    if (on_uninit_) on_uninit_();
  });
  add(kSelGetVersion, [&b](A, R r) { r.Send({IpcValue(b.tavmVersion())}); });
  add(kSelSetMaxSpeed, [&b](A a, R r) {
    int64_t down = 0, up = 0, d = 0, u = 0;
    a[0].GetI64(&down);
    a[1].GetI64(&up);
    if (!ScaleSpeed(down, &d) || !ScaleSpeed(up, &u)) return (void)r.Send(Code(-1));
    r.Send(Code(b.setMaxDownloadSpeed(d, u)));
  });
  add(kSelSetMaxTasks, [&b](A a, R r) { r.Send(Code(b.setMaxTasks(U32(a[0])))); });
  add(kSelSetUserInfo, [&b](A a, R r) { r.Send(Code(b.setUserInfo(a[0].AsDict()))); });
  add(kSelResumeTasks, [&b, each](A a, R r) {
    r.Send(Code(each(a[0], [&b](uint32_t id) { return b.startTask(id); })));
  });
  add(kSelPauseTasks, [&b, each](A a, R r) {
    r.Send(Code(each(a[0], [&b](uint32_t id) { return b.pauseTask(id); })));
  });
  add(kSelRecoverTasks, [&b, each](A a, R r) {
    r.Send(Code(each(a[0], [&b](uint32_t id) { return b.recoverTask(id); })));
  });
  add(kSelTrashTasks, [&b, each](A a, R r) {
    r.Send(Code(each(a[0], [&b](uint32_t id) { return b.trashTask(id); })));
  });
  add(kSelDestroyTasks, [&b, each](A a, R r) {
    bool remove = false;
    a[1].GetBool(&remove);
    r.Send(Code(each(a[0], [&b, remove](uint32_t id) { return b.destroyTask(id, remove); })));
  });
  add(kSelUpdateTask, [&b](A a, R r) { r.Send(Code(b.updateTask(U32(a[0]), U32(a[1])))); });
  add(kSelRenameTask, [&b](A a, R r) { r.Send(Code(b.renameTask(U32(a[0]), *a[1].AsString()))); });
  add(kSelCreateTask, [&b](A a, R r) {
    uint64_t id = 0;
    int32_t rc = b.createTask(*a[0].AsDict(), &id);
    r.Send({IpcValue(rc), IpcValue(static_cast<int32_t>(static_cast<uint32_t>(id)))});
  });
  add(kSelCreateGroupTask, [&b](A a, R r) {
    uint64_t id = 0;
    int32_t rc = b.createGroupTask(*a[0].AsDict(), &id);
    r.Send({IpcValue(rc), IpcValue(static_cast<int32_t>(static_cast<uint32_t>(id)))});
  });
  add(kSelCombineGroupTask, [&b](A a, R r) {
    uint64_t id = 0;
    int32_t rc = b.combineGroupTask(*a[0].AsDict(), &id);
    r.Send({IpcValue(rc), IpcValue(id)});
  });
  add(kSelChangeGroupSelection, [&b](A a, R r) {
    r.Send(Code(b.changeGroupTaskSeletion(U64(a[0]), *a[1].AsArray())));
  });
  add(kSelShouldTryVip, [&b](A a, R r) {
    r.Send(Code(b.shouldTryVipAccelerate(U32(a[0])) ? 1 : 0));
  });
  add(kSelVipTry, [&b](A a, R r) { r.Send(Code(b.vipTryAccelerate(U32(a[0])))); });
  add(kSelVipRestartTry, [&b](A a, R r) { r.Send(Code(b.vipRestartTryAccelerate(U32(a[0])))); });
  add(kSelVipStopTry, [&b](A a, R r) { r.Send(Code(b.vipStopTryAccelerate(U32(a[0])))); });
  add(kSelVipStart, [&b](A a, R r) { r.Send(Code(b.vipStartAccelerate(U32(a[0])))); });
  add(kSelVipStop, [&b](A a, R r) { r.Send(Code(b.vipStopAccelerate(U32(a[0])))); });
  add(kSelGetFileSize, [this](A a, R r) { GetFileSize(*a[0].AsString(), r); });
  add(kSelGetAllTasksInfo, [&b](A, R r) { r.Send(One(b.getAllTasksInfo())); });
  add(kSelGetTasksInfoAfter, [this, &b](A a, R r) {
    // Half a frame at most: a page and its message always fit.
    const size_t bytes = std::min<size_t>(kTasksInfoPageBytes, server_.limits().max_frame_bytes / 2);
    r.Send(One(b.getTasksInfoAfter(U32(a[0]), U32(a[1]), bytes)));
  });
  add(kSelGetTaskInfo, [&b](A a, R r) { r.Send(One(b.getTaskInfo(U32(a[0])))); });
  add(kSelGetMultipleTaskInfo, [&b](A a, R r) {
    const IpcArray& ids = *a[0].AsArray();
    if (ids.empty()) return (void)r.Send({IpcValue()});
    IpcArray out;
    for (const IpcValue& id : ids) {
      IpcValue info = b.getTaskInfo(U32(id));
      if (!info.is_null()) out.push_back(std::move(info));
    }
    r.Send(One(IpcValue(std::move(out))));
  });
  add(kSelGetGroupTaskInfo, [&b](A a, R r) { r.Send(One(b.getGroupTaskInfos(U64(a[0])))); });
  add(kSelGetSubTaskPlayURLs, [&b](A a, R r) {
    r.Send(One(b.getTaskPlayURLs(U32(a[0]), *a[1].AsArray())));
  });
  add(kSelGetTorrentInfo, [&b](A a, R r) {
    struct stat st{};
    const std::string& path = *a[0].AsString();
    if (path.find('\0') != std::string::npos || stat(path.c_str(), &st) != 0)
      return (void)r.Send({IpcValue()});
    r.Send(One(b.getTorrentInfo(path)));
  });
  add(kSelGetAllBTSubFileInfo, [&b](A a, R r) { r.Send(One(b.getAllBTSubFileInfo(U32(a[0])))); });
  add(kSelChangeBTSelection, [&b](A a, R r) {
    r.Send(Code(b.changeBTTaskSeletion(U32(a[0]), *a[1].AsArray())));
  });
}

void Fetchwell::GetFileSize(const std::string& url, const IpcReply& reply) {
  {
    std::lock_guard<std::mutex> lock(query_mu_);
    query_file_size_hub_[url].push_back(Waiter{reply.connection(), reply});
  }
  if (bridge_.queryFileSizeWithURL(url) == 0) return;
  // The task layer takes no ftps address to its query hub; its origin can still tell.
  if (bridge_.isTAVMInitialized() && SchemeIs(url, "ftps") && origin_ != nullptr) {
    origin_->Ask(url);
    return;
  }
  // Refused, or asked before the task layer runs: no answer will come, so every reply
  // waiting on this URL hears size 0 now.
  IpcDict none = FileSizeAnswer(url, 0);
  none[kFileSizeKeySource] = IpcValue("none");
  fileSizeDidReturnNotification(none);
}

void Fetchwell::fileSizeDidReturnNotification(const IpcDict& user_info) {
  const std::string* url = DictString(user_info, kFileSizeKeyUrl);
  if (url == nullptr) return;
  IpcDict answer = user_info;
  if (DictString(user_info, kFileSizeKeySource) == nullptr) {
    // The query hub's answer.
    uint64_t size = 0;
    DictU64(user_info, kFileSizeKeySize, &size);
    const bool origin_tells = SchemeIs(*url, "http") || SchemeIs(*url, "https") || SchemeIs(*url, "ftp") ||
                              SchemeIs(*url, "ftps");
    if (size == 0 && origin_tells && origin_ != nullptr) {
      std::lock_guard<std::mutex> lock(query_mu_);
      if (query_file_size_hub_.count(*url) != 0) origin_->Ask(*url);
      return;
    }
    answer[kFileSizeKeySource] = IpcValue(size != 0 ? "query hub" : "none");
  }
  std::vector<Waiter> waiters;
  {
    std::lock_guard<std::mutex> lock(query_mu_);
    auto it = query_file_size_hub_.find(*url);
    if (it == query_file_size_hub_.end()) return;
    waiters.swap(it->second);
    query_file_size_hub_.erase(it);
  }
  for (const Waiter& w : waiters) w.reply.Send({IpcValue(answer)});
}

void Fetchwell::ConnectionClosed(IpcConnectionId id) {
  std::vector<Waiter> gone;  // released outside the lock
  std::lock_guard<std::mutex> lock(query_mu_);
  for (auto it = query_file_size_hub_.begin(); it != query_file_size_hub_.end();) {
    auto& list = it->second;
    for (auto w = list.begin(); w != list.end();) {
      if (w->connection == id) {
        gone.push_back(std::move(*w));
        w = list.erase(w);
      } else {
        ++w;
      }
    }
    it = list.empty() ? query_file_size_hub_.erase(it) : std::next(it);
  }
}

size_t Fetchwell::PendingQueries() {
  std::lock_guard<std::mutex> lock(query_mu_);
  size_t n = 0;
  for (const auto& [url, list] : query_file_size_hub_) n += list.size();
  return n;
}

void Fetchwell::onFileNameChange(uint32_t, const IpcDict& info) {
  server_.Broadcast(kEvtFileNameChange, {IpcValue(info)});
}

void Fetchwell::onTaskStateChange(uint32_t, const IpcDict& info) {
  server_.Broadcast(kEvtTaskStateChange, {IpcValue(info)});
}

}  // namespace fwservice
