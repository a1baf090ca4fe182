// A task that records every call its index info makes into it, in order.
#pragma once

#include <string>
#include <vector>

#include "engine/task_manager/ITaskIndexInfoEvent.h"

// Records every call of the index info into its task, in order.
class RecordingTask : public ITaskIndexInfoEvent {
 public:
  bool SetDownloadStrategy(uint32_t strategy, uint32_t value) override {
    calls.push_back("strategy " + std::to_string(strategy) + " " + std::to_string(value));
    return accept;
  }
  void NotifyIndexInfoChange(IndexChangeType type) override { calls.push_back("change " + std::to_string(type)); }
  void OnIndexInfoFromHub(const std::string& suffix, uint32_t status, uint32_t error, uint32_t control,
                          int32_t by_what) override {
    calls.push_back("hub " + suffix + " " + std::to_string(status) + " " + std::to_string(error) + " " +
                    std::to_string(control) + " " + std::to_string(by_what));
  }
  void OnIndexInfoFromHubFail(QueryIndexFailReason reason) override {
    calls.push_back("fail " + std::to_string(reason));
  }
  void OnUrlHubIndexIncomplete(uint32_t flags) override { calls.push_back("incomplete " + std::to_string(flags)); }
  void NotifyLoseFaithInOrigin() override { calls.push_back("lose faith"); }

  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(calls);
    return out;
  }

  std::vector<std::string> calls;
  bool accept = true;
};
