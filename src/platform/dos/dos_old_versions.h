// The DOS layer acting as an older MS-DOS, for the programs that reach into
// its internals: the reported version, the drive parameter block in that
// version's layout, and the disk buffers that hold the directory sectors a
// search read, chained in that version's layout behind the list of lists.
#pragma once

#include <array>
#include <cstdint>

#include "platform/dos/dos.h"

namespace veldo::platform {

// 0 (7.10, the default), 2 (2.11), 3 (3.30) or 5 (5.00); with
// buffers_in_hma (5 only) the disk buffers lie in the high memory area. Anything else is
// refused (false). dos_reset_machine() goes back to 0.
bool dos_set_emulated_version(int major, bool buffers_in_hma = false);
int dos_emulated_version();

// Bytes a disk buffer holds; volumes of larger sectors are not buffered.
constexpr unsigned kBufferedSectorSize = 2048;
// The number of disk buffers (BUFFERS=).
constexpr int kDiskBuffers = 8;

// What the search that filled rec read: the sector holding the entry it
// found goes to the head of the chain. Every buffer of that drive is read
// again first, so that none holds what an earlier write has since changed
// (MS-DOS's own writes go through its buffers; ours go straight to the
// image). Nothing happens unless an older version is emulated.
void note_search_read(const DosFindRecord* rec);
// Find first / next work on records in the MS-DOS 3 order of the search
// state; the caller's record is in the emulated version's order.
void record_from_caller(DosFindRecord* rec);
void record_to_caller(DosFindRecord* rec);
// The same around one call.
class CallerRecord {
 public:
  explicit CallerRecord(DosFindRecord* rec) : rec_(rec) { record_from_caller(rec_); }
  ~CallerRecord() { record_to_caller(rec_); }
  CallerRecord(const CallerRecord&) = delete;
  CallerRecord& operator=(const CallerRecord&) = delete;

 private:
  DosFindRecord* rec_;
};
// The drive parameter block in the emulated version's layout.
void adapt_dpb(std::array<uint8_t, 64>& dpb);
void reset_old_versions();

}  // namespace veldo::platform
