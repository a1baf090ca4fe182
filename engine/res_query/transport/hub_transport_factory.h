// The transports the hub commands can be given, by HubType. Download thread.
#pragma once

#include <cstdint>
#include <string>

class IHubClient;

// A new transport of type for host and port, reporting under identifier; null for
// a type without one.
IHubClient* hub_make_transport(int32_t type, const std::string& host, uint16_t port, uint64_t identifier);
