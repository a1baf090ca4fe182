// IQueryHubEvent: the listener of hub commands.
//
// Every answer of a command is posted to the download thread and delivered there
// later, never inside the call that sent the command. A listener may destroy the
// command inside its callback.
#pragma once

#include <cstdint>

class IHubProtocol;
class ProtocolResponse;

class IQueryHubEvent {
 public:
  virtual ~IQueryHubEvent() = default;
  // The command's answer; response may be null for commands without reply data, and
  // is lent for the call (a listener that keeps it adds a reference).
  virtual void OnQuerySuccess(IHubProtocol* command, ProtocolResponse* response) = 0;
  // The command failed with a hub result code (or -1).
  virtual void OnQueryFailed(IHubProtocol* command, int32_t code) = 0;
};
