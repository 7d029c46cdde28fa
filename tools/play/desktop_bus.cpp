// SPDX-License-Identifier: MIT
#include "tools/play/desktop_bus.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace quavix::play {
namespace {

// A bus that accepts the connection but does not answer holds nobody up longer than this.
constexpr int kConnectSeconds = 5;
constexpr int kCallMilliseconds = 10000;
constexpr int kStartingTries = 50;
constexpr gulong kStartingPauseMicroseconds = 100000;

// DBUS_SESSION_BUS_ADDRESS, or the per-user bus socket that systemd and dbus-broker set up;
// empty when there is neither (GLib would otherwise try to start a bus through X11).
std::string session_address() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0')
    return address;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return {};
  const std::string socket = std::string(runtime) + "/bus";
  if (access(socket.c_str(), R_OK | W_OK) != 0) return {};
  gchar* escaped = g_dbus_address_escape_value(socket.c_str());
  std::string address = std::string("unix:path=") + escaped;
  g_free(escaped);
  return address;
}

gboolean cancel_connecting(gpointer cancellable) {
  g_cancellable_cancel(G_CANCELLABLE(cancellable));
  return G_SOURCE_REMOVE;
}

// RequestName without queueing: true when the name is ours.
bool request_name(GDBusConnection* connection, const std::string& name) {
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name.c_str(), 4u /* DBUS_NAME_FLAG_DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, kCallMilliseconds, nullptr, nullptr);
  if (reply == nullptr) return false;
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  return result == 1 /* primary owner */ || result == 4 /* already the owner */;
}

}  // namespace

std::unique_ptr<SessionBus> SessionBus::connect() {
  const std::string address = session_address();
  if (address.empty()) return nullptr;
  // The connection's own thread does the work; a timeout on a context of our own cancels it.
  GMainContext* context = g_main_context_new();
  GCancellable* cancellable = g_cancellable_new();
  GSource* timeout = g_timeout_source_new_seconds(kConnectSeconds);
  g_source_set_callback(timeout, cancel_connecting, cancellable, nullptr);
  g_source_attach(timeout, context);
  struct Attempt {
    GDBusConnection* connection = nullptr;
    bool done = false;
  } attempt;
  // The answer comes on the thread-default context at the time of the call: ours.
  g_main_context_push_thread_default(context);
  g_dbus_connection_new_for_address(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* a = static_cast<Attempt*>(data);
        a->connection = g_dbus_connection_new_for_address_finish(result, nullptr);
        a->done = true;
      },
      &attempt);
  while (!attempt.done) g_main_context_iteration(context, TRUE);
  g_main_context_pop_thread_default(context);
  g_source_destroy(timeout);
  g_source_unref(timeout);
  g_object_unref(cancellable);
  g_main_context_unref(context);
  if (attempt.connection == nullptr) return nullptr;
  g_dbus_connection_set_exit_on_close(attempt.connection, FALSE);
  return std::unique_ptr<SessionBus>(new SessionBus(attempt.connection));
}

SessionBus::~SessionBus() {
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
}

std::string SessionBus::take_name(bool first_only) {
  if (!name_.empty()) return name_;
  if (request_name(connection_, kBusName)) {
    name_ = kBusName;
  } else if (!first_only) {
    const std::string instance = std::string(kBusName) + ".instance" + std::to_string(getpid());
    if (request_name(connection_, instance)) name_ = instance;
  }
  return name_;
}

HandOff hand_off(SessionBus& bus, const std::vector<std::string>& paths, bool enqueue, std::string& error) {
  // A player that has just taken the name may not answer yet: asked again for a few seconds.
  for (int attempt = 0;; ++attempt) {
    GVariantBuilder files;
    g_variant_builder_init(&files, G_VARIANT_TYPE("aay"));
    for (const std::string& path : paths) g_variant_builder_add_value(&files, g_variant_new_bytestring(path.c_str()));
    GError* failure = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus.connection(), kBusName, kObjectPath, kHandOffInterface, "Open",
                                                  g_variant_new("(aayb)", &files, enqueue), nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallMilliseconds, nullptr, &failure);
    if (reply != nullptr) {
      g_variant_unref(reply);
      return HandOff::handed;
    }
    const bool starting = g_error_matches(failure, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
                          g_error_matches(failure, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
                          g_error_matches(failure, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE);
    const bool nobody = g_error_matches(failure, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                        g_error_matches(failure, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
    error = failure->message;
    g_error_free(failure);
    if (!starting || attempt == kStartingTries) return nobody ? HandOff::no_player : HandOff::failed;
    g_usleep(kStartingPauseMicroseconds);
  }
}

}  // namespace quavix::play
