// HkFakeIdleMonitor: a session bus of the test's own (GIO's GTestDBus, a private
// dbus-daemon) with, unless told otherwise, a stand-in for the GNOME compositor's idle
// monitor: org.gnome.Mutter.IdleMonitor at /org/gnome/Mutter/IdleMonitor/Core, whose
// GetIdletime answers the milliseconds the test set. DBUS_SESSION_BUS_ADDRESS points at
// the bus for the object's life. The monitor answers from a thread of its own, so a
// caller may block on it from the test's thread.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

class HkFakeIdleMonitor {
 public:
  // With withMonitor false the bus runs but nobody owns the monitor's name.
  explicit HkFakeIdleMonitor(bool withMonitor = true) {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    // GTestDBus unsets DISPLAY (against a bus autolaunched on X); the test's display stays.
    const char* display = std::getenv("DISPLAY");
    std::string keep = display != nullptr ? display : "";
    g_test_dbus_up(bus_);
    if (display != nullptr) setenv("DISPLAY", keep.c_str(), 1);
    address_ = g_test_dbus_get_bus_address(bus_);
    if (!withMonitor) return;
    thread_ = std::thread([this] { Run(); });
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return ready_; });
  }
  ~HkFakeIdleMonitor() {
    if (thread_.joinable()) {
      g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      }, loop_);
      thread_.join();
    }
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }
  HkFakeIdleMonitor(const HkFakeIdleMonitor&) = delete;
  HkFakeIdleMonitor& operator=(const HkFakeIdleMonitor&) = delete;

  // True once the monitor owns its name (or when there is no monitor).
  bool ok() const { return ok_; }
  void SetIdleMilliseconds(uint64_t ms) { idleMs_ = ms; }
  // How many GetIdletime calls were answered.
  int calls() const { return calls_; }

 private:
  void Run() {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    GDBusConnection* conn = Serve();
    {
      std::lock_guard<std::mutex> lock(mu_);
      ready_ = true;
    }
    cv_.notify_all();
    g_main_loop_run(loop_);  // until the destructor quits it
    if (conn != nullptr) {
      g_dbus_connection_unregister_object(conn, registration_);
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  // Connects, exports the monitor object and takes its name; nullptr on failure.
  GDBusConnection* Serve() {
    ok_ = false;
    GError* error = nullptr;
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (conn == nullptr) {
      g_clear_error(&error);
      return nullptr;
    }
    static const char kXml[] =
        "<node><interface name='org.gnome.Mutter.IdleMonitor'>"
        "<method name='GetIdletime'><arg type='t' name='idletime' direction='out'/></method>"
        "</interface></node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable kVTable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           GDBusMethodInvocation* invocation, gpointer self) {
          auto* me = static_cast<HkFakeIdleMonitor*>(self);
          ++me->calls_;
          g_dbus_method_invocation_return_value(
              invocation, g_variant_new("(t)", static_cast<guint64>(me->idleMs_.load())));
        },
        nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(
        conn, "/org/gnome/Mutter/IdleMonitor/Core", info->interfaces[0], &kVTable, this,
        nullptr, nullptr);
    g_dbus_node_info_unref(info);
    GVariant* reply = g_dbus_connection_call_sync(
        conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.gnome.Mutter.IdleMonitor", 4u /* do not queue */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    guint32 answer = 0;
    if (reply != nullptr) {
      g_variant_get(reply, "(u)", &answer);
      g_variant_unref(reply);
    }
    g_clear_error(&error);
    ok_ = registration_ != 0 && answer == 1;  // 1: the primary owner
    return conn;
  }

  GTestDBus* bus_ = nullptr;
  std::string address_;
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  guint registration_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
  std::atomic<bool> ok_{true};
  std::atomic<uint64_t> idleMs_{0};
  std::atomic<int> calls_{0};
};
