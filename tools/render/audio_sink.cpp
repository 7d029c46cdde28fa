// SPDX-License-Identifier: MIT
#include "tools/render/audio_sink.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>
#include <vector>

namespace quavix::render {
namespace {

// The temporary file being written, for the interrupt handler. Only async-signal-safe calls
// read it there.
char g_temp_path[4096];
volatile std::sig_atomic_t g_have_temp = 0;

extern "C" void remove_temp_and_die(int signal_number) {
  if (g_have_temp) unlink(g_temp_path);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

std::string errno_text() { return std::strerror(errno); }

std::string write_all(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_text();
    p += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

// A file created beside its target under a hidden temporary name; renamed onto the target by
// commit(), removed if the object goes away before that.
class TempFile {
 public:
  ~TempFile() {
    if (fd_ >= 0) close(fd_);
    if (!temp_.empty() && !committed_) {
      unlink(temp_.c_str());
      g_have_temp = 0;
    }
  }

  std::string create(const std::string& target) {
    target_ = target;
    const size_t slash = target.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string pattern = dir + "/." + base + ".part-XXXXXX";
    if (pattern.size() >= sizeof g_temp_path) return std::strerror(ENAMETOOLONG);
    fd_ = mkstemp(pattern.data());
    if (fd_ < 0) return errno_text();
    temp_ = pattern;
    std::memcpy(g_temp_path, temp_.c_str(), temp_.size() + 1);
    g_have_temp = 1;
    // mkstemp makes the file private; a finished render gets the usual permissions.
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd_, 0666 & ~mask) != 0) return errno_text();
    return {};
  }

  // Hands the descriptor to someone who will close it.
  int release_fd() { return std::exchange(fd_, -1); }
  int fd() const { return fd_; }

  std::string commit() {
    if (fd_ >= 0 && close(std::exchange(fd_, -1)) != 0) return errno_text();
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) return errno_text();
    committed_ = true;
    g_have_temp = 0;
    return {};
  }

 private:
  std::string target_, temp_;
  int fd_ = -1;
  bool committed_ = false;
};

class SndfileSink : public AudioSink {
 public:
  std::string open(OutputKind kind, const std::string& path, unsigned rate, const std::string& title) {
    if (std::string error = file_.create(path); !error.empty()) return error;
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = 2;
    info.format = (kind == OutputKind::Flac ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | SF_FORMAT_PCM_16;
    if (!sf_format_check(&info)) return "libsndfile cannot write this format at " + std::to_string(rate) + " Hz";
    sf_ = sf_open_fd(file_.fd(), SFM_WRITE, &info, SF_TRUE);
    if (!sf_) return sf_strerror(nullptr);
    file_.release_fd();
    if (!title.empty()) sf_set_string(sf_, SF_STR_TITLE, title.c_str());
    sf_set_string(sf_, SF_STR_SOFTWARE, "quavix-render");
    return {};
  }
  ~SndfileSink() override {
    if (sf_) sf_close(sf_);
  }
  std::string write(const int16_t* samples, size_t frames) override {
    const auto n = static_cast<sf_count_t>(frames);
    if (sf_writef_short(sf_, samples, n) != n) return sf_strerror(sf_);
    return {};
  }
  std::string finish() override {
    const int rc = sf_close(std::exchange(sf_, nullptr));
    if (rc != 0) return sf_error_number(rc);
    return file_.commit();
  }

 private:
  TempFile file_;
  SNDFILE* sf_ = nullptr;
};

// Raw signed 16-bit little-endian stereo, to a file or to standard output.
class RawSink : public AudioSink {
 public:
  std::string open_file(const std::string& path) {
    if (std::string error = file_.create(path); !error.empty()) return error;
    fd_ = file_.fd();
    return {};
  }
  void use_stdout() { fd_ = STDOUT_FILENO; }

  std::string write(const int16_t* samples, size_t frames) override {
    const size_t count = frames * 2;
    if constexpr (std::endian::native == std::endian::little) return write_all(fd_, samples, count * 2);
    bytes_.resize(count * 2);
    for (size_t i = 0; i < count; ++i) {
      const auto v = static_cast<uint16_t>(samples[i]);
      bytes_[2 * i] = static_cast<uint8_t>(v & 0xFF);
      bytes_[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    return write_all(fd_, bytes_.data(), bytes_.size());
  }
  std::string finish() override {
    if (fd_ == STDOUT_FILENO) return {};
    return file_.commit();
  }

 private:
  TempFile file_;
  int fd_ = -1;
  std::vector<uint8_t> bytes_;
};

}  // namespace

OpenedSink open_sink(OutputKind kind, const std::string& path, unsigned rate, const std::string& title) {
  OpenedSink opened;
  if (kind == OutputKind::Wav || kind == OutputKind::Flac) {
    auto sink = std::make_unique<SndfileSink>();
    opened.error = sink->open(kind, path, rate, title);
    opened.sink = std::move(sink);
  } else {
    auto sink = std::make_unique<RawSink>();
    if (kind == OutputKind::Stdout) {
      sink->use_stdout();
    } else {
      opened.error = sink->open_file(path);
    }
    opened.sink = std::move(sink);
  }
  if (!opened.error.empty()) opened.sink.reset();
  return opened;
}

void install_interrupt_cleanup() {
  struct sigaction action {};
  action.sa_handler = remove_temp_and_die;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
}

}  // namespace quavix::render
