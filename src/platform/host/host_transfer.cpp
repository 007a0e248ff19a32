// Whole copies between two host files: the kernel's block copies, and the
// status and extended attributes a copy carries.
#include "platform/host/host_transfer.h"

#include <sys/sendfile.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

namespace veldo::platform {
namespace {

// One step moves what it can within kStepBudgetNs, so that the keyboard,
// polled by the program between steps, answers ESC within that and one
// step; a step's size follows the time the last one took, from whole small
// files up to a gigabyte.
constexpr int64_t kStepMin = 1 << 20;
constexpr int64_t kStepMax = 1 << 30;
constexpr int64_t kStepBudgetNs = 20'000'000;
constexpr int64_t kStepFastNs = 4'000'000;   // a full step this quick doubles
constexpr int64_t kStepSlowNs = 12'000'000;  // a step this slow halves
int64_t g_step = 16 << 20;

int64_t now_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// One step of at most count bytes from in_fd's position to out_fd's:
// copy_file_range, or sendfile between file systems that cannot copy into
// each other; -1 with errno.
ssize_t kernel_step(int in_fd, int out_fd, size_t count, bool& use_sendfile) {
  for (;;) {
    ssize_t n = use_sendfile ? sendfile(out_fd, in_fd, nullptr, count)
                             : copy_file_range(in_fd, nullptr, out_fd, nullptr, count, 0);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (!use_sendfile && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
      use_sendfile = true;
      continue;
    }
    return -1;
  }
}

// The source is at a hole (a file opened with holes): both files skip to
// the next data, the copy keeping the hole. Returns the bytes skipped and
// sets *data_end to where the data ends; -2 when the file has nothing but
// a hole up to its end (the copy then gets the same size), -1 on an error
// (errno), -3 when the host cannot tell holes here.
int64_t skip_hole(int in_fd, int out_fd, off_t* data_end) {
  off_t pos = lseek(in_fd, 0, SEEK_CUR);
  if (pos < 0) return -1;
  off_t data = lseek(in_fd, pos, SEEK_DATA);
  if (data < 0 && errno == ENXIO) {
    struct stat st;
    if (fstat(in_fd, &st) != 0) return -1;
    off_t end = st.st_size > pos ? st.st_size : pos;
    if (ftruncate(out_fd, end) != 0 || lseek(out_fd, end, SEEK_SET) < 0 || lseek(in_fd, end, SEEK_SET) < 0) return -1;
    *data_end = end - pos;  // what the hole counted
    return -2;
  }
  if (data < 0) return lseek(in_fd, pos, SEEK_SET) < 0 ? -1 : -3;
  off_t hole = lseek(in_fd, data, SEEK_HOLE);
  if (hole < 0 || lseek(in_fd, data, SEEK_SET) < 0) return -1;
  if (data > pos && lseek(out_fd, data, SEEK_SET) < 0) return -1;
  *data_end = hole;
  return data - pos;
}

// Read only by kernel copies from the start, as far as the size it had when
// opened: MS-DOS reads no further than the size in its open file table
// either, and the host needs no call to say so.
bool at_size_at_open(const KernelSource& in) {
  return in.copied_only && in.size_at_open > 0 && in.copied >= in.size_at_open;
}

}  // namespace

bool kernel_transfer(KernelSource& in, int out_fd, TransferStep& step) {
  step = {};
  int64_t start = now_ns();
  int64_t moved = 0;
  bool use_sendfile = false;
  bool sparse = in.sparse;
  while (!at_size_at_open(in)) {
    int64_t count = g_step;
    if (sparse) {
      off_t data_end = 0;
      int64_t skipped = skip_hole(in.fd, out_fd, &data_end);
      if (skipped == -2) {
        moved += data_end;
        in.copied += data_end;
        break;
      }
      if (skipped == -1) {
        if (moved > 0) break;
        return false;
      }
      if (skipped == -3) {
        sparse = false;
      } else {
        moved += skipped;
        in.copied += skipped;
        off_t here = lseek(in.fd, 0, SEEK_CUR);
        if (here >= 0 && data_end - here < count) count = data_end - here;
      }
    }
    int64_t t0 = now_ns();
    ssize_t n = kernel_step(in.fd, out_fd, static_cast<size_t>(count), use_sendfile);
    int64_t t1 = now_ns();
    if (n < 0) {
      // The next step meets the error again; a full disk before a byte
      // moved is reported by the buffered write, as MS-DOS reports it.
      if (moved > 0) break;
      return false;
    }
    if (n == 0) {
      // The end of the file, or a file whose size the host does not know
      // (/proc): a plain read tells which. A file that had a size when it
      // was opened is at its end.
      if (moved > 0 || in.size_at_open > 0) break;
      return false;
    }
    moved += n;
    in.copied += n;
    if (n == count && t1 - t0 < kStepFastNs && g_step < kStepMax) g_step *= 2;
    if (t1 - t0 > kStepSlowNs && g_step > kStepMin) g_step /= 2;
    if (t1 - start >= kStepBudgetNs) break;
  }
  step.read = moved;
  step.written = moved;
  return true;
}

namespace {

// The extended attributes a copy carries: the user's own, and the POSIX
// access lists (stored as system attributes). user.DOSATTRIB is the
// drive's DOS attributes, written for the copy by its create.
bool carried_xattr(std::string_view name) {
  if (name == "system.posix_acl_access" || name == "system.posix_acl_default") return true;
  return name.substr(0, 5) == "user." && name != "user.DOSATTRIB";
}

// The names of in_fd's extended attributes (NUL-separated), empty where
// it has none or the file system keeps none.
std::vector<char> xattr_names(int in_fd) {
  std::vector<char> names(1024);
  for (int tries = 0; tries < 4; ++tries) {
    ssize_t n = flistxattr(in_fd, names.data(), names.size());
    if (n >= 0) {
      names.resize(static_cast<size_t>(n));
      return names;
    }
    if (errno != ERANGE) break;
    ssize_t need = flistxattr(in_fd, nullptr, 0);
    if (need < 0) break;
    names.resize(static_cast<size_t>(need) + 1);
  }
  return {};
}

void carry_xattrs(int in_fd, int out_fd, HostCalls& out_host) {
  std::vector<char> names = xattr_names(in_fd);
  std::vector<char> value(256);
  for (size_t at = 0; at < names.size();) {
    const char* name = names.data() + at;
    size_t len = strnlen(name, names.size() - at);
    at += len + 1;
    if (!carried_xattr(std::string_view(name, len))) continue;
    ssize_t n = fgetxattr(in_fd, name, value.data(), value.size());
    if (n < 0 && errno == ERANGE) {
      ssize_t need = fgetxattr(in_fd, name, nullptr, 0);
      if (need < 0) continue;
      value.resize(static_cast<size_t>(need));
      n = fgetxattr(in_fd, name, value.data(), value.size());
    }
    if (n < 0) continue;
    // A destination that keeps no such attribute (another file system, a
    // value too large for it) goes without: the data is what is copied.
    (void)out_host.set_xattr(out_fd, nullptr, name, value.data(), static_cast<size_t>(n));
  }
}

}  // namespace

bool carry_host_metadata(int in_fd, const struct stat& st, int out_fd, const struct stat& made, HostCalls& out_host) {
  mode_t mode = st.st_mode & 07777;
  if (st.st_uid != made.st_uid || st.st_gid != made.st_gid) {
    // The owner only where the process may give it (root); else the group
    // where it is one of the process's own. Set-user and set-group bits
    // never go to a file of another owner than their source's.
    if (fchown(out_fd, st.st_uid, st.st_gid) != 0) {
      bool group = fchown(out_fd, static_cast<uid_t>(-1), st.st_gid) == 0;
      mode &= static_cast<mode_t>(~(S_ISUID | (group ? 0 : S_ISGID)));
    }
  }
  bool moded = (made.st_mode & 07777) == mode || fchmod(out_fd, mode) == 0;
  carry_xattrs(in_fd, out_fd, out_host);
  return moded;
}

}  // namespace veldo::platform
