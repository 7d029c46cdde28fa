// SPDX-License-Identifier: MIT
//
// The platform layer for free desktops. Reading goes through GIO, so the tool sees what the
// desktop's own tools see. Writing edits the user's lists directly, because GIO rewrites a
// list whole: it drops comments and replaces a file it cannot parse.
#include "core.h"
#include "globs.h"
#include "list_update.h"
#include "mimeapps.h"
#include "posix_files.h"
#include "text.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quavix::defaults {
namespace {

template <typename T>
struct GObjectRef {
  T* ptr;
  explicit GObjectRef(T* p) : ptr(p) {}
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;
  ~GObjectRef() {
    if (ptr) g_object_unref(ptr);
  }
};

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::vector<std::string> data_dirs() {
  std::vector<std::string> dirs{g_get_user_data_dir()};
  for (const gchar* const* d = g_get_system_data_dirs(); *d; ++d) dirs.emplace_back(*d);
  return dirs;
}

std::vector<std::string> config_dirs() {
  std::vector<std::string> dirs{g_get_user_config_dir()};
  for (const gchar* const* d = g_get_system_config_dirs(); *d; ++d) dirs.emplace_back(*d);
  return dirs;
}

std::vector<std::string> current_desktop_lists() {
  const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
  return desktop_list_names(desktops ? desktops : "");
}

// The database's name patterns, most important directory first.
std::vector<GlobRule> load_globs() {
  std::vector<std::vector<GlobRule>> by_directory;
  for (const std::string& dir : data_dirs()) {
    FileRead read = read_regular_file(dir + "/mime/globs2", std::size_t{16} << 20);
    if (read.status == FileRead::Read) by_directory.push_back(parse_globs2(read.bytes));
  }
  return merge_globs(by_directory);
}

// Text that can stand as a key or a value of a mimeapps.list line and mean the same to every
// reader: UTF-8 without control characters, escapes (GIO reads "\s" as a blank, others take it
// as it stands), surrounding blanks or the characters in `forbidden`.
bool fits_key_file(std::string_view s, std::string_view forbidden) {
  if (s.empty() || s.front() == ' ' || s.back() == ' ' || !is_utf8(s)) return false;
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f || c == '\\' ||
        forbidden.find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  return true;
}

// Why mimeapps.list cannot say that `type` opens with `id`, if it cannot.
Outcome unwritable(const std::string& type, const std::string& id) {
  if (!fits_key_file(type, "=[]; \t"))
    return "the type " + printable(type) + " cannot be written to mimeapps.list";
  if (!fits_key_file(id, ";"))
    return "the desktop file ID " + printable(id) + " cannot be written to mimeapps.list";
  return std::nullopt;
}

std::optional<std::string> real_path(const std::string& path) {
  char buffer[PATH_MAX];
  if (!::realpath(path.c_str(), buffer)) return std::nullopt;
  return std::string(buffer);
}

// The path as written, without doubled solidi or "." and ".." steps. Taken without looking at
// the disk: a symbolic link below applications/ keeps the name it gives the entry. (Where
// ".." crosses a link, the entry found by the resulting ID is checked against the file.)
std::string lexically_normal(const std::string& path) {
  return std::filesystem::path(path).lexically_normal().string();
}

// The desktop file ID of an entry file, from its place below an applications/ directory of
// the data directories ("acme/tracker.desktop" gives "acme-tracker.desktop"). The first data
// directory that holds it counts, as for the desktop's own lookup.
std::optional<std::string> desktop_id_for_path(const std::string& path) {
  std::vector<std::string> candidates{lexically_normal(path)};
  if (auto real = real_path(path)) candidates.push_back(*real);
  for (const std::string& dir : data_dirs()) {
    std::vector<std::string> bases{lexically_normal(dir + "/applications/")};
    if (auto real = real_path(dir + "/applications")) bases.push_back(*real + "/");
    for (const std::string& candidate : candidates) {
      for (const std::string& base : bases) {
        if (candidate.size() <= base.size() || candidate.compare(0, base.size(), base) != 0)
          continue;
        std::string id = candidate.substr(base.size());
        for (char& c : id)
          if (c == '/') c = '-';
        return id;
      }
    }
  }
  return std::nullopt;
}

// Why the entry file at `path` cannot become a default, or its desktop file ID.
struct PathVerdict {
  std::optional<std::string> id;
  std::string reason;
};

PathVerdict check_entry_path(const std::string& path) {
  struct stat st {};
  if (!ends_with(path, ".desktop") || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return {std::nullopt, "not a desktop entry file: " + printable(path)};
  std::optional<std::string> id = desktop_id_for_path(path);
  if (!id)
    return {std::nullopt,
            "not inside an applications directory of the XDG data directories: " + printable(path)};
  GObjectRef<GDesktopAppInfo> from_file(g_desktop_app_info_new_from_filename(path.c_str()));
  if (!from_file.ptr) return {std::nullopt, "not a usable application entry: " + printable(path)};
  GObjectRef<GDesktopAppInfo> by_id(g_desktop_app_info_new(id->c_str()));
  if (!by_id.ptr)
    return {std::nullopt, "desktop file ID " + printable(*id) +
                              " names no usable application: " + printable(path)};
  // An entry of the same ID earlier on the data path is the one that would open the files.
  const char* winner = g_desktop_app_info_get_filename(by_id.ptr);
  std::optional<std::string> winner_real = winner ? real_path(winner) : std::nullopt;
  if (!winner_real || winner_real != real_path(path))
    return {std::nullopt, (winner ? printable(winner) : std::string("another entry")) +
                              " has the same desktop file ID " + printable(*id) +
                              " and would open instead"};
  return {id, {}};
}

class FreedesktopApp : public AppUrl {
 public:
  enum class Kind { Path, Id };
  FreedesktopApp(Kind k, std::string v) : kind(k), value(std::move(v)) {}
  Kind kind;
  std::string value;
};

// The MIME type of one extension; the extension stays with it for the read back.
class FreedesktopType : public ContentType {
 public:
  FreedesktopType(std::string t, std::string e) : type(std::move(t)), ext(std::move(e)) {}
  std::string type;
  std::string ext;
};

// The process's file creation mask, read before any worker thread exists.
mode_t current_umask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

class FreedesktopPlatform : public Platform {
 public:
  ~FreedesktopPlatform() override {
    // The process ends after this: never while a worker still holds a temporary file.
    temps_->close();
  }

  std::optional<std::string> current_handler(std::string_view ext) override {
    std::optional<std::string> type = type_for_extension(ext);
    if (!type) return std::nullopt;
    guard_lookups();
    GObjectRef<GAppInfo> app(g_app_info_get_default_for_type(type->c_str(), FALSE));
    if (!app.ptr) return std::nullopt;
    const char* id = g_app_info_get_id(app.ptr);
    if (!id) return std::nullopt;
    return std::string(id);
  }

  std::unique_ptr<AppUrl> resolve_app_url(const std::string& app) override {
    if (!app.empty() && app.front() == '/') {
      struct stat st {};
      if (::stat(app.c_str(), &st) != 0) return nullptr;
      return std::make_unique<FreedesktopApp>(FreedesktopApp::Kind::Path, app);
    }
    if (app.empty()) return nullptr;
    guard_lookups();
    std::string id = ends_with(app, ".desktop") ? app : app + ".desktop";
    GObjectRef<GDesktopAppInfo> info(g_desktop_app_info_new(id.c_str()));
    if (!info.ptr) return nullptr;
    const char* known = g_app_info_get_id(G_APP_INFO(info.ptr));
    return std::make_unique<FreedesktopApp>(FreedesktopApp::Kind::Id, known ? known : id);
  }

  bool can_set_defaults() override { return true; }

  std::unique_ptr<ContentType> data_type_for(std::string_view ext) override {
    std::optional<std::string> type = type_for_extension(ext);
    if (!type) return nullptr;
    return std::make_unique<FreedesktopType>(std::move(*type), std::string(ext));
  }

  bool changes_together() override { return true; }

  void request_defaults(const AppUrl& app, const std::vector<const ContentType*>& types,
                        Completion done) override {
    guard_lookups();
    const auto& a = static_cast<const FreedesktopApp&>(app);
    DefaultChanges request;
    Outcome app_problem;
    if (a.kind == FreedesktopApp::Kind::Path) {
      PathVerdict verdict = check_entry_path(a.value);
      if (verdict.id)
        request.id = *verdict.id;
      else
        app_problem = verdict.reason;
    } else {
      request.id = a.value;
    }
    std::vector<Outcome> refusals;
    for (const ContentType* type : types) {
      const auto& t = static_cast<const FreedesktopType&>(*type);
      Outcome refused = app_problem ? app_problem : unwritable(t.type, request.id);
      refusals.push_back(refused);
      request.changes.push_back(TypeChange{t.ext, t.type, std::move(refused)});
    }
    if (std::all_of(refusals.begin(), refusals.end(), [](const Outcome& o) { return o; })) {
      done(std::move(refusals));
      return;
    }
    request.config_home = g_get_user_config_dir();
    request.desktop_lists = current_desktop_lists();
    request.umask = umask_;
    request.temps = temps_;
    // The answer comes from a thread of its own, as the system's would; the caller bounds
    // its wait and may move on while this still runs.
    std::thread([request = std::move(request), done = std::move(done)] {
      apply_default_changes(request, done);
    }).detach();
  }

  void write_standard_error(std::string_view bytes) override { write_all(STDERR_FILENO, bytes); }

 private:
  // The MIME type of "x.<ext>", judged by name alone, as a client types a file of that name:
  // the best glob wins, and only a true tie (or no glob) leaves it open. GIO calls every
  // guess from more than one glob uncertain, so its own certainty is not enough. Anything
  // with a solidus, which no file name extension holds, has no type.
  std::optional<std::string> type_for_extension(std::string_view ext) {
    if (ext.find('/') != std::string_view::npos) return std::nullopt;
    std::string name = "x.";
    name.append(ext);
    gboolean uncertain = FALSE;
    gchar* guessed = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
    std::optional<std::string> type;
    if (guessed && !g_content_type_is_unknown(guessed) &&
        std::strcmp(guessed, "application/octet-stream") != 0)
      type = guessed;
    g_free(guessed);
    if (type && uncertain) {
      if (!globs_) globs_ = load_globs();
      // Only a pick that GIO makes too: a client never opens the file as anything else.
      if (type_by_globs(*globs_, name) != type) type.reset();
    }
    return type;
  }

  // Before GIO opens any list or desktop entry: a FIFO among them must not make it wait.
  void guard_lookups() {
    if (guarded_) return;
    guarded_ = true;
    std::vector<std::string> lists = current_desktop_lists();
    lists.push_back("mimeapps.list");
    for (const std::string& dir : config_dirs())
      for (const std::string& list : lists) fifos_.check(dir + "/" + list);
    lists.push_back("defaults.list");
    lists.push_back("mimeinfo.cache");
    for (const std::string& dir : data_dirs()) {
      std::string apps = dir + "/applications";
      for (const std::string& list : lists) fifos_.check(apps + "/" + list);
      fifos_.check_entries(apps);
    }
  }

  const mode_t umask_ = current_umask();
  bool guarded_ = false;
  FifoHold fifos_;
  std::optional<std::vector<GlobRule>> globs_;
  std::shared_ptr<TempFileGate> temps_ = std::make_shared<TempFileGate>();
};

}  // namespace

std::unique_ptr<Platform> make_system_platform() { return std::make_unique<FreedesktopPlatform>(); }

}  // namespace quavix::defaults
