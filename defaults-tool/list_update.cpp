// SPDX-License-Identifier: MIT
#include "list_update.h"

#include "mimeapps.h"
#include "text.h"

#include <gio/gio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quavix::defaults {
namespace {

// Larger lists are refused rather than read whole.
constexpr std::size_t kListLimit = std::size_t{64} << 20;

bool loads_as_key_file(std::string_view text, int* code) {
  GKeyFile* file = g_key_file_new();
  GError* error = nullptr;
  bool ok = g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, &error);
  if (!ok && code) *code = error->code;
  if (error) g_error_free(error);
  g_key_file_free(file);
  return ok;
}

// Our own words for what is wrong with the line, so that no content of the file reaches the
// result field.
std::string describe_rejected_line(int code, std::string_view line) {
  if (code == G_KEY_FILE_ERROR_GROUP_NOT_FOUND) return "a key before the first group";
  if (code == G_KEY_FILE_ERROR_UNKNOWN_ENCODING) return "an encoding other than UTF-8";
  if (code != G_KEY_FILE_ERROR_PARSE) return "not readable as a key file";
  std::size_t start = line.find_first_not_of(" \t\r\v\f");
  if (start != std::string_view::npos && line[start] == '[') return "not a valid group header";
  std::size_t eq = line.find('=');
  if (eq != std::string_view::npos && eq > start) return "not a valid key";
  return "not a group, a key or a comment";
}

bool same_type(std::string_view key, const std::string& type) {
  std::string k(key);
  return k == type || g_content_type_equals(k.c_str(), type.c_str());
}

// One list to replace: where it lives and its new text.
struct ListEdit {
  std::string target;  // the file itself, links followed
  std::string text;
  bool exists = false;
  struct stat st {};
  std::string temp;  // once written
};

// Writes the edit's new text to a temporary file beside its target, with the target's mode
// (and owner, when root edits someone else's list). Returns the error, if any.
std::optional<std::string> write_temp(ListEdit& edit, mode_t umask) {
  std::string dir = directory_of(edit.target);
  std::string temp = temp_template(dir, base_name_of(edit.target));
  FileDescriptor out(::mkostemp(temp.data(), O_CLOEXEC));
  if (out.fd < 0) return "cannot create a file in " + printable(dir) + ": " + errno_text(errno);
  edit.temp = temp;
  mode_t mode = edit.exists ? (edit.st.st_mode & 07777) : (0666 & ~umask);
  bool written =
      ::fchmod(out.fd, mode) == 0 && write_all(out.fd, edit.text) && ::fsync(out.fd) == 0;
  if (written && edit.exists && ::geteuid() == 0 && (edit.st.st_uid != 0 || edit.st.st_gid != 0))
    written = ::fchown(out.fd, edit.st.st_uid, edit.st.st_gid) == 0;
  if (written) written = out.close();
  if (!written) return "cannot write " + printable(edit.target) + ": " + errno_text(errno);
  return std::nullopt;
}

// Makes sure the renames in `dir` reach the disk. A file system that cannot sync a directory
// at all (EINVAL) gives no further guarantee to wait for.
std::optional<std::string> sync_directory(const std::string& dir) {
  FileDescriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  int result = fd.fd < 0 ? -1 : ::fsync(fd.fd);
  if (result == 0 || errno == EINVAL) return std::nullopt;
  return printable(dir) + ": the change is in place but may not survive a crash (" +
         errno_text(errno) + ")";
}

// The defaults that a client starting now sees for the extensions: this program's own
// `status` run as a new process (GIO caches the lists it has read, so this process cannot see
// its own change), stopped at the deadline. One answer per extension, or why there are none.
struct ReadBack {
  std::vector<std::string> answers;
  std::string error;
};

// The answers of `status` output for `exts`: one line each, in order, naming its extension.
std::optional<std::vector<std::string>> status_answers(std::string_view out,
                                                       const std::vector<std::string>& exts) {
  std::vector<std::string> answers;
  for (const std::string& ext : exts) {
    if (out.size() <= ext.size() || out.substr(0, ext.size()) != ext || out[ext.size()] != '\t')
      return std::nullopt;
    out.remove_prefix(ext.size() + 1);
    std::size_t end = out.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    answers.emplace_back(out.substr(0, end));
    out.remove_prefix(end + 1);
  }
  if (!out.empty()) return std::nullopt;
  return answers;
}

ReadBack read_back(const std::vector<std::string>& exts, SteadyTime deadline) {
  if (std::chrono::steady_clock::now() >= deadline) return {{}, "no answer in time"};
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {{}, errno_text(errno)};
  FileDescriptor read_end(pipe_fds[0]), write_end(pipe_fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.fd, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string program = "quavix-defaults", command = "status";
  std::vector<char*> argv{program.data(), command.data()};
  for (const std::string& ext : exts) argv.push_back(const_cast<char*>(ext.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int spawned = ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  write_end.close();
  if (spawned != 0) return {{}, errno_text(spawned)};

  // Far more than any answer needs: a child gone wrong is not read forever.
  const std::size_t limit = std::size_t{65536} * exts.size();
  std::string out;
  bool late = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      late = true;
      break;
    }
    pollfd p{read_end.fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    char buffer[4096];
    ssize_t n = ::read(read_end.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || out.size() > limit) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  if (late) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (late) return {{}, "no answer in time"};
  std::optional<std::vector<std::string>> answers;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) answers = status_answers(out, exts);
  if (!answers) return {{}, "no readable answer"};
  return {std::move(*answers), {}};
}

// Whether this user may replace the list: a list that nobody may write (or whose directory
// we may not write) is left as it is.
bool replaceable(const std::string& target, const struct stat& st) {
  return (st.st_mode & 0222) != 0 && ::access(target.c_str(), W_OK) == 0 &&
         ::access(directory_of(target).c_str(), W_OK) == 0;
}

// All changes of one run: the lock taken once, each list read and written once, and one
// read back at the end. A change that one of the user's lists stands in the way of is
// refused on its own; a fault of the whole (the main list unreadable, a failed write) fails
// every change still being made.
class Transaction {
 public:
  Transaction(const DefaultChanges& request, const Completion& done)
      : request_(request), done_(done) {
    for (std::size_t i = 0; i < request.changes.size(); ++i) {
      outcomes_.push_back(request.changes[i].refused);
      if (!request.changes[i].refused) making_.push_back(i);
    }
  }

  void run() {
    if (auto error = lock_and_plan()) return fail_all(*error);
    if (auto error = write_temps()) {
      discard_temps();
      return fail_all(*error);
    }
    done_.finish_with([this](SteadyTime deadline) { return commit(deadline); });
    discard_temps();
  }

  ~Transaction() { discard_temps(); }

 private:
  // One of the user's desktop-specific lists, as read under the lock.
  struct DesktopList {
    std::string target;
    FileRead read;
  };

  void fail_all(const std::string& error) {
    for (std::size_t i : making_) outcomes_[i] = error;
    done_(outcomes_);
  }

  std::optional<std::string> lock_and_plan() {
    std::string error;
    std::optional<std::string> main = follow_links(request_.config_home + "/mimeapps.list", error);
    if (!main) return error;
    if (auto problem = lock(directory_of(*main))) return problem;
    remove_stale_temps(lock_.fd, base_name_of(*main), locked_at_);
    FileRead main_read = read_regular_file(*main, kListLimit);
    if (auto problem = read_problem(main_read, *main)) return problem;
    if (auto problem = key_file_problem(main_read.bytes, *main)) return problem;
    std::vector<DesktopList> desktop;
    if (auto problem = read_desktop_lists(*main, desktop)) return problem;
    plan_edits(*main, main_read, desktop);
    return std::nullopt;
  }

  // The lock is on the directory: the list itself is replaced, so a lock on it would not hold
  // from one run to the next.
  std::optional<std::string> lock(const std::string& dir) {
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0)
      return "cannot create " + printable(dir) + ": " + errno_text(errno);
    lock_.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock_.fd < 0) return "cannot open " + printable(dir) + ": " + errno_text(errno);
    while (::flock(lock_.fd, LOCK_EX) != 0)
      if (errno != EINTR) return "cannot lock " + printable(dir) + ": " + errno_text(errno);
    ::clock_gettime(CLOCK_REALTIME, &locked_at_);
    return std::nullopt;
  }

  // The user's desktop-specific lists that the desktop reads, each once, with the changes
  // they stand in the way of refused.
  std::optional<std::string> read_desktop_lists(const std::string& main,
                                                std::vector<DesktopList>& desktop) {
    std::set<std::string> seen{main};  // a desktop named twice, or a list linked to another
    for (const std::string& name : request_.desktop_lists) {
      std::string error;
      std::optional<std::string> list = follow_links(request_.config_home + "/" + name, error);
      if (!list) return error;
      if (directory_of(*list) != directory_of(main)) {
        FileDescriptor other(
            ::open(directory_of(*list).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (other.fd >= 0) remove_stale_temps(other.fd, base_name_of(*list), locked_at_);
      } else {
        remove_stale_temps(lock_.fd, base_name_of(*list), locked_at_);
      }
      if (!seen.insert(*list).second) continue;
      FileRead read = read_regular_file(*list, kListLimit);
      // What the desktop cannot read does not override anything.
      if (read.status != FileRead::Read) continue;
      refuse_overridden(*list, read);
      desktop.push_back({*list, std::move(read)});
    }
    return std::nullopt;
  }

  // The new text of each list that changes, once every refusal is known.
  void plan_edits(const std::string& main, const FileRead& main_read,
                  const std::vector<DesktopList>& desktop) {
    if (making_.empty()) return;
    std::string text = main_read.bytes;
    for (std::size_t i : making_) text = edited(text, request_.changes[i].type, WhenUnset::Add);
    bool exists = main_read.status == FileRead::Read;
    if (!exists || text != main_read.bytes)
      edits_.push_back(ListEdit{main, std::move(text), exists, main_read.st, {}});
    for (const DesktopList& list : desktop) {
      std::string changed = list.read.bytes;
      for (std::size_t i : making_)
        changed = edited(changed, request_.changes[i].type, WhenUnset::Leave);
      if (changed != list.read.bytes)
        edits_.push_back(ListEdit{list.target, std::move(changed), true, list.read.st, {}});
    }
  }

  // A desktop-specific list of the user comes before mimeapps.list for every client: where it
  // names a default for a type, that key must change too, or the change is refused.
  void refuse_overridden(const std::string& target, const FileRead& read) {
    std::optional<std::optional<std::string>> parse_problem;  // looked for once, if needed
    for (auto it = making_.begin(); it != making_.end();) {
      const std::string& type = request_.changes[*it].type;
      std::optional<std::string> refusal;
      if (edited(read.bytes, type, WhenUnset::Leave) != read.bytes) {
        if (!parse_problem) parse_problem = key_file_problem(read.bytes, target);
        if (*parse_problem)
          refusal = **parse_problem;
        else if (!replaceable(target, read.st))
          refusal =
              printable(target) + " names another default for " + type + " and cannot be changed";
      }
      if (!refusal) {
        ++it;
        continue;
      }
      outcomes_[*it] = std::move(refusal);
      it = making_.erase(it);
    }
  }

  static std::optional<std::string> read_problem(const FileRead& read, const std::string& target) {
    switch (read.status) {
      case FileRead::Read:
      case FileRead::Missing:
        return std::nullopt;
      case FileRead::NotRegular:
        return printable(target) + " is not a regular file";
      case FileRead::TooLarge:
        return printable(target) + " is too large to be a list";
      case FileRead::Failed:
        break;
    }
    return "cannot read " + printable(target) + ": " + errno_text(read.error);
  }

  std::string edited(const std::string& text, const std::string& type, WhenUnset unset) const {
    return with_default_application(
        text, type, request_.id, [&type](std::string_view key) { return same_type(key, type); },
        unset);
  }

  std::optional<std::string> write_temps() {
    if (edits_.empty()) return std::nullopt;
    if (!request_.temps->enter()) return std::string("the program is ending");
    holding_temps_ = true;
    for (ListEdit& edit : edits_)
      if (auto error = write_temp(edit, request_.umask)) return error;
    return std::nullopt;
  }

  // Runs only while the caller still waits: the renames, then the check of what clients see.
  std::vector<Outcome> commit(SteadyTime deadline) {
    auto fail = [this](const std::string& error) {
      for (std::size_t i : making_) outcomes_[i] = error;
      return outcomes_;
    };
    // The caller's time ran out just as the answer came: as if it had not come at all.
    if (std::chrono::steady_clock::now() >= deadline) return fail("timeout");
    std::vector<std::string> dirs;
    for (ListEdit& edit : edits_) {
      if (::rename(edit.temp.c_str(), edit.target.c_str()) != 0)
        return fail("cannot replace " + printable(edit.target) + ": " + errno_text(errno));
      edit.temp.clear();
      std::string dir = directory_of(edit.target);
      if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
    }
    release_temps();
    for (const std::string& dir : dirs)
      if (auto error = sync_directory(dir)) return fail(*error);
    if (making_.empty()) return outcomes_;

    std::vector<std::string> exts;
    for (std::size_t i : making_) exts.push_back(request_.changes[i].ext);
    ReadBack back = read_back(exts, deadline);
    if (back.answers.empty())
      return fail("the change is in place but could not be checked: " + back.error);
    for (std::size_t k = 0; k < making_.size(); ++k) {
      const std::string& answer = back.answers[k];
      const std::string& type = request_.changes[making_[k]].type;
      Outcome& outcome = outcomes_[making_[k]];
      if (answer == request_.id)
        outcome.reset();
      else if (answer == "none")
        outcome = "after the change there is still no default for " + type;
      else
        outcome = "after the change " + type + " still opens with " + printable(answer);
    }
    return outcomes_;
  }

  void discard_temps() {
    for (ListEdit& edit : edits_) {
      if (!edit.temp.empty()) ::unlink(edit.temp.c_str());
      edit.temp.clear();
    }
    release_temps();
  }

  void release_temps() {
    if (holding_temps_) request_.temps->leave();
    holding_temps_ = false;
  }

  const DefaultChanges& request_;
  const Completion& done_;
  std::vector<Outcome> outcomes_;    // one per change; none: made (or being made)
  std::vector<std::size_t> making_;  // the changes still being made, in order
  FileDescriptor lock_;
  timespec locked_at_{};
  std::vector<ListEdit> edits_;
  bool holding_temps_ = false;
};

}  // namespace

std::optional<std::string> key_file_problem(std::string_view text, const std::string& path) {
  int code = 0;
  if (loads_as_key_file(text, &code)) return std::nullopt;
  std::vector<std::size_t> ends;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') ends.push_back(i + 1);
  if (ends.empty() || ends.back() != text.size()) ends.push_back(text.size());
  // The parser reads line by line, so once a prefix fails every longer one fails too.
  std::size_t lo = 1, hi = ends.size();
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    if (loads_as_key_file(text.substr(0, ends[mid - 1]), nullptr))
      lo = mid + 1;
    else
      hi = mid;
  }
  std::size_t start = lo >= 2 ? ends[lo - 2] : 0;
  std::string_view line = text.substr(start, ends[lo - 1] - start);
  return printable(path) + ": line " + std::to_string(lo) + ": " +
         describe_rejected_line(code, line);
}

void apply_default_changes(const DefaultChanges& request, const Completion& done) {
  Transaction(request, done).run();
}

}  // namespace quavix::defaults
