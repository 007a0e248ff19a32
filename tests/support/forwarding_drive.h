// A drive over another one that passes every call on: a test derives from
// it and changes the one call it must see or fail (a flush that fails, a
// change to the source between a move's copy and its removal). A move to
// another drive is passed on with that drive as given, so the drive beneath
// sees the forwarding one as the destination.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/drive.h"

namespace veldo::testing {

// Holds one inner drive and hands it each overridden call, returning its error code and filled-in
// results unchanged. Once inside the inner drive, a call does not come back through this object,
// so an override in a derived class sees just the calls made on the wrapper itself. A virtual with
// a default body that is added to the base needs a forward here too, or the wrapper answers with
// that default instead of asking the inner drive.
class ForwardingDrive : public platform::Drive {
 public:
  using DosError = platform::DosError;
  using DosPath = platform::DosPath;
  using DirEntry = platform::DirEntry;

  // Takes ownership; inner must not be null, as the forwards dereference it without a check.
  explicit ForwardingDrive(std::unique_ptr<platform::Drive> inner) : d_(std::move(inner)) {}
  // Calls made through this reference bypass the overrides of a derived class. It is valid while
  // this object lives.
  platform::Drive& inner() { return *d_; }

  DosError find(const DosPath& dir, const char* pattern, std::vector<DirEntry>& out) override {
    return d_->find(dir, pattern, out);
  }
  DosError search(const DosPath& dir, const char* pattern, std::unique_ptr<platform::DriveSearch>& out) override {
    return d_->search(dir, pattern, out);
  }
  // Forwarded separately from search, so a test that overrides search alone does not see the
  // searches made here.
  DosError search_admitted(const DosPath& dir, const char* pattern, int attr,
                           std::unique_ptr<platform::DriveSearch>& out) override {
    return d_->search_admitted(dir, pattern, attr, out);
  }
  DosError stat(const DosPath& path, DirEntry& out) override { return d_->stat(path, out); }
  bool is_directory(const DosPath& path) override { return d_->is_directory(path); }
  // The file object comes straight from the inner drive. To see or fail its reads, writes or
  // close, a derived class has to wrap what out receives.
  DosError open(const DosPath& path, int mode, std::unique_ptr<platform::DriveFile>& out) override {
    return d_->open(path, mode, out);
  }
  DosError create(const DosPath& path, uint8_t attr, std::unique_ptr<platform::DriveFile>& out) override {
    return d_->create(path, attr, out);
  }
  DosError remove(const DosPath& path) override { return d_->remove(path); }
  DosError rename(const DosPath& from, const DosPath& to) override { return d_->rename(from, to); }
  DosError rename_case(const DosPath& path, const std::string& typed) override { return d_->rename_case(path, typed); }
  DosError make_dir(const DosPath& path) override { return d_->make_dir(path); }
  DosError remove_dir(const DosPath& path) override { return d_->remove_dir(path); }
  DosError set_attributes(const DosPath& path, uint8_t attr) override { return d_->set_attributes(path, attr); }
  DosError free_space(platform::FreeSpace& out) override { return d_->free_space(out); }
  DosError free_space_at(const DosPath& dir, platform::FreeSpace& out) override { return d_->free_space_at(dir, out); }
  void reset() override { d_->reset(); }
  DosError get_dpb(std::array<uint8_t, 64>& dpb) override { return d_->get_dpb(dpb); }
  DosError read_sectors(uint32_t first, uint32_t count, void* buf) override {
    return d_->read_sectors(first, count, buf);
  }
  DosError write_sectors(uint32_t first, uint32_t count, const void* buf) override {
    return d_->write_sectors(first, count, buf);
  }
  DosError lock(int level) override { return d_->lock(level); }
  DosError unlock() override { return d_->unlock(); }
  DosError set_dir_time(const DosPath& path, uint16_t time, uint16_t date) override {
    return d_->set_dir_time(path, time, date);
  }
  void set_verify(bool on) override { d_->set_verify(on); }
  bool is_link(const DosPath& path) override { return d_->is_link(path); }
  DosError identity_chain(const DosPath& path, std::vector<std::string>& ids) override {
    return d_->identity_chain(path, ids);
  }
  DosError replace(const DosPath& from, const DosPath& to) override { return d_->replace(from, to); }
  DosError entry_version(const DosPath& path, std::string& out) override { return d_->entry_version(path, out); }
  // A move within this drive names the wrapper as dest, so the inner drive is put in its place.
  // With W over D, W.move_to(from, W, to) becomes D.move_to(from, D, to), and D can recognise
  // itself by address; any other dest goes on unchanged.
  DosError move_to(const DosPath& from, platform::Drive& dest, const DosPath& to) override {
    return d_->move_to(from, &dest == this ? *d_ : dest, to);
  }
  // Needs the same swap of dest as move_to, for a directory carried within one drive.
  DosError carry_dir_to(const DosPath& from, platform::Drive& dest, const DosPath& to, bool whole) override {
    return d_->carry_dir_to(from, &dest == this ? *d_ : dest, to, whole);
  }
  // Same swap again; how is filled by the inner drive.
  DosError copy_link_to(const DosPath& from, platform::Drive& dest, const DosPath& to, LinkCopy& how) override {
    return d_->copy_link_to(from, &dest == this ? *d_ : dest, to, how);
  }
  DosError flush() override { return d_->flush(); }
  std::string host_path(const DosPath& path) override { return d_->host_path(path); }

 private:
  std::unique_ptr<platform::Drive> d_;
};

}  // namespace veldo::testing
