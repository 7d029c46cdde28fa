// SPDX-License-Identifier: MIT
//
// The desktop session's message bus (D-Bus, through GLib's GDBus): the bus name the player is
// known by, and handing files to a player already running. Without a session bus all of it
// is simply absent: no error, no waiting, and no bus started on the player's behalf.
//
// The first player of a session is org.mpris.MediaPlayer2.quavix; another one started beside
// it is org.mpris.MediaPlayer2.quavix.instance<PID>, as MPRIS names further instances.
#pragma once

#include <memory>
#include <string>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;

namespace quavix::play {

inline constexpr char kBusName[] = "org.mpris.MediaPlayer2.quavix";
inline constexpr char kObjectPath[] = "/org/mpris/MediaPlayer2";
// The player's own interface beside MPRIS, for files handed over: Open(aay paths, b enqueue).
inline constexpr char kHandOffInterface[] = "org.quavix.Player";

class SessionBus {
 public:
  // Connects to the session bus (DBUS_SESSION_BUS_ADDRESS, or XDG_RUNTIME_DIR/bus), giving up
  // after a few seconds; null when there is none.
  static std::unique_ptr<SessionBus> connect();
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  GDBusConnection* connection() const { return connection_; }
  // Takes the player's name: the first player's when it is free, else an instance name.
  // Returns the name taken (empty when none could be).
  std::string take_name(bool first_only = false);
  const std::string& name() const { return name_; }

 private:
  explicit SessionBus(GDBusConnection* connection) : connection_(connection) {}
  GDBusConnection* connection_;
  std::string name_;
};

enum class HandOff { handed, no_player, failed };

// Gives `paths` (absolute) to the first player on the bus, which plays them at once or, with
// `enqueue`, adds them to the end of its list.
HandOff hand_off(SessionBus& bus, const std::vector<std::string>& paths, bool enqueue, std::string& error);

}  // namespace quavix::play
