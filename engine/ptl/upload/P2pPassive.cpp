#include "engine/ptl/upload/P2pPassive.h"

#include "engine/ptl/net/VodNewSocketProxy.h"
#include "engine/ptl/udt/VodNewUdtHandler.h"

namespace ptl {

namespace {
P2pPassiveHooks g_hooks;
}

void P2pPassive_set_hooks(const P2pPassiveHooks* hooks) { g_hooks = hooks ? *hooks : P2pPassiveHooks{}; }
const P2pPassiveHooks& P2pPassive_hooks() { return g_hooks; }

void P2pPassive_init() {
  if (g_hooks.init)
    g_hooks.init();
}

void P2pPassive_uninit() {
  if (g_hooks.uninit)
    g_hooks.uninit();
}

void P2pPassive_create_upload_pipe_with_sock(VOD_SOCKET_PROXY* socket) {
  if (socket == nullptr)
    return;
  if (g_hooks.create_upload_pipe_with_sock) {
    g_hooks.create_upload_pipe_with_sock(socket);
    return;
  }
  VodNewSocketProxy_tcp_destory(socket);
}

void P2pPassive_create_upload_pipe_with_device(tagVOD_UDT_DEVICE* device) {
  if (device == nullptr)
    return;
  if (g_hooks.create_upload_pipe_with_device) {
    g_hooks.create_upload_pipe_with_device(device);
    return;
  }
  VodNewUdtInterface_device_close(device);
}

}  // namespace ptl
