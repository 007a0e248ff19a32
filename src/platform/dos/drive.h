// The interface one kind of drive gives the MS-DOS services above it. It
// speaks only DOS: paths are lists of 8.3 names, results are DOS error
// codes. One source file per kind of drive implements it (host directories,
// FAT disk images); the DOS call semantics (current directories, wildcards,
// attribute masks, handles, error numbers) live above it in dos_services.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace veldo::platform {

// An MS-DOS error code (DOSERR_* of dos.h); 0 is success.
using DosError = int;

// A drive says why the call under way fails beyond its code (one short
// line); the DOS layer hands it to the program if the call fails.
void note_failure_detail(const std::string& text);
// The reason line of a write refused because the disk is write-protected,
// "write-protected (<why>)" (why: "file mode", "D88 mark", ...), noted as
// the failure's detail: the call fails through the critical-error path
// (DOSERR_WRITE_PROTECT) and the line stands beside the error text, in the
// one form of a drive's refusals (the damaged volume's check, a latched
// failed write).
std::string write_protected_line(const std::string& why);
void note_write_protected(const std::string& why);

// Components from the drive's root, each an 8.3 name in Shift_JIS with ASCII
// letters in upper case, "NAME.EXT" or "NAME" (no padding). Never "." or "..":
// the DOS layer resolves those before it calls a drive.
using DosPath = std::vector<std::string>;

// One directory entry as MS-DOS would show it.
struct DirEntry {
  std::string name;        // 8.3 form as above; "." and ".." for those entries
  uint8_t attr = 0;        // DOS_ATTR_* bits
  uint16_t time = 0;       // MS-DOS time word
  uint16_t date = 0;       // MS-DOS date word
  uint64_t size = 0;       // true size; the DOS layer clamps it to 32 bits
  uint16_t index = 0;      // position of the entry in its directory (slots)
  uint16_t dir_cluster = 0;  // first cluster of the directory that holds it
  // Drives that keep long names (images): the entry's VFAT long name in
  // UTF-8 when its parts are whole, in order and carry the short name's
  // checksum (as Windows 95 reads them); empty when it has none or they do
  // not fit it.
  std::string long_name;
  // The case bits of byte 0Ch (08h the name, 10h the extension shown in
  // lower case, as Windows NT keeps an 8.3 name in one case).
  uint8_t case_bits = 0;
  uint8_t kind = 0;          // DOS_FOUND_PLAIN, DOS_FOUND_LINK or DOS_FOUND_SPECIAL (dos.h)
};

struct FreeSpace {
  uint32_t bytes_per_sector = 512;
  uint32_t sectors_per_cluster = 1;
  uint64_t free_clusters = 0;
  uint64_t total_clusters = 0;
};

// One step of DriveFile::transfer_to: the bytes read (0 at the end of the
// source) and written (fewer than read on a full disk), or the error of the
// read or of the write that failed.
struct TransferStep {
  int64_t read = 0;
  int64_t written = 0;
  DosError read_error = 0;
  DosError write_error = 0;
};

class DriveFile {
 public:
  virtual ~DriveFile() = default;
  virtual DosError read(void* buf, uint32_t count, uint32_t& done) = 0;
  // A count of 0 truncates (or extends) the file at the position. A short
  // write (done < count) with 0 means the disk is full.
  virtual DosError write(const void* buf, uint32_t count, uint32_t& done) = 0;
  // origin 0 start, 1 current, 2 end; position may not go below 0.
  virtual DosError seek(int64_t offset, int origin, uint64_t& position) = 0;
  virtual DosError get_time(uint16_t& time, uint16_t& date) = 0;
  virtual DosError set_time(uint16_t time, uint16_t date) = 0;
  virtual DosError get_access_date(uint16_t& date) = 0;
  virtual DosError set_access_date(uint16_t date) = 0;
  // Completes everything written (directory entry, FAT, size, stamps).
  virtual DosError close() = 0;
  // Moves the next part of this file (open for reading, from its position)
  // to dest (at its position): up to count bytes through buffer with the two
  // files' own read and write, or, where the two drive kinds can move blocks
  // between themselves (two host files), as much as the drive kind takes in
  // one step (which may be more than count).
  virtual void transfer_to(DriveFile& dest, void* buffer, uint32_t count, TransferStep& step);
  // Gives dest, the copy of this file just written, what the copy carries
  // beyond the bytes: the modification time as exactly as the two drives
  // keep it (host files: to the nanosecond; else the MS-DOS stamp), and
  // with whole also what both drive kinds keep of a file beyond that (host
  // files: permission bits, owner and group where the process may set them,
  // user extended attributes and access lists where the destination keeps
  // them). By default the MS-DOS stamp.
  virtual DosError carry_to(DriveFile& dest, bool whole);
  // Whether the file changed since it was opened (its size or change time
  // differ): a copy that read it is not the file. Drives that only this
  // program writes (images) never say so.
  virtual bool changed_since_open() { return false; }
  // The file is to be read once from its start to its end (a search): the
  // drive prepares the reads (host files advise the host's read-ahead).
  // Tells whether the file holds nothing to read (empty, or of no size the
  // host knows, /proc) and whether another thread may read it (a host file
  // has a descriptor of its own; an image file shares its drive).
  struct WholeRead {
    bool empty = false;
    bool any_thread = false;
  };
  virtual WholeRead begin_whole_read() { return {}; }
  // The file as it was opened, in the form of Drive::entry_version's text
  // (its end, for an entry that is a link); empty when the drive keeps
  // none (the entry's own text is then taken as it is).
  virtual std::string version_at_open() const { return {}; }
};

// One search of a directory, handing out the entries find would give one
// at a time, in the same order.
class DriveSearch {
 public:
  virtual ~DriveSearch() = default;
  // The next entry; DOSERR_NO_MORE_FILES after the last. Any other error
  // (an entry the host cannot look at) is this entry's: the search can go
  // on past it.
  virtual DosError next(DirEntry& out) = 0;
  // How many more entries next would give that the find attribute word
  // mask admits, "." and ".." left out; the search is used up. Drives that
  // can tell from names alone what a look at each entry would cost (host
  // directories) count without the looks, admitting whatever only the
  // entry's stored attributes could refuse.
  virtual long count_rest(int mask);
};

class Drive {
 public:
  virtual ~Drive() = default;

  // Entries of directory dir whose names match the pattern, in directory
  // order. pattern is the 11-byte directory form ("NAME    EXT", blank
  // padded, '?' matches any byte, "???????????" everything). Subdirectories
  // give "." and ".." first; a volume label appears with DOS_ATTR_VOLUME.
  // Attribute filtering is the caller's. Fails with PATH_NOT_FOUND when dir
  // is not a directory.
  virtual DosError find(const DosPath& dir, const char* pattern, std::vector<DirEntry>& out) = 0;
  // The same entries one at a time, for find first / next. A drive whose
  // entries each cost a look-up of their own (host directories) overrides
  // it so that a search costs only the entries a program takes; the
  // default runs find and hands its list out. Errors of the directory
  // itself (and of a first entry the host cannot look at) come from here.
  virtual DosError search(const DosPath& dir, const char* pattern, std::unique_ptr<DriveSearch>& out);
  // The same for a find first whose attribute word is attr: the low byte
  // the attributes an entry may have (MS-DOS's mask rule), the high byte
  // those it must have (as the long-name find 714Eh takes them in CH). A
  // drive may pass over entries that attr cannot admit without looking at
  // them (a host directory read tells which names are subdirectories); the
  // caller still applies the rule to every entry it gets. By default the
  // same as search.
  virtual DosError search_admitted(const DosPath& dir, const char* pattern, int attr,
                                   std::unique_ptr<DriveSearch>& out) {
    return search(dir, pattern, out);
  }
  // The entry that path names (not the root).
  virtual DosError stat(const DosPath& path, DirEntry& out) = 0;
  // Whether path is an existing directory (the root always is).
  virtual bool is_directory(const DosPath& path) = 0;

  // mode 0 read, 1 write, 2 read/write.
  virtual DosError open(const DosPath& path, int mode, std::unique_ptr<DriveFile>& out) = 0;
  // Creates the file, or empties an existing one (not a read-only one), and
  // opens it for read/write with the given attributes.
  virtual DosError create(const DosPath& path, uint8_t attr, std::unique_ptr<DriveFile>& out) = 0;
  virtual DosError remove(const DosPath& path) = 0;
  // Renames or moves within the drive; fails when to exists.
  virtual DosError rename(const DosPath& from, const DosPath& to) = 0;
  // A rename to the entry's own DOS name typed in another case (typed is
  // that name as typed, Shift_JIS). Drives that keep the case of names
  // (host directories) give the entry the typed case; the others have
  // nothing to change.
  virtual DosError rename_case(const DosPath& path, const std::string& typed) { return 0; }
  virtual DosError make_dir(const DosPath& path) = 0;
  // Fails when the directory is not empty.
  virtual DosError remove_dir(const DosPath& path) = 0;
  // Sets read-only, hidden, system and archive; never directory or volume.
  virtual DosError set_attributes(const DosPath& path, uint8_t attr) = 0;
  virtual DosError free_space(FreeSpace& out) = 0;
  // The free space where dir is (an existing directory): drives that span
  // several host file systems (host directories) report the one holding it.
  virtual DosError free_space_at(const DosPath& dir, FreeSpace& out) { return free_space(out); }
  // Disk reset: buffers written, and what another program changed is seen
  // by the next call.
  virtual void reset() = 0;

  // Sector level: FAT drives only. The parameter block is the MS-DOS 4+
  // layout (offset 2 bytes per sector, 4 highest sector in a cluster, 5 the
  // cluster shift, 6 reserved sectors, 8 FAT count, 9 root entries, 0Bh
  // first data sector, 0Dh highest cluster + 1, 0Fh sectors per FAT, 11h
  // first root sector, 16h media byte).
  virtual DosError get_dpb(std::array<uint8_t, 64>& dpb) { return 1; }
  virtual DosError read_sectors(uint32_t first, uint32_t count, void* buf) { return 1; }
  virtual DosError write_sectors(uint32_t first, uint32_t count, const void* buf) { return 1; }
  virtual DosError lock(int level) { return 1; }
  virtual DosError unlock() { return 1; }
  // A directory's own stamp, for drives that keep one outside any
  // directory entry (host directories); FAT drives write theirs in sectors.
  virtual DosError set_dir_time(const DosPath& path, uint16_t time, uint16_t date) { return 1; }
  // Gives the directory to of the drive dest, the copy of the directory
  // from of this drive with its contents complete, what DriveFile::carry_to
  // gives a file's copy (a directory made with permission bits of its own
  // takes them only now, so that one without write permission could be
  // filled). By default the MS-DOS stamp through dest's set_dir_time,
  // which image drives refuse (theirs is in the directory entry).
  virtual DosError carry_dir_to(const DosPath& from, Drive& dest, const DosPath& to, bool whole);
  // The verify switch: every written sector is read back and compared.
  virtual void set_verify(bool on) {}

  // ---- For copies (defaults in dos_copy_services.cpp) ----
  // Whether path's last component is a symbolic link (host directories).
  virtual bool is_link(const DosPath& path) { return false; }
  // What an entry is, as a text equal for two paths exactly when they name
  // one file or directory (a host directory mounted twice or reached
  // through a link included): ids[0] for path itself (empty when it does
  // not exist), then one for each directory above it up to the top.
  virtual DosError identity_chain(const DosPath& path, std::vector<std::string>& ids);
  // Puts the file from in the place of to within the drive, replacing a
  // file there (not a directory, not a read-only file). A new to takes the
  // name a create of it would.
  virtual DosError replace(const DosPath& from, const DosPath& to);
  // A text that changes when the entry at path is replaced by another,
  // written to, grown or shrunk, or swapped for a link (host: device, inode,
  // size and modification time; a directory by its identity alone); for a
  // link, the link's identity and then the text of what it leads to.
  virtual DosError entry_version(const DosPath& path, std::string& out);
  // How copy_link_to copied a link.
  enum class LinkCopy {
    as_link,      // made on dest as a link with the same target text
    as_contents,  // dest keeps no links; the link leads to a regular file,
                  // which the caller copies
    not_kept,     // dest keeps no links; the link leads to anything else (a
                  // directory, a FIFO, a device, nothing)
  };
  // Copies the symbolic link from (an entry of this drive) to to on the
  // drive dest as a link with the same target text and, as `cp -a` gives
  // them, its owner and modification time; a file at to is replaced (never
  // a directory or a read-only file: access denied). What it leads to is
  // never read. Drives without links fail with invalid function.
  virtual DosError copy_link_to(const DosPath& from, Drive& dest, const DosPath& to, LinkCopy& how) {
    return 1;
  }
  // Moves from (an entry of this drive) to to on the drive dest as one
  // rename; by default only within this drive (NOT_SAME_DEVICE otherwise).
  virtual DosError move_to(const DosPath& from, Drive& dest, const DosPath& to);
  // Writes out what the drive holds back (an image file's data to its
  // disk); part of the disk reset.
  virtual DosError flush() { return 0; }
  // Write-behind, for a batch: while on, a drive may hold back what its
  // calls write and put it on its disk in groups, in an order that keeps a
  // cut-off or a power cut from losing what the disk held (image drives);
  // flush() and commit_due() write a group out. Off, what a call writes is
  // on the disk when the call returns.
  virtual void set_write_behind(bool on) {}
  // Writes the group out when it is due (its time or its number of files
  // reached); still_held tells whether writes are held back after it. The
  // error of a failed write (the drive writes nothing more until a disk
  // reset).
  virtual DosError commit_due(bool& still_held) {
    still_held = false;
    return 0;
  }

  // ---- Entries under host names (UTF-8), on drives that keep long names ----
  // Whether the drive gives entries the names below (VFAT long names or
  // case bits); when not, the *_named calls take wanted's 8.3 name as it
  // stands and fail with PATH_NOT_FOUND for any other name.
  virtual bool keeps_long_names() const { return false; }
  // The entry of directory dir that a file of host name wanted is (its
  // namesake): the one whose long name is wanted (case aside, as a FAT
  // directory compares long names), else one without a long name whose 8.3
  // name is the one wanted would get as it stands (itself in upper case, or
  // the same with case bits), else one without a long name whose 8.3 name
  // is alias (the DOS name the source showed as; may be empty).
  // FILE_NOT_FOUND when there is none.
  virtual DosError find_named(const DosPath& dir, const std::string& wanted, const std::string& alias,
                              DirEntry& out);
  // The 8.3 name an entry of that host name gets in dir: its namesake's, or
  // the one create_named would give a new entry now (nothing is written):
  // wanted in upper case with case bits when it fits 8.3 in one case, else
  // an alias NAME~N made as Windows 95 makes it, unique in the directory.
  virtual DosError name_for(const DosPath& dir, const std::string& wanted, const std::string& alias,
                            std::string& dos_name);
  // Creates a file as create does, under the host name wanted in dir: a new
  // entry gets wanted in long-name parts (or as case bits), with an alias
  // for its 8.3 name; a name no long name can hold (: * ? " < > | \, a
  // trailing dot or blank, bytes that are not UTF-8) gets the alias alone.
  // An existing namesake is emptied, as create empties a file. dos_name
  // gets the 8.3 name of the entry.
  virtual DosError create_named(const DosPath& dir, const std::string& wanted, uint8_t attr,
                                std::unique_ptr<DriveFile>& out, std::string& dos_name);
  // Makes a directory as make_dir does, named as create_named names a file;
  // fails (ACCESS_DENIED) when dir holds a namesake.
  virtual DosError make_dir_named(const DosPath& dir, const std::string& wanted, std::string& dos_name);
  // Renames or moves the entry from into directory to_dir under the host
  // name wanted, its old long name dropped and the new one written (a move
  // between directories takes the entry along, as rename does). Fails
  // (ACCESS_DENIED) when to_dir holds a namesake other than from itself; a
  // rename to a name that differs in case alone changes the long name or
  // the case bits in place.
  virtual DosError rename_named(const DosPath& from, const DosPath& to_dir, const std::string& wanted,
                                std::string& dos_name);

  // Where this drive's entry lives on the host, for handing a directory or a
  // path to a host program (the command shell). Empty when it has none.
  virtual std::string host_path(const DosPath& path) { return {}; }
};

}  // namespace veldo::platform
