// FakeGateway: an access gateway on loopback over FakeHub's raw path handlers. It takes
// the bodies posted under a path prefix and answers as switched: a body (by default the
// request's body reversed), an empty body, 204, 307, 500, or a close right after the
// request. RefusingPort gives a loopback port where nothing listens.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "FakeHub.h"

namespace gslb_fakes {

enum class GatewayMode { kBody, kEmptyBody, kStatus204, kStatus307, kStatus500, kCloseAfterRequest };

class FakeGateway {
 public:
  explicit FakeGateway(const std::string& path_prefix = "/");
  FakeGateway(const FakeGateway&) = delete;
  FakeGateway& operator=(const FakeGateway&) = delete;

  uint16_t port() const { return hub_.port(); }
  fake_hub::FakeHub& hub() { return hub_; }
  void SetMode(GatewayMode mode) { mode_ = mode; }
  // The answer body of kBody (empty: the request's body reversed).
  void SetAnswer(const std::string& body);
  std::vector<fake_hub::Request> Requests() { return hub_.Requests(); }

  static uint16_t RefusingPort();

 private:
  fake_hub::RawReply Answer(const fake_hub::Request& r);

  std::atomic<GatewayMode> mode_{GatewayMode::kBody};
  std::mutex lock_;
  std::string answer_;
  fake_hub::FakeHub hub_;
};

}  // namespace gslb_fakes
