// SystemUtil::getSystemIdleTime: the user's idle time from the X server, or from the
// GNOME compositor's idle monitor where there is no X display (Wayland).
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "Hearthkit/utils/SystemUtil.h"

namespace {

// Milliseconds of idleness from the screen-saver extension of $DISPLAY.
std::optional<uint64_t> X11IdleMilliseconds() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || name[0] == '\0') return std::nullopt;
  Display* dpy = XOpenDisplay(name);
  if (dpy == nullptr) return std::nullopt;
  std::optional<uint64_t> idle;
  int eventBase = 0, errorBase = 0;
  if (XScreenSaverQueryExtension(dpy, &eventBase, &errorBase)) {
    if (XScreenSaverInfo* info = XScreenSaverAllocInfo()) {
      if (XScreenSaverQueryInfo(dpy, DefaultRootWindow(dpy), info) != 0) idle = info->idle;
      XFree(info);
    }
  }
  XCloseDisplay(dpy);
  return idle;
}

// The session bus's address without starting one: DBUS_SESSION_BUS_ADDRESS, else the
// socket systemd puts in XDG_RUNTIME_DIR. GIO's own lookup may autolaunch a bus.
std::optional<std::string> SessionBusAddress() {
  const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (env != nullptr && env[0] != '\0') return std::string(env);
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  if (run == nullptr || run[0] == '\0') return std::nullopt;
  std::string socket = std::string(run) + "/bus";
  struct stat st {};
  if (stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
  return "unix:path=" + socket;
}

// Milliseconds of idleness from org.gnome.Mutter.IdleMonitor's core monitor.
std::optional<uint64_t> MutterIdleMilliseconds() {
  auto address = SessionBusAddress();
  if (!address) return std::nullopt;
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return std::nullopt;
  }
  std::optional<uint64_t> idle;
  // A short timeout: the caller runs on the main thread.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
      "org.gnome.Mutter.IdleMonitor", "GetIdletime", nullptr, G_VARIANT_TYPE("(t)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &error);
  if (reply != nullptr) {
    guint64 ms = 0;
    g_variant_get(reply, "(t)", &ms);
    idle = ms;
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return idle;
}

}  // namespace

int64_t SystemUtil::getSystemIdleTime() {
  std::optional<uint64_t> ms = X11IdleMilliseconds();
  if (!ms) ms = MutterIdleMilliseconds();
  if (!ms) return -1;
  // Nanoseconds in units of 2^30; a count past 2^63 ns (centuries) saturates.
  constexpr uint64_t kMaxMs = static_cast<uint64_t>(INT64_MAX) / 1000000;
  if (*ms > kMaxMs) return INT64_MAX >> 30;
  return static_cast<int64_t>(*ms * 1000000) >> 30;
}
