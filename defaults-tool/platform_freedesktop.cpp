// The platform layer for free desktops. Reading goes through GIO, so the tool sees what the
// desktop's own tools see. Writing edits the user's mimeapps.list directly, because GIO
// rewrites that file whole: it drops comments and replaces a file it cannot parse.
#include "core.h"
#include "mimeapps.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quavix::defaults {
namespace {

std::string errnoText(int error) { return std::strerror(error); }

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

struct FileDescriptor {
    int fd = -1;
    FileDescriptor() = default;
    explicit FileDescriptor(int f) : fd(f) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The MIME type of "x.<ext>", judged by name alone. The generic type and guesses that GIO
// itself is unsure of count as none, and so does anything with a solidus, which no file
// name extension holds.
std::optional<std::string> typeForExtension(std::string_view ext) {
    if (ext.find('/') != std::string_view::npos) return std::nullopt;
    std::string name = "x.";
    name.append(ext);
    gboolean uncertain = FALSE;
    gchar* type = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
    std::optional<std::string> result;
    if (type && !uncertain && !g_content_type_is_unknown(type) &&
        std::strcmp(type, "application/octet-stream") != 0)
        result = type;
    g_free(type);
    return result;
}

// Text that can stand as a key or a value of a mimeapps.list line without changing its
// meaning: no control characters, no list separator, no surrounding blanks.
bool fitsKeyFile(std::string_view s, std::string_view forbidden) {
    if (s.empty() || s.front() == ' ' || s.back() == ' ') return false;
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f || forbidden.find(static_cast<char>(c)) != std::string_view::npos)
            return false;
    return true;
}

std::optional<std::string> realPath(const std::string& path) {
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer)) return std::nullopt;
    return std::string(buffer);
}

std::vector<std::string> dataDirs() {
    std::vector<std::string> dirs{g_get_user_data_dir()};
    for (const gchar* const* d = g_get_system_data_dirs(); *d; ++d) dirs.emplace_back(*d);
    return dirs;
}

std::string collapseSlashes(std::string_view path) {
    std::string out;
    for (char c : path)
        if (c != '/' || out.empty() || out.back() != '/') out += c;
    return out;
}

// The desktop file ID of an entry file, from its place below an applications/ directory of
// the data directories ("acme/tracker.desktop" gives "acme-tracker.desktop"). The first data
// directory that holds it counts, as for the desktop's own lookup.
std::optional<std::string> desktopIdForPath(const std::string& path) {
    std::vector<std::string> candidates{collapseSlashes(path)};
    if (auto real = realPath(path)) candidates.push_back(*real);
    for (const std::string& dir : dataDirs()) {
        std::vector<std::string> bases{collapseSlashes(dir + "/applications/")};
        if (auto real = realPath(dir + "/applications")) bases.push_back(*real + "/");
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

PathVerdict checkEntryPath(const std::string& path) {
    struct stat st {};
    if (!endsWith(path, ".desktop") || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return {std::nullopt, "not a desktop entry file: " + path};
    std::optional<std::string> id = desktopIdForPath(path);
    if (!id)
        return {std::nullopt, "not inside an applications directory of the XDG data directories: " +
                                  path};
    GObjectRef<GDesktopAppInfo> fromFile(g_desktop_app_info_new_from_filename(path.c_str()));
    if (!fromFile.ptr) return {std::nullopt, "not a usable application entry: " + path};
    GObjectRef<GDesktopAppInfo> byId(g_desktop_app_info_new(id->c_str()));
    if (!byId.ptr)
        return {std::nullopt, "desktop file ID " + *id + " names no usable application: " + path};
    return {id, {}};
}

class FreedesktopApp : public AppUrl {
public:
    enum class Kind { Path, Id };
    FreedesktopApp(Kind k, std::string v) : kind(k), value(std::move(v)) {}
    Kind kind;
    std::string value;
};

class FreedesktopType : public ContentType {
public:
    explicit FreedesktopType(std::string t) : type(std::move(t)) {}
    std::string type;
};

// Follows symbolic links to the file that really holds the list (which need not exist yet),
// so that a linked list is updated at its target and the link stays.
std::optional<std::string> followLinks(std::string path, std::string& error) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) return path;
            error = "cannot examine " + path + ": " + errnoText(errno);
            return std::nullopt;
        }
        if (!S_ISLNK(st.st_mode)) return path;
        std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<std::size_t>(n) >= target.size()) {
            error = "cannot read the link " + path;
            return std::nullopt;
        }
        std::string next(target.data(), static_cast<std::size_t>(n));
        if (next.empty() || next.front() != '/') next = path.substr(0, path.rfind('/') + 1) + next;
        path = std::move(next);
    }
    error = "too many levels of symbolic links at " + path;
    return std::nullopt;
}

bool loadsAsKeyFile(std::string_view text, std::string* message) {
    GKeyFile* file = g_key_file_new();
    GError* error = nullptr;
    bool ok = g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, &error);
    if (!ok && message) *message = error->message;
    if (error) g_error_free(error);
    g_key_file_free(file);
    return ok;
}

// What keeps GIO from reading the list, naming the file and the first line it rejects; none
// when it reads. GIO skips a list it cannot parse, and so must every edit of it.
std::optional<std::string> keyFileProblem(std::string_view text, const std::string& path) {
    std::string message;
    if (loadsAsKeyFile(text, &message)) return std::nullopt;
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') ends.push_back(i + 1);
    if (ends.empty() || ends.back() != text.size()) ends.push_back(text.size());
    // The parser reads line by line, so once a prefix fails every longer one fails too.
    std::size_t lo = 1, hi = ends.size();
    while (lo < hi) {
        std::size_t mid = lo + (hi - lo) / 2;
        if (loadsAsKeyFile(text.substr(0, ends[mid - 1]), nullptr))
            lo = mid + 1;
        else
            hi = mid;
    }
    return path + ": line " + std::to_string(lo) + ": " + message;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<std::string> readAll(int fd, std::string& out) {
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errnoText(errno);
        }
        if (n == 0) return std::nullopt;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

struct ListUpdate {
    std::string listPath;  // $XDG_CONFIG_HOME/mimeapps.list
    std::string type;
    std::string id;
    mode_t umask;
};

// Read, edit and replace the list under an advisory lock on its directory (the file itself
// is replaced, so a lock on it would not hold across runs). The replacement is renamed into
// place only while the caller still waits for the answer; a run that gave up leaves the list
// as it was.
void updateList(const ListUpdate& job, const Completion& done) {
    std::string error;
    std::optional<std::string> target = followLinks(job.listPath, error);
    if (!target) {
        done(error);
        return;
    }
    std::string dir = target->substr(0, target->rfind('/'));
    if (dir.empty()) dir = "/";
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
        done("cannot create " + dir + ": " + errnoText(errno));
        return;
    }
    FileDescriptor dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.fd < 0) {
        done("cannot open " + dir + ": " + errnoText(errno));
        return;
    }
    while (::flock(dirFd.fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            done("cannot lock " + dir + ": " + errnoText(errno));
            return;
        }
    }

    std::string text;
    struct stat st {};
    bool exists = false;
    {
        FileDescriptor in(::open(target->c_str(), O_RDONLY | O_CLOEXEC));
        if (in.fd >= 0) {
            exists = true;
            if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
                done(*target + " is not a regular file");
                return;
            }
            if (auto readError = readAll(in.fd, text)) {
                done("cannot read " + *target + ": " + *readError);
                return;
            }
        } else if (errno != ENOENT) {
            done("cannot read " + *target + ": " + errnoText(errno));
            return;
        }
    }
    if (auto problem = keyFileProblem(text, *target)) {
        done(*problem);
        return;
    }

    const std::string& type = job.type;
    std::string edited = withDefaultApplication(text, type, job.id, [&type](std::string_view key) {
        std::string k(key);
        return k == type || g_content_type_equals(k.c_str(), type.c_str());
    });
    if (exists && edited == text) {
        done(std::nullopt);
        return;
    }

    std::string base = target->substr(target->rfind('/') + 1);
    std::string temp = dir + "/." + base + ".XXXXXX";
    FileDescriptor out(::mkostemp(temp.data(), O_CLOEXEC));
    if (out.fd < 0) {
        done("cannot create a file in " + dir + ": " + errnoText(errno));
        return;
    }
    mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~job.umask);
    bool written = ::fchmod(out.fd, mode) == 0 && writeAll(out.fd, edited) && ::fsync(out.fd) == 0;
    int writeErrno = errno;
    if (written && exists && ::geteuid() == 0 && (st.st_uid != 0 || st.st_gid != 0)) {
        // Root editing someone else's list hands it back to its owner.
        if (::fchown(out.fd, st.st_uid, st.st_gid) != 0) written = false, writeErrno = errno;
    }
    int fd = out.fd;
    out.fd = -1;
    if (::close(fd) != 0 && written) written = false, writeErrno = errno;
    if (!written) {
        ::unlink(temp.c_str());
        done("cannot write " + *target + ": " + errnoText(writeErrno));
        return;
    }

    bool renamed = false;
    done.finishWith([&]() -> std::optional<std::string> {
        if (::rename(temp.c_str(), target->c_str()) != 0)
            return "cannot replace " + *target + ": " + errnoText(errno);
        renamed = true;
        return std::nullopt;
    });
    if (!renamed) ::unlink(temp.c_str());
    else ::fsync(dirFd.fd);
}

class FreedesktopPlatform : public Platform {
public:
    std::optional<std::string> currentHandler(std::string_view ext) override {
        std::optional<std::string> type = typeForExtension(ext);
        if (!type) return std::nullopt;
        GObjectRef<GAppInfo> app(g_app_info_get_default_for_type(type->c_str(), FALSE));
        if (!app.ptr) return std::nullopt;
        const char* id = g_app_info_get_id(app.ptr);
        if (!id) return std::nullopt;
        return std::string(id);
    }

    std::unique_ptr<AppUrl> resolveAppUrl(const std::string& app) override {
        if (!app.empty() && app.front() == '/') {
            struct stat st {};
            if (::stat(app.c_str(), &st) != 0) return nullptr;
            return std::make_unique<FreedesktopApp>(FreedesktopApp::Kind::Path, app);
        }
        if (app.empty()) return nullptr;
        std::string id = endsWith(app, ".desktop") ? app : app + ".desktop";
        GObjectRef<GDesktopAppInfo> info(g_desktop_app_info_new(id.c_str()));
        if (!info.ptr) return nullptr;
        const char* known = g_app_info_get_id(G_APP_INFO(info.ptr));
        return std::make_unique<FreedesktopApp>(FreedesktopApp::Kind::Id, known ? known : id);
    }

    bool canSetDefaults() override { return true; }

    std::unique_ptr<ContentType> dataTypeFor(std::string_view ext) override {
        std::optional<std::string> type = typeForExtension(ext);
        if (!type) return nullptr;
        return std::make_unique<FreedesktopType>(std::move(*type));
    }

    void requestDefault(const AppUrl& app, const ContentType& type, Completion done) override {
        const auto& a = static_cast<const FreedesktopApp&>(app);
        ListUpdate job;
        job.type = static_cast<const FreedesktopType&>(type).type;
        if (a.kind == FreedesktopApp::Kind::Path) {
            PathVerdict verdict = checkEntryPath(a.value);
            if (!verdict.id) {
                done(verdict.reason);
                return;
            }
            job.id = *verdict.id;
        } else {
            job.id = a.value;
        }
        if (!fitsKeyFile(job.type, "=[]; \t")) {
            done("the type " + job.type + " cannot be written to mimeapps.list");
            return;
        }
        if (!fitsKeyFile(job.id, ";")) {
            done("the desktop file ID " + job.id + " cannot be written to mimeapps.list");
            return;
        }
        job.listPath = std::string(g_get_user_config_dir()) + "/mimeapps.list";
        job.umask = ::umask(0);
        ::umask(job.umask);
        // The answer comes from a thread of its own, as the system's would; the caller
        // bounds its wait and may exit while this still runs.
        std::thread([job = std::move(job), done = std::move(done)] { updateList(job, done); })
            .detach();
    }

    void writeStandardError(std::string_view bytes) override {
        while (!bytes.empty()) {
            ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
};

} // namespace

std::unique_ptr<Platform> makeSystemPlatform() { return std::make_unique<FreedesktopPlatform>(); }

} // namespace quavix::defaults
