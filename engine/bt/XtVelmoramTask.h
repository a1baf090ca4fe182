// XtVelmoramTask: the magnet task (type 9). It fetches the torrent its link names and
// then runs it; made through the BitTorrent registration (BtHooks.h) and owned by the
// task manager. Download thread.
#pragma once

#include <string>

#include "engine/bt/BtHooks.h"
#include "engine/task_manager/Task.h"
#include "runtime/types/LinkWords.h"

class XtVelmoramTask : public Task {
 public:
  XtVelmoramTask() : Task(ZV_TASK_TYPE_MAGNET) {}

  // Whether the task takes the link. Without a BitTorrent module, any link of the
  // magnet scheme (so the create's later checks run, and the make answers 9121).
  static bool IsUriSchemaSupport(const std::string& link) {
    if (auto* f = bt_hooks().magnet_scheme_supported)
      return f(link);
    return link_words::HasScheme(link, link_words::kMagnetScheme);
  }

  // The link, as the task manager stores it before the set-up.
  void SetVelmoramUrl(const std::string& link) { m_velmoramUrl = link; }
  const std::string& GetVelmoramUrl() const { return m_velmoramUrl; }

 protected:
  std::string m_velmoramUrl;
};
