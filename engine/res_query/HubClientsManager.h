// HubClientsManager: the factory of hub transports and the keeper of commands
// whose result nobody waits for. A process-wide reference-counted singleton made by
// the engine start-up on the download thread; download thread only.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "engine/res_query/HubTypes.h"
#include "engine/res_query/IQueryHubEvent.h"
#include "runtime/platform/SingletonEx.h"

class IHubClient;
class IHubProtocol;

class HubClientsManager : public SingletonEx<HubClientsManager>, public IQueryHubEvent {
 public:
  HubClientsManager() = default;
  // Destroys every command it still holds.
  ~HubClientsManager() override;

  // A new transport of the type for host and port; null for a type without one.
  IHubClient* get(int32_t type, const std::string& host, uint16_t port, uint64_t identifier);
  // Destroys the transport; null is ignored.
  void back(IHubClient* client);
  // Takes over a command whose result nobody waits for: it becomes the command's
  // listener and destroys the command after its result. Always true.
  bool delegate(IHubProtocol* command);
  // A fire-and-forget command just sent (rc its send's result): handed to the instance,
  // or destroyed when the send failed or there is no instance.
  static void DelegateSent(IHubProtocol* command, int32_t rc);

  void OnQuerySuccess(IHubProtocol* command, ProtocolResponse* response) override;
  void OnQueryFailed(IHubProtocol* command, int32_t code) override;

  size_t DelegatedCount() const { return m_delegated.size(); }
  // Those of one command type.
  size_t DelegatedCount(int32_t type) const;

  // The transport for a type, through the instance when there is one; commands call
  // these so that they work before the start-up made the instance (and in tests).
  static IHubClient* Get(int32_t type, const std::string& host, uint16_t port, uint64_t identifier);
  // The same for a server named by the settings' section "server" (hostKey/portKey,
  // else the defaults); null for a port outside 1-65535, which cut to 16 bits would
  // reach another one.
  static IHubClient* GetFromSettings(int32_t type, const char* hostKey, const char* portKey,
                                     const std::string& defaultHost, int32_t defaultPort, uint64_t identifier);
  static void Back(IHubClient* client);

 private:
  void Forget(IHubProtocol* command);

  std::set<IHubProtocol*> m_delegated;
};
