#include "engine/ptl/udt/VodNewUdtInterface.h"

#include <new>

#include "engine/ptl/net/ObscureProtoUdp.h"
#include "engine/ptl/udt/VodNewUdtHandler.h"
#include "engine/ptl/udt/VodNewUdtUtility.h"

namespace ptl {
namespace {

struct InterfaceState {
  struct ev_loop* loop = nullptr;
  VodUdtAcceptHandler accept_handler = nullptr;
};

InterfaceState g_interface;

void FreeScrambled(int32_t, int32_t, char* datagram) { delete[] datagram; }

int32_t FailAtOnce(char* datagram, VodUdtSendComplete complete) {
  if (complete != nullptr)
    complete(0, -1, datagram);
  return -1;
}

}  // namespace

int32_t VodNewUdtInterface_init_modular(struct ev_loop* loop) {
  if (loop == nullptr || g_interface.loop != nullptr)
    return -1;
  VodNewUdtUtility_init();
  if (VodNewUdtSocket_create_socket_and_bind(loop) != 0)
    return -1;
  VodNewUdtHandler_init();
  g_interface.loop = loop;
  return 0;
}

void VodNewUdtInterface_set_udp_callback(void*, VodUdtCommandHandler command_handler,
                                         VodUdtAcceptHandler accept_handler) {
  VodNewUdtSocket_set_command_handler(command_handler);
  g_interface.accept_handler = accept_handler;
}

void VodNewUdtInterface_uninit_modular() {
  // Every connection closes first, so that each reset still leaves the socket.
  VodNewUdtHandler_uninit();
  VodNewUdtSocket_close();
  VodNewUdtSocket_set_command_handler(nullptr);
  g_interface = InterfaceState{};
}

uint16_t VodNewUdtInterface_get_local_udp_port() { return VodNewUdtSocket_get_local_udp_port(); }

uint32_t VodNewUdtInterface_get_local_ip_when_recv() { return VodNewUdtSocket_get_local_ip_when_recv(); }

uint32_t VodNewUdtInterface_hash_peerid(const std::string& peerid) { return VodNewUdtUtility_hash_peerid(peerid); }

struct ev_loop* VodNewUdtInterface_loop() { return g_interface.loop; }

VodUdtAcceptHandler VodNewUdtInterface_accept_handler() { return g_interface.accept_handler; }

int32_t VodNewUdtInterface_udp_sendto(char* datagram, uint32_t length, uint32_t ip, uint16_t port,
                                      VodUdtSendComplete complete, int32_t ob_version) {
  if (datagram == nullptr || length == 0 || ip == 0 || port == 0)
    return FailAtOnce(datagram, complete);
  if (length > kUdtScrambleMax || ob_version == 0) {
    if (VodNewUdtSocket_sendto(datagram, length, ip, port, complete) != 0)
      return FailAtOnce(datagram, complete);
    return 0;
  }
  char* scrambled = new (std::nothrow) char[kUdtScrambledRoom];
  if (scrambled == nullptr)
    return FailAtOnce(datagram, complete);
  int32_t out = 0;
  if (!ObscureProtoUdp::encrypt(ob_version, datagram, static_cast<int32_t>(length), scrambled, &out) || out <= 0 ||
      static_cast<uint32_t>(out) > kUdtScrambledRoom) {
    delete[] scrambled;
    return FailAtOnce(datagram, complete);
  }
  if (VodNewUdtSocket_sendto(scrambled, static_cast<uint32_t>(out), ip, port, &FreeScrambled) != 0) {
    delete[] scrambled;
    return FailAtOnce(datagram, complete);
  }
  // The scrambled copy is queued: the caller's datagram is no longer needed.
  if (complete != nullptr)
    complete(0, static_cast<int32_t>(length), datagram);
  return 0;
}

}  // namespace ptl
