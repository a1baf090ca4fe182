#include "unified_access_sdk/src/http_dns_task/GSLBAddr.h"

namespace zvuagc {

bool GSLBAddr::IsValidProtocol(int value) {
  return value == E_IP_PROTOCOL_HTTP || value == E_IP_PROTOCOL_HTTPS || value == E_IP_PROTOCOL_GRPC ||
         value == E_IP_PROTOCOL_GRPC_SSL || value == E_IP_PROTOCOL_ANY;
}

int GSLBAddr::ConvertToProtocol(const std::string& text) {
  if (text == "any")
    return E_IP_PROTOCOL_ANY;
  if (text == "http")
    return E_IP_PROTOCOL_HTTP;
  if (text == "https")
    return E_IP_PROTOCOL_HTTPS;
  if (text == "grpc")
    return E_IP_PROTOCOL_GRPC;
  if (text == "grpc-ssl")
    return E_IP_PROTOCOL_GRPC_SSL;
  return 0;
}

std::string GSLBAddr::ProtocolString(int value) {
  switch (value) {
    case E_IP_PROTOCOL_HTTP: return "http";
    case E_IP_PROTOCOL_HTTPS: return "https";
    case E_IP_PROTOCOL_GRPC: return "grpc";
    case E_IP_PROTOCOL_GRPC_SSL: return "grpc-ssl";
    case E_IP_PROTOCOL_ANY: return "any";
    default: return std::string();
  }
}

bool GSLBAddr::operator<(const GSLBAddr& other) const {
  if (ip != other.ip)
    return ip < other.ip;
  if (protocol != other.protocol)
    return protocol < other.protocol;
  return port < other.port;
}

}  // namespace zvuagc
