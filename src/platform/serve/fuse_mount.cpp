/*
 * Carries a DriveServer's life as a mount. mount() builds the libfuse handle and attaches it to
 * the directory; then either run() answers the kernel in the calling thread or start() does so in
 * a new one. Beside the loop a timer thread calls the server's tick(), so held writes go out even
 * when no host program makes a call. The destructor ends both threads before it destroys the
 * handle they use.
 */
#include "platform/serve/fuse_mount.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace veldo::platform::serve {
namespace {

// A mount option value: ',' and '\' would end or escape it.
std::string option_value(const std::string& s) {
  // A source named a,b goes out as a\,b, so libfuse reads one value, not two options.
  std::string out;
  for (char c : s) {
    if (c == ',' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

bool fuse_usable(std::string& reason) {
  int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    reason = std::string("/dev/fuse: ") + std::strerror(errno);
    return false;
  }
  ::close(fd);
  // Without root, libfuse mounts through the setuid helper fusermount3, so opening the device is
  // not enough.
  if (geteuid() != 0 && ::access("/bin/fusermount3", X_OK) != 0 && ::access("/usr/bin/fusermount3", X_OK) != 0) {
    reason = "fusermount3 is not installed (the fuse3 package)";
    return false;
  }
  return true;
}

std::unique_ptr<FuseMount> FuseMount::mount(DriveServer& server, const std::string& dir, const std::string& fsname,
                                            bool read_only, std::string& reason) {
  if (!fuse_usable(reason)) return nullptr;
  std::unique_ptr<FuseMount> m(new FuseMount(server, dir));
  std::string options = "default_permissions,subtype=veldo,fsname=" + option_value(fsname);
  if (read_only) options += ",ro";
  std::vector<std::string> words = {"veldo", "-o", options};
  // argv points into the strings of words, which must therefore stay unchanged until fuse_new has
  // parsed them.
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
  m->fuse_ = fuse_new(&args, &DriveServer::operations(), sizeof(fuse_operations), &server);
  fuse_opt_free_args(&args);
  if (!m->fuse_) {
    reason = "the FUSE library refused the mount options";
    return nullptr;
  }
  if (fuse_mount(m->fuse_, dir.c_str()) != 0) {
    reason = dir + ": the mount failed (not an empty directory, or no permission)";
    // The destructor runs here with mounted_ still false: it destroys the handle and unmounts
    // nothing.
    return nullptr;
  }
  m->mounted_ = true;
  return m;
}

FuseMount::~FuseMount() {
  stop_timer();
  if (loop_.joinable()) {
    // The exit flag alone does not wake a loop blocked in its read of the kernel; the unmount
    // after it does, and only then can the join return.
    if (!ended_) fuse_exit(fuse_);
    unmount();
    loop_.join();
  }
  if (!fuse_) return;
  if (signals_) fuse_remove_signal_handlers(fuse_get_session(fuse_));
  unmount();
  fuse_destroy(fuse_);
}

void FuseMount::handle_signals() {
  if (fuse_set_signal_handlers(fuse_get_session(fuse_)) == 0) signals_ = true;
}

int FuseMount::run() {
  start_timer();
  int status = fuse_loop(fuse_);
  stop_timer();
  ended_ = true;
  return status;
}

void FuseMount::start() {
  sigset_t all, old;
  sigfillset(&all);
  // A new thread inherits its creator's signal mask, so blocking comes before the thread is made
  // and the old mask returns after.
  pthread_sigmask(SIG_BLOCK, &all, &old);
  loop_ = std::thread([this] {
    fuse_loop(fuse_);
    ended_ = true;
  });
  start_timer();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void FuseMount::unmount() {
  if (!mounted_) return;
  mounted_ = false;
  fuse_unmount(fuse_);
}

bool FuseMount::wait_end(int ms) {
  for (int waited = 0; !ended_ && waited < ms; waited += 5) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return ended_;
}

void FuseMount::start_timer() {
  if (timer_.joinable()) return;
  timer_stop_ = false;
  // Ctrl+C and SIGTERM reach the thread that answers the kernel, whose read
  // they interrupt, never the timer.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  timer_ = std::thread([this] { timer_loop(); });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void FuseMount::stop_timer() {
  if (!timer_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(timer_mutex_);
    timer_stop_ = true;
  }
  timer_wake_.notify_all();
  timer_.join();
}

void FuseMount::timer_loop() {
  std::unique_lock<std::mutex> lock(timer_mutex_);
  int ticks = 0;
  // 2 * 1000 / 50 = 40: every 40th tick flushes. An early wake-up counts as a tick too, which can
  // only bring the flush forward.
  const int per_flush = kFlushSeconds * 1000 / kTickMs;
  while (!timer_stop_) {
    timer_wake_.wait_for(lock, std::chrono::milliseconds(kTickMs));
    if (timer_stop_) break;
    // tick() may wait for the disk, so it runs without the mutex; a stop set meanwhile is seen by
    // the loop condition once the lock is back.
    lock.unlock();
    bool flush = ++ticks >= per_flush;
    if (flush) ticks = 0;
    server_.tick(flush);
    lock.lock();
  }
}

}  // namespace veldo::platform::serve
