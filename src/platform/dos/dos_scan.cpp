// The data search's scan of many files: the caller names the files one
// after another, ahead of the one whose answer it waits for; each is opened
// when it is named, and host files are read by a few threads at once in
// large reads with sequential read-ahead advised, while the caller takes
// the answers in the order it named the files. Files of other drives (disk
// images, whose drive is not made for more than one thread) are read in
// the caller's thread when their answer is asked for, a time-limited piece
// at a time.
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/common/sjis.h"
#include "platform/dos/dos_internal.h"

namespace veldo::platform {
namespace {

// One read of a host file: large enough that the calls cost little beside
// the copy, small enough to stay in the processor's cache while scanned.
constexpr uint32_t kHostRead = DOS_SCAN_HOST_READ;
// One read of a file of another drive, in the caller's thread.
constexpr uint32_t kDriveRead = DOS_SCAN_DRIVE_READ;
// Threads reading host files at most.
constexpr unsigned kMaxWorkers = 8;

enum class State { queued, reading, done };

struct Job {
  std::unique_ptr<DriveFile> file;
  bool threaded = false;     // a host file: read by a worker
  State state = State::queued;
  int answer = 0;            // 1 found, 0 not, -1 failed
  DosError error = 0;        // the failure's code
  // The scan so far of a file read in the caller's thread: the bytes
  // carried from the last read and whether the end was reached.
  std::string carry;
};

// The first place where one of the patterns lies in data[0, size).
bool holds_any(const char* data, size_t size, const std::vector<std::string>& patterns) {
  for (const std::string& p : patterns) {
    if (p.size() > size) continue;
    if (p.size() == 1 ? std::memchr(data, static_cast<unsigned char>(p[0]), size) != nullptr
                      : memmem(data, size, p.data(), p.size()) != nullptr)
      return true;
  }
  return false;
}

size_t longest(const std::vector<std::string>& patterns) {
  size_t n = 0;
  for (const std::string& p : patterns) n = std::max(n, p.size());
  return n;
}

// The patterns' bytes in buffer[0, keep + got): whether one is there, and
// the bytes to carry before the next read moved to the front (keep).
bool scan_step(char* buffer, size_t& keep, size_t got, const std::vector<std::string>& patterns, size_t carry) {
  size_t valid = keep + got;
  if (holds_any(buffer, valid, patterns)) return true;
  keep = std::min(valid, carry);
  std::memmove(buffer, buffer + valid - keep, keep);
  return false;
}

class Scan {
 public:
  Scan(std::vector<std::string> patterns, std::vector<std::string> host_patterns)
      : patterns_(std::move(patterns)), host_patterns_(std::move(host_patterns)) {
    carry_ = longest(patterns_) - 1;
    host_carry_ = longest(host_patterns_) - 1;
    shortest_ = SIZE_MAX;
    for (const std::string& p : host_patterns_) shortest_ = std::min(shortest_, p.size());
  }
  ~Scan() { stop(); }
  Scan(const Scan&) = delete;
  Scan& operator=(const Scan&) = delete;

  int add(const char* path) {
    auto job = std::make_unique<Job>();
    open_job(path, *job);
    std::lock_guard<std::mutex> lock(mu_);
    jobs_.push_back(std::move(job));
    Job& j = *jobs_.back();
    if (j.threaded) {
      start_workers();
      work_cv_.notify_one();
    }
    return static_cast<int>(jobs_.size() - 1);
  }

  // The answer for ticket, waiting at most wait_ms; -2 while unknown.
  int answer(int ticket, int wait_ms, DosError& error) {
    if (ticket < 0 || static_cast<size_t>(ticket) >= jobs_.size()) {
      error = DOSERR_INVALID_HANDLE;
      return -1;
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    Job* j;
    {
      std::unique_lock<std::mutex> lock(mu_);
      j = jobs_[ticket].get();
      if (!j) {
        error = DOSERR_INVALID_HANDLE;
        return -1;
      }
      if (j->threaded) {
        if (!done_cv_.wait_until(lock, until, [j] { return j->state == State::done; })) return -2;
      }
    }
    if (!j->threaded && j->state != State::done) read_here(*j, until);
    if (j->state != State::done) return -2;
    int a = j->answer;
    error = j->error;
    std::unique_ptr<Job> gone;
    {
      std::lock_guard<std::mutex> lock(mu_);
      gone = std::move(jobs_[ticket]);
    }
    if (gone->file) gone->file->close();
    return a;
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    work_cv_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
  }

 private:
  void open_job(const char* path, Job& j) {
    DosTarget t;
    DosError e = resolve_dos_path(path, false, false, t);
    if (!e && t.path.empty()) e = DOSERR_ACCESS_DENIED;
    if (!e) e = t.d->open(t.path, 0, j.file);
    if (e == DOSERR_ACCESS_DENIED) {
      // Devices, FIFOs and sockets list with size 0 and are never opened
      // (a read could wait for ever); they hold no string.
      DirEntry entry;
      if (t.d && t.d->stat(t.path, entry) == 0 && entry.size == 0 && !(entry.attr & DOS_ATTR_DIRECTORY)) e = 0;
    }
    if (e) {
      j.file.reset();
      finish(j, -1, e);
      return;
    }
    // An empty file, or one whose size the host does not know (/proc): 0.
    DriveFile::WholeRead plan = j.file ? j.file->begin_whole_read() : DriveFile::WholeRead{};
    if (!j.file || plan.empty) {
      if (j.file) j.file->close();
      j.file.reset();
      finish(j, 0, 0);
      return;
    }
    j.threaded = plan.any_thread;
  }

  static void finish(Job& j, int answer, DosError e) {
    j.answer = answer;
    j.error = e;
    j.state = State::done;
  }

  void start_workers() {
    if (workers_.size() >= worker_count()) return;
    // Each worker takes queued files as they come; signals stay with the
    // program's own thread.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    while (workers_.size() < worker_count()) workers_.emplace_back([this] { work(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

  static unsigned worker_count() {
    unsigned cpus = std::thread::hardware_concurrency();
    return std::clamp(cpus > 1 ? cpus - 1 : 1u, 1u, kMaxWorkers);
  }

  void work() {
    std::vector<char> buffer(kHostRead + host_carry_);
    for (;;) {
      Job* j = nullptr;
      {
        std::unique_lock<std::mutex> lock(mu_);
        work_cv_.wait(lock, [&] {
          if (stopping_) return true;
          j = next_queued();
          return j != nullptr;
        });
        if (stopping_) return;
        j->state = State::reading;
      }
      DosError e = 0;
      int a = read_all(*j->file, buffer.data(), e);
      {
        std::lock_guard<std::mutex> lock(mu_);
        finish(*j, a, e);
      }
      done_cv_.notify_all();
    }
  }

  // The first file named and not yet taken by a worker (under mu_).
  Job* next_queued() {
    for (; first_queued_ < jobs_.size(); ++first_queued_) {
      Job* j = jobs_[first_queued_].get();
      if (j && j->threaded && j->state == State::queued) return j;
    }
    return nullptr;
  }

  // A host file from its start to the first match or its end, in a worker.
  int read_all(DriveFile& f, char* buffer, DosError& e) {
    size_t keep = 0;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (stopping_) return 0;
      }
      uint32_t got = 0;
      if ((e = f.read(buffer + keep, kHostRead, got)) != 0) return -1;
      if (keep + got < shortest_) return 0;
      if (scan_step(buffer, keep, got, host_patterns_, host_carry_)) return 1;
      if (got < kHostRead) return 0;  // a host file reads short only at its end
    }
  }


  // A file of another drive, read in this thread until its answer is known
  // or the time is up.
  void read_here(Job& j, std::chrono::steady_clock::time_point until) {
    if (here_buffer_.size() < kDriveRead + carry_) here_buffer_.resize(kDriveRead + carry_);
    char* buffer = here_buffer_.data();
    do {
      size_t keep = j.carry.size();
      std::memcpy(buffer, j.carry.data(), keep);
      uint32_t got = 0;
      if (DosError e = j.file->read(buffer + keep, kDriveRead, got)) {
        finish(j, -1, e);
        return;
      }
      if (keep + got < patterns_.front().size()) {
        finish(j, 0, 0);
        return;
      }
      if (scan_step(buffer, keep, got, patterns_, carry_)) {
        finish(j, 1, 0);
        return;
      }
      if (got == 0) {
        finish(j, 0, 0);
        return;
      }
      j.carry.assign(buffer, keep);
    } while (std::chrono::steady_clock::now() < until);
  }

  std::vector<std::string> patterns_;       // files of image drives
  std::vector<std::string> host_patterns_;  // host files
  size_t carry_ = 0, host_carry_ = 0, shortest_ = 1;
  std::mutex mu_;
  std::condition_variable work_cv_, done_cv_;
  std::vector<std::unique_ptr<Job>> jobs_;
  size_t first_queued_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
  std::vector<char> here_buffer_;
};

std::unique_ptr<Scan>& current_scan() {
  static std::unique_ptr<Scan> scan;
  return scan;
}

const bool g_scan_ends_with_machine = [] {
  dos_on_reset_machine([] { current_scan().reset(); });
  return true;
}();

// The bytes with every run of text beyond ASCII in UTF-8: the form the
// string has in a host file written on Linux. A run that is not Shift_JIS
// stays as it was typed.
std::string utf8_form(const char* data, const char* text, int n) {
  std::string out;
  for (int i = 0; i < n;) {
    if (!text || !text[i]) {
      out += data[i++];
      continue;
    }
    int end = i;
    bool beyond_ascii = false;
    while (end < n && text[end]) beyond_ascii |= static_cast<unsigned char>(data[end++]) >= 0x80;
    std::string_view run(data + i, static_cast<size_t>(end - i));
    std::string converted = beyond_ascii ? sjis::to_utf8(run) : std::string(run);
    // CP932 has no U+FFFD: where it shows, a byte did not convert.
    out += converted.find("\xEF\xBF\xBD") == std::string::npos ? converted : std::string(run);
    i = end;
  }
  return out;
}

}  // namespace
}  // namespace veldo::platform

using namespace veldo::platform;

int dos_scan_begin(const char* data, const char* text, int n) {
  DosCall call;
  current_scan().reset();
  if (!data || n < 1) return call.fail(DOSERR_INVALID_FUNCTION);
  std::string bytes(data, static_cast<size_t>(n));
  std::vector<std::string> host = {bytes};
  std::string utf8 = utf8_form(data, text, n);
  if (utf8 != bytes) host.push_back(utf8);
  current_scan() = std::make_unique<Scan>(std::vector<std::string>{bytes}, std::move(host));
  return 0;
}

int dos_scan_add(const char* path) {
  DosCall call;
  if (!current_scan() || !path) return call.fail(DOSERR_INVALID_FUNCTION);
  return current_scan()->add(path);
}

int dos_scan_result(int ticket, int wait_ms) {
  DosCall call;
  if (!current_scan()) return call.fail(DOSERR_INVALID_FUNCTION);
  DosError e = 0;
  int a = current_scan()->answer(ticket, std::max(wait_ms, 0), e);
  if (a == -1) return call.fail(e);
  return a;
}

void dos_scan_end() { current_scan().reset(); }
