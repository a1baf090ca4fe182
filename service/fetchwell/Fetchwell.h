// Fetchwell: the service's methods on the socket. It declares the 32 methods of the
// service interface on an IpcServer, forwards each to the bridge (DownloadManager),
// loops over id arrays, scales speed limits, keeps the waiting file-size replies and
// sends the task layer's events to every connected client.
//
// Methods run on the calling connection's executor; events and file-size answers
// arrive on the task-layer thread and are queued to the clients without blocking it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/fetchwell/DownloadManager.h"
#include "service/fetchwell/OriginSize.h"
#include "service/ipc/IpcServer.h"

namespace fwservice {

class Fetchwell : public DSChangeEvent {
 public:
  Fetchwell(DownloadManager& bridge, fwipc::IpcServer& server);
  ~Fetchwell() override;

  // Declares the methods on the server (before it starts) and becomes the bridge's
  // event delegate.
  void Register();
  // A connection closed: its waiting file-size replies are let go.
  void ConnectionClosed(fwipc::IpcConnectionId id);
  // File-size replies still waiting for an answer.
  size_t PendingQueries();
  // Called once uninitTAVM has run (on the executor that asked).
  void SetUninitHandler(std::function<void()> h) { on_uninit_ = std::move(h); }

  // Kilobytes per second to bytes per second: -1 (no limit) passes; false for a
  // value below -1 or one whose product does not fit.
  static bool ScaleSpeed(int64_t kib, int64_t* bps);

  // DSChangeEvent (task-layer thread).
  void onFileNameChange(uint32_t task_id, const IpcDict& info) override;
  void onTaskStateChange(uint32_t task_id, const IpcDict& info) override;
  // A hub answer without a size for an http(s) URL asks the URL's origin before the
  // replies hear it; every answer the replies get names its source.
  void fileSizeDidReturnNotification(const IpcDict& user_info) override;

 private:
  struct Waiter {
    fwipc::IpcConnectionId connection;
    fwipc::IpcReply reply;
  };
  void GetFileSize(const std::string& url, const fwipc::IpcReply& reply);

  DownloadManager& bridge_;
  fwipc::IpcServer& server_;
  std::function<void()> on_uninit_;

  std::mutex query_mu_;
  // URL -> every reply waiting for its size, of any connection.
  std::map<std::string, std::vector<Waiter>> query_file_size_hub_;
  // Asks origins for the sizes the hub did not know; its thread ends before the rest.
  std::unique_ptr<OriginSizeWorker> origin_;
};

}  // namespace fwservice
