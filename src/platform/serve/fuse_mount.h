// A DriveServer mounted at a host directory through libfuse3: the mount,
// the loop that answers the kernel (in the calling thread or one of its
// own), the flush timer, and the unmount.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/serve/drive_server.h"

namespace veldo::platform::serve {

// Written data goes to the disk this long after a change at most; held
// groups of writes are looked at every tick.
constexpr int kFlushSeconds = 2;
constexpr int kTickMs = 50;

// Whether this process can mount through FUSE; false with the reason.
bool fuse_usable(std::string& reason);

class FuseMount {
 public:
  // Mounts server at dir; nullptr with the reason. fsname names the source
  // in the host's mount table.
  static std::unique_ptr<FuseMount> mount(DriveServer& server, const std::string& dir, const std::string& fsname,
                                          bool read_only, std::string& reason);
  ~FuseMount();
  FuseMount(const FuseMount&) = delete;
  FuseMount& operator=(const FuseMount&) = delete;

  // Ctrl+C, SIGTERM and SIGHUP end the loop (--serve only).
  void handle_signals();
  // Answers the kernel in this thread until the mount ends; 0 on a clean end.
  int run();
  // Answers it in a thread of its own, its signals blocked.
  void start();
  // Unmounted lazily: gone from the directory at once, ended when no one
  // holds a file or directory of it any more.
  void unmount();
  // Whether the loop has ended (start() only).
  bool ended() const { return ended_; }
  // Waits for the loop's end up to ms milliseconds; true when it ended.
  bool wait_end(int ms);
  const std::string& dir() const { return dir_; }

 private:
  FuseMount(DriveServer& server, std::string dir) : server_(server), dir_(std::move(dir)) {}
  void timer_loop();
  void start_timer();
  void stop_timer();

  DriveServer& server_;
  std::string dir_;
  fuse* fuse_ = nullptr;
  bool mounted_ = false;
  bool signals_ = false;
  std::thread loop_, timer_;
  std::atomic<bool> ended_{false};
  std::mutex timer_mutex_;
  std::condition_variable timer_wake_;
  bool timer_stop_ = false;
};

}  // namespace veldo::platform::serve
