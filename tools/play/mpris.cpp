// SPDX-License-Identifier: MIT
#include "tools/play/mpris.h"

#include <gio/gio.h>

#include <cmath>
#include <string>
#include <vector>

#include "player/host.h"
#include "tools/common/level.h"
#include "tools/play/options.h"
#include "tools/play/playlist.h"

namespace quavix::play {

namespace {

// Publishes three D-Bus interfaces on one object, turning calls on them into engine key presses
// and commands, and the player's state into properties and change signals. Two threads meet here:
// the bus thread runs serve() and answers calls through Calls, while the player's loop calls
// update(). They share the last announced state, guarded by mutex_, and serving_, which tells
// update() that the connection is ready to use. Objects are registered before the bus name is
// taken, and signals go out only while serving_ is set.
constexpr char kIntrospection[] = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition">
      <arg direction="in" name="TrackId" type="o"/>
      <arg direction="in" name="Position" type="x"/>
    </method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="LoopStatus" type="s" access="readwrite"/>
    <property name="Rate" type="d" access="readwrite"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="readwrite"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
  <interface name="org.quavix.Player">
    <method name="Open">
      <arg direction="in" name="Paths" type="aay"/>
      <arg direction="in" name="Enqueue" type="b"/>
    </method>
  </interface>
</node>)";

constexpr char kRootInterface[] = "org.mpris.MediaPlayer2";
constexpr char kPlayerInterface[] = "org.mpris.MediaPlayer2.Player";
constexpr char kTrackPrefix[] = "/org/quavix/track/";

// The end of the list wins over a pause, and before anything is loaded the answer is "Stopped" as
// well.
const char* playback_status(const NowPlaying& now, bool finished) {
  if (finished || !now.valid) return "Stopped";
  return now.paused ? "Paused" : "Playing";
}

// File 7 becomes /org/quavix/track/7. The id changes with every file begun, so the same file
// played again gets a new track id.
std::string track_id(const NowPlaying& now) { return kTrackPrefix + std::to_string(now.file_id); }

// MPRIS counts time in whole microseconds: 1.5 seconds becomes 1500000. Rounding keeps a double
// just below a whole number from losing one.
int64_t microseconds(double seconds) { return static_cast<int64_t>(std::llround(seconds * 1e6)); }

double volume_of(double gain_db) { return cli::decibels_to_factor(gain_db); }

// Builds the a{sv} dictionary for both the property getter and the change signal; it is empty
// while nothing is loaded. The result is a floating reference that whoever receives it takes over,
// so callers do not unref it.
GVariant* metadata(const NowPlaying& now) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  if (now.valid) {
    g_variant_builder_add(&b, "{sv}", "mpris:trackid", g_variant_new_object_path(track_id(now).c_str()));
    // A total of 0 means the song has no end, so the length is left out instead of being given as
    // 0.
    if (now.total > 0) g_variant_builder_add(&b, "{sv}", "mpris:length", g_variant_new_int64(microseconds(now.total)));
    // D-Bus strings have to be UTF-8, while the module's title is raw bytes. Trailing spaces are
    // stripped next, so a title of nothing but spaces ends up empty and the file name takes its
    // place.
    std::string title = zumbel::host::text_utf8(now.title);
    while (!title.empty() && title.back() == ' ') title.pop_back();
    if (title.empty()) title = now.file_name;
    g_variant_builder_add(&b, "{sv}", "xesam:title", g_variant_new_string(title.c_str()));
    g_variant_builder_add(&b, "{sv}", "xesam:trackNumber", g_variant_new_int32(static_cast<int32_t>(now.file_number)));
    if (!now.path.empty()) {
      // A file URI needs an absolute path; with no base given, a relative path is resolved against
      // the current directory. Demo and standard input have an empty path and get no URL.
      gchar* absolute = g_canonicalize_filename(now.path.c_str(), nullptr);
      // Returns null when the path cannot be converted; the entry is then left out and the rest of
      // the metadata still stands.
      if (gchar* uri = g_filename_to_uri(absolute, nullptr, nullptr)) {
        g_variant_builder_add(&b, "{sv}", "xesam:url", g_variant_new_string(uri));
        g_free(uri);
      }
      g_free(absolute);
    }
  }
  return g_variant_builder_end(&b);
}

GVariant* strings(std::initializer_list<const char*> list) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  for (const char* s : list) g_variant_builder_add(&b, "s", s);
  return g_variant_builder_end(&b);
}

// The files a list of paths stands for, playlists expanded.
std::vector<Source> sources_for(const std::vector<std::string>& paths) {
  return expand_playlist(paths, nullptr).sources;
}

}  // namespace

// Static functions with the signatures GDBus expects. Their last argument is the Mpris object
// passed at registration, and being nested in Mpris lets them use its private members.
struct Mpris::Calls {
  // GDBus has already checked the method name and argument types against kIntrospection, so the
  // g_variant_get formats below must match the XML. Each call gets exactly one reply: the empty
  // one at the end, or the error in OpenUri. Raise matches no branch and simply gets the empty
  // reply.
  static void method(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* name,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Mpris*>(data);
    Engine& engine = self->engine_;
    const std::string method = name;
    if (std::string(interface) == kRootInterface) {
      if (method == "Quit") engine.press(Key::quit);
    } else if (std::string(interface) == kPlayerInterface) {
      if (method == "Next") engine.press(Key::next_file);
      else if (method == "Previous") engine.press(Key::previous_file);
      else if (method == "Pause") engine.press(Key::hold);
      else if (method == "Play") engine.press(Key::play);
      else if (method == "PlayPause") engine.press(Key::pause);
      else if (method == "Stop") {
        // MPRIS expects Play after Stop to start from the beginning, so this goes to frame 0 and
        // then holds there.
        engine.command({Key::seek_to, 0, {}, 0});
        engine.press(Key::hold);
      } else if (method == "Seek") {
        gint64 offset = 0;
        g_variant_get(parameters, "(x)", &offset);
        // The offset is signed: -5000000 microseconds at 48000 Hz is a seek by -240000 frames.
        engine.command({Key::seek_by, self->frames(offset), {}, 0});
      } else if (method == "SetPosition") {
        const gchar* track = nullptr;
        gint64 position = 0;
        g_variant_get(parameters, "(&ox)", &track, &position);
        // shown_ is written by the player's loop, so it is read under the lock. A request carrying
        // the id of an earlier file, or a position past the end, is answered without seeking; with
        // a total of 0 there is no upper limit.
        std::lock_guard lock(self->mutex_);
        // Only for the file heard, and within it, as MPRIS asks.
        if (track == track_id(self->shown_) && position >= 0 &&
            (self->shown_.total <= 0 || position <= microseconds(self->shown_.total)))
          engine.command({Key::seek_to, self->frames(position), {}, 0});
      } else if (method == "OpenUri") {
        const gchar* uri = nullptr;
        g_variant_get(parameters, "(&s)", &uri);
        // Gives a newly allocated path, or null for a URI that is not a local file.
        gchar* path = g_filename_from_uri(uri, nullptr, nullptr);
        if (path == nullptr) {
          g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                "only file: URIs can be played");
          // The error was the reply to this call; going on to the common reply below would answer
          // it twice.
          return;
        }
        engine.command({Key::open, 0, sources_for({path}), 0});
        g_free(path);
      }
    } else if (method == "Open") {
      // Paths travel as byte arrays because file names need not be valid UTF-8, which a D-Bus
      // string must be. The @ format hands out a new reference to the array, released after the
      // loop.
      GVariant* paths = nullptr;
      // The "b" format writes a gboolean, which is int-sized, so a C++ bool must not be used here.
      gboolean enqueue = FALSE;
      g_variant_get(parameters, "(@aayb)", &paths, &enqueue);
      std::vector<std::string> list;
      GVariantIter iter;
      g_variant_iter_init(&iter, paths);
      while (GVariant* path = g_variant_iter_next_value(&iter)) {
        // The bytes belong to the variant, so they are copied into the list before it is released.
        list.emplace_back(g_variant_get_bytestring(path));
        g_variant_unref(path);
      }
      g_variant_unref(paths);
      if (!list.empty()) engine.command({enqueue ? Key::enqueue : Key::open, 0, sources_for(list), 0});
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // Answers from the state last announced, so that a property read agrees with the signals already
  // sent. Each property in kIntrospection has a branch here; one added to the XML needs its own.
  static GVariant* get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                       gpointer data) {
    auto* self = static_cast<Mpris*>(data);
    const std::string property = name;
    // Position moves all the time and is not part of the change signals, so it comes straight from
    // the engine instead of from the last update.
    if (property == "Position") return g_variant_new_int64(microseconds(self->engine_.now_playing().elapsed));
    std::lock_guard lock(self->mutex_);
    const NowPlaying& now = self->shown_;
    if (property == "CanQuit" || property == "CanGoNext" || property == "CanGoPrevious" || property == "CanPlay" ||
        property == "CanPause" || property == "CanSeek" || property == "CanControl")
      return g_variant_new_boolean(TRUE);
    if (property == "CanRaise" || property == "HasTrackList") return g_variant_new_boolean(FALSE);
    if (property == "Identity") return g_variant_new_string("quavix-play");
    if (property == "DesktopEntry") return g_variant_new_string("quavix-play");
    if (property == "SupportedUriSchemes") return strings({"file"});
    if (property == "SupportedMimeTypes") return strings({"audio/x-ahx", "audio/x-hvl"});
    if (property == "PlaybackStatus") return g_variant_new_string(playback_status(now, self->finished_));
    if (property == "LoopStatus") return g_variant_new_string(now.forever ? "Track" : "None");
    if (property == "Rate" || property == "MinimumRate" || property == "MaximumRate") return g_variant_new_double(1);
    if (property == "Metadata") return metadata(now);
    if (property == "Volume") return g_variant_new_double(volume_of(now.gain_db));
    return nullptr;
  }

  static gboolean set(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GVariant* value,
                      GError**, gpointer data) {
    auto* self = static_cast<Mpris*>(data);
    const std::string property = name;
    if (property == "LoopStatus") {
      // "Playlist" counts as looping just as "Track" does; only "None" turns it off.
      const bool want = std::string(g_variant_get_string(value, nullptr)) != "None";
      std::lock_guard lock(self->mutex_);
      // Key::loop is a toggle, so it is pressed only when the wanted state differs from the one
      // shown.
      if (want != self->shown_.forever) self->engine_.press(Key::loop);
    } else if (property == "Volume") {
      const double volume = g_variant_get_double(value);
      // Volume is a linear factor: 1 gives 0 dB and 0.5 about -6 dB. Zero has no finite logarithm,
      // so zero and below become the lowest gain.
      const double db = volume > 0 ? 20 * std::log10(volume) : kLowestGain;
      self->engine_.command({Key::set_gain, 0, {}, db});
    }
    return TRUE;  // Rate: only 1 is offered, and anything else is ignored as MPRIS asks
  }
};

Mpris::Mpris(std::unique_ptr<SessionBus> bus, Engine& engine, uint32_t rate)
    : bus_(std::move(bus)), engine_(engine), rate_(rate) {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  // Started in the body, not the initializer list: serving_, mutex_ and the shown state are
  // declared after thread_ and have to be constructed before serve() can touch them.
  thread_ = std::thread([this] { serve(); });
}

Mpris::~Mpris() {
  // Queued in the context instead of quitting directly, because a quit that comes before
  // g_main_loop_run would be lost. If serve() has already returned, the request is never run and
  // the join below still succeeds.
  g_main_context_invoke(
      context_, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; }, loop_);
  // The thread uses the loop and the context until it ends, so both are released only afterwards.
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

// At 48000 Hz, 2500000 microseconds become 120000 frames; negative offsets keep their sign.
int64_t Mpris::frames(int64_t microseconds) const {
  return static_cast<int64_t>(std::llround(static_cast<double>(microseconds) * rate_ / 1e6));
}

void Mpris::serve() {
  // Connected here, so that a bus slow to answer never holds up the player.
  if (!bus_) bus_ = SessionBus::connect();
  // Without a bus serving_ stays false, which makes every update() return at once.
  if (!bus_) return;
  // GDBus delivers calls to the context that is the thread's default at registration. Pushed
  // later, they would go to a context that loop_ does not run.
  g_main_context_push_thread_default(context_);
  static const GDBusInterfaceVTable vtable = {Calls::method, Calls::get, Calls::set, {}};
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  // One registration for each interface in kIntrospection; this count and the size of
  // registrations_ have to follow the XML.
  for (int i = 0; i < 3; ++i) {
    registrations_[i] = g_dbus_connection_register_object(bus_->connection(), kObjectPath, node->interfaces[i],
                                                          &vtable, this, nullptr, nullptr);
  }
  // The name last: whoever finds the player by it finds it answering.
  if (bus_->take_name().empty()) {
    // Another name holder means nobody will look for this player here, so the objects are
    // withdrawn and the thread ends.
    for (unsigned id : registrations_) g_dbus_connection_unregister_object(bus_->connection(), id);
    g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context_);
    return;
  }
  // Pairs with the acquire in update(): once the player's loop sees true, it also sees the bus_
  // this thread may have connected.
  serving_.store(true, std::memory_order_release);
  g_main_loop_run(loop_);
  serving_.store(false, std::memory_order_release);
  // An id of 0 marks a registration that failed and has nothing to undo.
  for (unsigned id : registrations_)
    if (id != 0) g_dbus_connection_unregister_object(bus_->connection(), id);
  g_dbus_node_info_unref(node);
  g_main_context_pop_thread_default(context_);
}

// Compares the new state with the one last announced and signals only the differences. Calls made
// before the bus is served store nothing, so the first one afterwards still counts as first and
// announces all four properties.
void Mpris::update(const NowPlaying& now, bool finished) {
  if (!serving_.load(std::memory_order_acquire)) return;
  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
  bool any = false;
  bool seeked = false;
  {
    std::lock_guard lock(mutex_);
    // A reference to shown_, not a copy: every comparison with it must come before shown_ is
    // overwritten below.
    const NowPlaying& was = shown_;
    const bool first = !announced_;
    if (first || playback_status(was, finished_) != std::string(playback_status(now, finished))) {
      g_variant_builder_add(&changed, "{sv}", "PlaybackStatus", g_variant_new_string(playback_status(now, finished)));
      any = true;
    }
    // A change of subsong or total alters the metadata even though the file stays the same.
    if (first || was.file_id != now.file_id || was.total != now.total || was.subsong != now.subsong) {
      g_variant_builder_add(&changed, "{sv}", "Metadata", metadata(now));
      any = true;
    }
    if (first || was.forever != now.forever) {
      g_variant_builder_add(&changed, "{sv}", "LoopStatus", g_variant_new_string(now.forever ? "Track" : "None"));
      any = true;
    }
    if (first || was.gain_db != now.gain_db) {
      g_variant_builder_add(&changed, "{sv}", "Volume", g_variant_new_double(volume_of(now.gain_db)));
      any = true;
    }
    // Clients work out the position from elapsed time, so a jump has to be told to them. Several
    // seeks between two updates make one signal, which carries the newest position.
    seeked = !first && now.seeks != was.seeks;
    shown_ = now;
    finished_ = finished;
    announced_ = true;
  }
  GDBusConnection* connection = bus_->connection();
  if (any) {
    const gchar* const invalidated[] = {nullptr};
    // g_variant_new consumes the builder here; when nothing changed, the other branch has to clear
    // it to free its memory. The invalidated list is empty because changed values are sent along.
    g_dbus_connection_emit_signal(connection, nullptr, kObjectPath, "org.freedesktop.DBus.Properties",
                                  "PropertiesChanged",
                                  g_variant_new("(sa{sv}^as)", kPlayerInterface, &changed, invalidated), nullptr);
  } else {
    g_variant_builder_clear(&changed);
  }
  if (seeked) {
    g_dbus_connection_emit_signal(connection, nullptr, kObjectPath, kPlayerInterface, "Seeked",
                                  g_variant_new("(x)", microseconds(now.elapsed)), nullptr);
  }
}

}  // namespace quavix::play
