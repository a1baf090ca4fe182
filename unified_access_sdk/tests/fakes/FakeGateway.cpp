#include "FakeGateway.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace gslb_fakes {

FakeGateway::FakeGateway(const std::string& path_prefix) {
  hub_.SetRawHandler("POST", path_prefix, [this](const fake_hub::Request& r) { return Answer(r); });
}

void FakeGateway::SetAnswer(const std::string& body) {
  std::lock_guard<std::mutex> g(lock_);
  answer_ = body;
}

fake_hub::RawReply FakeGateway::Answer(const fake_hub::Request& r) {
  switch (mode_.load()) {
    case GatewayMode::kEmptyBody:
      return fake_hub::RawReply::Http(200, "");
    case GatewayMode::kStatus204:
      return fake_hub::RawReply::Http(204, "");
    case GatewayMode::kStatus307:
      return fake_hub::RawReply::Redirect(307, "/elsewhere");
    case GatewayMode::kStatus500:
      return fake_hub::RawReply::Http(500, "");
    case GatewayMode::kCloseAfterRequest: {
      fake_hub::RawReply reply;
      reply.close_after = 0;
      return reply;
    }
    case GatewayMode::kBody:
      break;
  }
  std::string body;
  {
    std::lock_guard<std::mutex> g(lock_);
    body = answer_;
  }
  if (body.empty()) {
    body = r.body;
    std::reverse(body.begin(), body.end());
  }
  return fake_hub::RawReply::Http(200, body, "Content-Type: application/octet-stream\r\n");
}

uint16_t FakeGateway::RefusingPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  uint16_t port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  if (fd >= 0)
    close(fd);
  return port;
}

}  // namespace gslb_fakes
