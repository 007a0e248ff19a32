// The MS-DOS services the program calls, one function per INT 21h (and INT
// 25h/26h) service. This is the only file-system interface the program side
// sees: drives, DOS paths, find records, handles and error numbers.
//
// Conventions, as the C library of an MS-DOS compiler gives them:
// - A call that fails returns -1 (unless noted) and stores the program's
//   error number in errno: 2 for file not found, path not found and no more
//   files; 5 for access denied, invalid drive and removal of a current
//   directory; 4 too many open files; 6 bad handle; 35 file exists; 15 after
//   the critical-error handler ran. dos_last_error() gives the MS-DOS code.
// - A call that succeeds leaves errno as it was.
// - Paths are Shift_JIS, '\' or '/' separated, with an optional drive
//   letter; relative paths start at the drive's current directory.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint8_t {
  DOS_ATTR_READONLY = 0x01,
  DOS_ATTR_HIDDEN = 0x02,
  DOS_ATTR_SYSTEM = 0x04,
  DOS_ATTR_VOLUME = 0x08,
  DOS_ATTR_DIRECTORY = 0x10,
  DOS_ATTR_ARCHIVE = 0x20,
};

// The disk transfer area record of find first / next, 43 bytes as MS-DOS
// lays it out. reserved[] holds the search state the way MS-DOS 3 and later
// fill it: 0 drive (1 = A), 1-11 the pattern in directory form, 12 search
// attributes, 13-14 index of the found entry in its directory, 15-16 first
// cluster of the searched directory (0 = root), 17-20 the platform's own
// search number.
struct __attribute__((packed)) DosFindRecord {
  uint8_t reserved[21];
  uint8_t attrib;
  uint16_t time;
  uint16_t date;
  uint32_t size;
  char name[13];
};
static_assert(sizeof(DosFindRecord) == 43, "DosFindRecord must be 43 bytes");

// Listings (find first / next) show this byte in place of each byte of a
// name that MS-DOS would not address as itself (a crafted image's "..\..",
// "*", "A:", blanks or control bytes in a name): MS-DOS forbids 7Fh in
// names, so a path built from such a name is refused by every call.
enum : uint8_t { DOS_NAME_REFUSED_BYTE = 0x7F };

// MS-DOS error codes (AX after a failing call).
enum : int {
  DOSERR_INVALID_FUNCTION = 1,
  DOSERR_FILE_NOT_FOUND = 2,
  DOSERR_PATH_NOT_FOUND = 3,
  DOSERR_TOO_MANY_OPEN_FILES = 4,
  DOSERR_ACCESS_DENIED = 5,
  DOSERR_INVALID_HANDLE = 6,
  DOSERR_INSUFFICIENT_MEMORY = 8,
  DOSERR_INVALID_BLOCK = 9,
  DOSERR_INVALID_ACCESS = 12,
  DOSERR_INVALID_DRIVE = 15,
  DOSERR_CURRENT_DIRECTORY = 16,
  DOSERR_NOT_SAME_DEVICE = 17,
  DOSERR_NO_MORE_FILES = 18,
  DOSERR_WRITE_PROTECT = 19,
  DOSERR_NOT_READY = 21,
  DOSERR_SEEK = 25,
  DOSERR_SECTOR_NOT_FOUND = 27,
  DOSERR_WRITE_FAULT = 29,
  DOSERR_READ_FAULT = 30,
  DOSERR_GENERAL_FAILURE = 31,
  DOSERR_LOCK_VIOLATION = 33,
  DOSERR_FILE_EXISTS = 80,
  DOSERR_FAIL_ON_INT24 = 83,
};

int dos_last_error();
// A line of text saying why the last failed call failed beyond its code
// (for an image drive found damaged: which check of its FAT failed), ""
// when the drive said nothing; taken once, then "" until the next failure.
const char* dos_take_error_detail();

// 0Dh: flushes buffers; drives that are images re-read what another
// program changed.
void dos_disk_reset();
// What every drive holds back reaches its disk (an image file's data is
// flushed to its device), as a commit does: 0, or -1 with errno set by the
// first drive that could not write it out (the drive letter and the host's
// reason as the error detail).
int dos_commit_disks();
// Write-behind for a batch, as a disk cache with write-behind does: while
// on, image drives hold back what calls write and put it on their disks in
// groups (every 256 files or 50 ms at the latest, and at every commit), in
// the order that keeps a cut-off or a power cut from losing what the disk
// held before. A disk reset ends it.
void dos_write_behind(int on);
// Commits the groups that are due: 1 when nothing is held back any more
// (everything written so far is on the disks), 0 when some writes are held
// back still, -1 with errno (and the error detail) when a drive's write
// failed: what it held back is not on its disk.
int dos_commit_due();
// 19h / 0Eh: current drive, 0 = A. Set returns the number of drives.
int dos_get_current_drive();
int dos_set_current_drive(int drive);
// 4Eh / 4Fh: the record is the transfer area. MS-DOS wildcards ('*', '?'),
// the attribute mask rule (hidden, system and directory entries only through
// their bits; a mask of 08h finds the volume label alone), "." and ".." first
// in subdirectories only. Bits 8-15 of attr name attributes an entry must
// have, as the long-name find (714Eh) takes them in CH: (10h << 8) | mask
// finds the subdirectories the mask admits, and costs a host drive no look
// at its other entries. Byte 12 of the record keeps the low byte.
enum : int { DOS_FIND_SUBDIRS_ONLY = DOS_ATTR_DIRECTORY << 8 };
int dos_find_first(const char* path, int attr, DosFindRecord* rec);
int dos_find_next(DosFindRecord* rec);
// Not an MS-DOS call: how many more entries find next would give rec's
// search, "." and ".." left out, and the search ended. On host drives the
// count comes from the names (and the types the directory read gives)
// without a look at each entry: an entry only its stored attributes would
// keep out (a system file, the mask without 04h) is counted, a name
// starting with '.' goes by its default (hidden).
long dos_find_count_rest(DosFindRecord* rec);
// 54h / 2Eh: the verify switch, system-wide.
int dos_get_verify();
void dos_set_verify(int on);
// 36h: sectors per cluster is FFFFh for a drive that does not exist.
// drive: 0 = default, 1 = A. Counts are clamped to 16 bits as MS-DOS 7 does.
// A host drive reports the file system that holds its current directory.
struct DosDiskFree {
  uint16_t sectors_per_cluster;
  uint16_t free_clusters;
  uint16_t bytes_per_sector;
  uint16_t total_clusters;
};
void dos_get_disk_free(int drive, DosDiskFree* out);
// 7303h: the same with 32-bit counts (MS-DOS 7.10's extended free space)
// for the drive of path. A host drive reports the file system that holds the
// path (its deepest existing directory: a directory listed, a destination),
// so a tmpfs or a stick mounted below the drive's root shows its own room.
// Returns 0, or -1 for a drive that does not exist.
struct DosExtDiskFree {
  uint32_t sectors_per_cluster;
  uint32_t bytes_per_sector;
  uint32_t free_clusters;
  uint32_t total_clusters;
};
int dos_get_ext_disk_free(const char* path, DosExtDiskFree* out);
// The same for a drive (0 = default, 1 = A): at its current directory.
int dos_get_ext_disk_free(int drive, DosExtDiskFree* out);
// 3700h: the switch character ('/').
int dos_get_switch_char();
// 39h, 3Ah, 3Bh.
int dos_mkdir(const char* path);
int dos_rmdir(const char* path);
int dos_chdir(const char* path);
// 47h: drive 0 = default, 1 = A; buf gets the path without drive and leading
// '\' (at most 64 bytes and the NUL).
int dos_get_current_dir(int drive, char* buf);
// 3Ch: creates or empties; returns the handle. Fails on a read-only file.
int dos_create(const char* path, int attr);
// 3Dh: mode 0 read, 1 write, 2 read/write; returns the handle. Devices,
// FIFOs and sockets of host drives fail with access denied.
int dos_open(const char* path, int mode);
// 3Eh, 3Fh, 40h: counts; a read of 0 at the end; a short write means a full
// disk; a write of 0 bytes truncates at the file pointer.
int dos_close(int handle);
long dos_read(int handle, void* buf, unsigned count);
long dos_write(int handle, const void* buf, unsigned count);
// 42h: origin 0 start, 1 current, 2 end; returns the new position (the low
// 32 bits of it for files beyond 4 GiB).
long long dos_seek(int handle, long offset, int origin);
// The whole size of an open file (also beyond 4 GiB); the file pointer
// stays where it was. -1 when it cannot be told.
long long dos_file_size(int handle);
// 2Ch: the time of day in hundredths of a second since midnight (hour,
// minute, second and hundredths of the call in one number).
long dos_get_time();
// 41h, 56h.
int dos_delete(const char* path);
int dos_rename(const char* from, const char* to);
// 4300h / 4301h: returns the attribute word.
int dos_get_attr(const char* path);
int dos_set_attr(const char* path, int attr);
// 5700h / 5701h, 5704h / 5705h.
int dos_get_file_time(int handle, uint16_t* time, uint16_t* date);
int dos_set_file_time(int handle, uint16_t time, uint16_t date);
int dos_get_access_date(int handle, uint16_t* date);
int dos_set_access_date(int handle, uint16_t date);
// 17h: rename by extended FCB (7-byte header, then drive, old name 11 bytes,
// ...; new name at FCB offset 11h, i.e. xfcb + 7 + 0x11). Returns 0 or 0xFF.
int dos_fcb_rename(uint8_t* xfcb);
// A directory's own date and time, where the drive keeps them apart from
// any directory entry (host directories). Image drives fail with invalid
// function: their directory stamps are written in the FAT entries.
int dos_set_dir_time(const char* path, uint16_t time, uint16_t date);
// 30h: major in the low byte, minor in the high byte (7.10 gives 0x0A07).
// 3306h: the true version, same form.
int dos_get_version();
int dos_get_true_version();

// 25h / 35h for INT 24h: the critical-error handler. It gets the INT 24h
// error code (0 write protect, 2 not ready, 0Ah write fault, 0Bh read fault,
// 0Ch general failure: the MS-DOS code less 19) and returns the answer
// (0 ignore, 3 fail). Either way the call fails; after 0 errno is what the
// handler left, after any other answer the call fails as after "Fail"
// (dos_last_error() 83). nullptr restores MS-DOS's own handling, which fails
// the call as after "Fail".
typedef int (*DosCriticalHandler)(int error_code);
void dos_set_critical_handler(DosCriticalHandler handler);
DosCriticalHandler dos_get_critical_handler();
// 25h for INT 23h: non-zero makes CTRL+C ignored.
void dos_set_break_ignored(int ignored);
int dos_get_break_ignored();

// Sector level, for the directory time-stamp writer. drive 1 = A unless
// noted. Host drives have none of these and fail with invalid function.
// 32h: points *dpb at the drive parameter block (MS-DOS 4+ layout).
int dos_get_dpb(int drive, const uint8_t** dpb);
// INT 25h / 26h: drive 0 = A; the large form (32-bit sector).
int dos_abs_read(int drive, uint32_t sector, unsigned count, void* buf);
int dos_abs_write(int drive, uint32_t sector, unsigned count, const void* buf);
// 440Dh CX 084Ah / 086Ah, 710Dh.
int dos_lock_volume(int drive, int level);
int dos_unlock_volume(int drive);
int dos_reset_drive(int drive);

// Memory and the system's internals, for the directory time-stamp writer.
// 48h / 49h: blocks of base memory in paragraphs; allocate stores the
// block's segment. A failing call leaves its code in dos_last_error().
int dos_alloc_memory(unsigned paragraphs, uint16_t* segment);
int dos_free_memory(uint16_t segment);
// What the far pointer segment:offset reaches (base memory and the high
// memory area), or nullptr where there is no memory.
uint8_t* dos_far_pointer(uint16_t segment, uint16_t offset);
// 52h: ES:BX of the list of lists.
void dos_get_list_of_lists(uint16_t* segment, uint16_t* offset);

// 4B00h: runs a program and waits; returns its exit code.
int dos_exec(const char* program, const char* command_tail);
// 4B01h (load, not run): 0 when the program can be started, else -1 with
// errno 2 (no such file) or 5 (a file that cannot be run, on a drive no
// host program can be started from).
int dos_exec_check(const char* program);
// The environment variable of the program's environment block (COMSPEC);
// the text stays valid for the whole run, whatever is asked or set later.
const char* dos_getenv(const char* name);

// ---- Services for copies and moves (dos_copy_services.cpp) ----------------
// 5Ah: creates a new file of a unique name in the directory path (which ends
// in '\' and has 13 bytes free behind it; the name is appended there) and
// returns its handle.
int dos_create_temp(char* path, int attr);
// Puts the file from in the place of to on the same drive, replacing a file
// to (never a directory or a read-only file: access denied). A new to keeps
// the host name a create would give it.
int dos_replace(const char* from, const char* to);
// Moves bytes from handle from to handle to: through buffer, up to count
// bytes; where both are host files, inside the kernel as many as fit in a
// step of about 20 ms (holes kept), which may be more than count. Returns
// the bytes read
// (0 at the end of from, -1 when the read failed); *written gets the bytes
// written (fewer than read on a full disk, -1 when the write failed).
long dos_copy_block(int from, int to, void* buffer, unsigned count, long* written);
// Gives the file open as handle to (the copy just written of the file open
// as from) the source's modification time as exactly as the two drives keep
// it (host files: to the nanosecond; else the MS-DOS stamp), and with whole
// non-zero also what both drive kinds keep of a file beyond that (host files:
// permission bits, owner and group where the process may set them, user
// extended attributes and access lists). What the destination refuses of
// the latter is left out, and the call still succeeds. 0, or -1 with errno.
int dos_carry_file(int from, int to, int whole);
// The same for the directory to, the copy of the directory from with its
// contents complete: it takes its permission bits only now, so that a
// directory without write permission could be filled. Image drives keep a
// directory's stamp in its entry and fail with invalid function.
int dos_carry_dir(const char* from, const char* to, int whole);
// 1 when the file open as handle has changed since it was opened (its size
// or change time differ, host files), 0 when not: a copy that read it is
// not a copy of the file.
int dos_file_changed(int handle);
// Copies the symbolic link from (host drives) to to as a link with the same
// target text, never reading what it leads to: 0 when copied so; where to's
// drive keeps no links (images), 1 when the link leads to a regular file
// (whose contents the caller copies instead) and 2 when it leads to
// anything else (a directory, a FIFO, a device, nothing); -1 with errno on
// failure. A file at to is replaced, a directory or read-only file not.
int dos_copy_link(const char* from, const char* to);
// 1 when path's last component is a symbolic link (host drives), 0 when it
// is not, -1 when it cannot be looked at.
int dos_is_link(const char* path);
// What the entry a find first / next last put in rec is beyond its
// attributes, as the directory read told it (no further look): a plain file
// or directory, a symbolic link (host drives), or a device, FIFO or socket.
enum : int { DOS_FOUND_PLAIN = 0, DOS_FOUND_LINK = 1, DOS_FOUND_SPECIAL = 2 };
int dos_found_kind(const DosFindRecord* rec);
// How two paths relate: 1 when they name the same file or directory (on host
// drives by device and inode, so one directory mounted as two drives counts),
// 2 when b lies inside the directory a, 0 otherwise (or when a cannot be
// looked at).
int dos_path_relation(const char* a, const char* b);

// The destination of a copy named after its source (copy_names.cpp): dest
// (size bytes of room) ends in the source's DOS name. On a drive that keeps
// long names, that last component becomes the DOS name of the destination
// directory's entry that is the source's namesake (the one whose long name
// is the source's own name, else one without a long name under the source's
// 8.3 name), or the one a new entry will get (an alias unique in the
// directory); the create, make directory or move of that path that follows
// gives the new entry the source's own name (its host name or long name,
// or its case). Elsewhere dest stays as it is. 0; -1 when the name would
// not fit dest.
int dos_dest_name(const char* source, char* dest, int size);

// A word typed at one of the program's prompts (Shift_JIS, NUL-terminated,
// in a buffer of size bytes) taken as an argument on the command line is:
// a host path (~/src, ./docs, /mnt/usb) becomes the DOS path of the drive
// that holds it (platform/host/host_words.cpp), and 1 is returned. Anything
// else, and a result that does not fit, stays as typed: 0.
int dos_take_host_path(char* word, int size);

// ---- The data search's scan of many files (dos_scan.cpp) ------------------
// Files named one after another are searched for a byte string ahead of the
// caller, who takes the answers in the order it named them: each file is
// opened when it is named; host files are read by a few threads at once,
// files of image drives in the caller's thread while it waits for their
// answer. One scan at a time; a new begin ends the last one.
// Begins the scan for the n bytes (1 to 64) of data. text, when given,
// marks with a non-zero byte each byte of data that was typed as text
// rather than as a byte value: in host files a run of such text with
// characters beyond ASCII also matches in UTF-8 (the Shift_JIS text
// converted as CP932), since host text is mostly UTF-8; files of image
// drives match the bytes as they are.
// Host files are read DOS_SCAN_HOST_READ bytes at a time, files of other
// drives DOS_SCAN_DRIVE_READ bytes, carrying the last bytes from read to
// read so that a string across two reads is found.
enum : unsigned { DOS_SCAN_HOST_READ = 256 * 1024, DOS_SCAN_DRIVE_READ = 64 * 1024 };
int dos_scan_begin(const char* data, const char* text, int n);
// Names the next file to search; its ticket (0 for the first, then 1, 2,
// ...). An error opening it is kept for its answer. Devices, FIFOs and
// sockets, and files of size 0, are not read: they hold no string.
int dos_scan_add(const char* path);
// The answer for a ticket, waiting for it at most wait_ms milliseconds: 1
// the file holds the string, 0 it does not, -1 it could not be opened or
// read (the call fails with that error then, as dos_open or dos_read
// would), DOS_SCAN_PENDING while it is not known yet. Each ticket is
// answered once.
enum : int { DOS_SCAN_PENDING = -2 };
int dos_scan_result(int ticket, int wait_ms);
// Ends the scan: files not answered yet are closed unread.
void dos_scan_end();
// What a move may remove: only what it copied, as it was copied.
// dos_note_copied records path as copied: a file through the open handle
// (it must still be the file the handle read, unchanged since it was
// opened: same identity, size and modification time; else 1 and nothing is
// recorded), a directory whose copy was made with handle -1. 0 recorded,
// -1 with errno when path cannot be looked at. With DOS_NOTE_LINK_ITSELF for
// handle, path is a link copied as the link: only the link itself counts,
// not what it leads to.
enum : int { DOS_NOTE_LINK_ITSELF = -2 };
int dos_note_copied(const char* path, int handle);
// Moves the file or directory from to the new path to, as a rename: within
// one drive, or between two drives whose entries live on one device (two
// host directories of one host file system). Fails when to exists (access
// denied) or when the two drives cannot rename into each other (not same
// device), and then nothing has changed.
int dos_move(const char* from, const char* to);
// 1 when path is recorded and is still what was recorded (not replaced, not
// grown, not written since, not swapped for a link), 0 otherwise.
int dos_copied_unchanged(const char* path);
// Forgets every record (each move starts afresh).
void dos_forget_copied();
