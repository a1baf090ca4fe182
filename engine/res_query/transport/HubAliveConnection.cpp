#include "engine/res_query/transport/HubAliveConnection.h"

HubAliveConnection::HubAliveConnection(IAliveHttpConnectionEvent* owner)
    : m_owner(owner), m_conn(new HubHttpConnection(this, 0)) {}

void HubAliveConnection::Close(int32_t reason) {
  // The connection may be inside the callback that called us: it only marks itself
  // and goes when that callback returns, and it calls nobody after a Close.
  m_conn->Close(reason == HUB_HTTP_CLOSE_TIMEOUT ? HUB_HTTP_CLOSE_TIMEOUT : HUB_HTTP_CLOSE_NORMAL);
  delete this;
}

IAliveHttpConnection* MakeHubAliveConnection(IAliveHttpConnectionEvent* owner) { return new HubAliveConnection(owner); }
