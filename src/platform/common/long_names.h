// VFAT long names and the 8.3 names that stand for them: UTF-8 (the host's
// names) to and from the UTF-16 of long-name entries, what a long name may
// hold, whether a name fits 8.3 as it is or in one case, and the aliases
// NAME~N made as Windows 95 makes them. Shared by every writer of long
// names (the image drive, the file-system server) so that all give a name
// the same alias.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace veldo::platform {

// A long name holds at most this many UTF-16 units (20 parts of 13).
constexpr size_t kLongNameMaxUnits = 255;

// UTF-8 to UTF-16; nullopt for bytes that are not UTF-8 (or encode a
// surrogate or NUL).
std::optional<std::u16string> utf16_of_utf8(std::string_view utf8);
// UTF-16 to UTF-8; nullopt for an unpaired surrogate.
std::optional<std::string> utf8_of_utf16(std::u16string_view units);

// Whether a long name can hold the host name as it stands: UTF-8, 1 to 255
// UTF-16 units, none of the characters Windows refuses in a name (control
// characters, \ / : * ? " < > |), no trailing dot or blank, not "." or "..".
bool long_name_can_hold(std::string_view utf8);

// How a host name goes onto a FAT directory entry.
struct ShortName {
  // The 8.3 name in Shift_JIS, ASCII letters in upper case ("NAME.EXT").
  std::string dos;
  // The case bits of the entry's byte 0Ch: 08h the name and 10h the
  // extension shown in lower case (Windows NT's way of keeping a name that
  // fits 8.3 in one case without a long name).
  uint8_t case_bits = 0;
  // Whether the entry needs long-name parts to keep the host name.
  bool needs_long = false;
};
constexpr uint8_t kCaseLowerBase = 0x08;
constexpr uint8_t kCaseLowerExt = 0x10;

// The 8.3 name that keeps host name as it stands: itself in upper case (an
// upper-case 8.3 name), or with case bits (an ASCII 8.3 name whose name and
// extension are each in one case); nullopt when it needs a long name.
std::optional<ShortName> exact_short_name(std::string_view utf8);

// The alias a new entry of that host name gets, as Windows 95 makes it: the
// name and extension upper-cased, blanks and all dots but the last dropped,
// characters an 8.3 name cannot hold (or that Shift_JIS has not got) made
// '_', the name cut to 8 bytes and the extension to 3, never inside a
// two-byte character; then, when anything was lost or cut (or the basis is
// taken), "~N" from 1 up with the name cut to make room, the first one
// taken() does not refuse. taken gets "NAME.EXT" forms; empty when every
// tail up to ~999999 is taken.
std::string make_alias(std::string_view utf8, const std::function<bool(const std::string&)>& taken);

// The full name and case decision for a new entry: exact_short_name's when
// the name fits (case bits, no long name), else make_alias's alias with
// needs_long set when a long name can hold the name (an alias alone when it
// cannot). The 8.3 name is unique in the directory as taken() tells.
ShortName short_name_for(std::string_view utf8, const std::function<bool(const std::string&)>& taken);

// Whether two long names are one name to a FAT directory: equal with case
// folded (each UTF-16 unit upper-cased as Windows compares names).
bool same_long_name(std::string_view a, std::string_view b);
// The same for names in UTF-16.
bool same_long_name_units(std::u16string_view a, std::u16string_view b);

// The name an entry without a long name shows as on a reader that honours
// the case bits (UTF-8): the 8.3 name (Shift_JIS) with the name or the
// extension in lower case.
std::string name_with_case_bits(std::string_view dos_name, uint8_t case_bits);

}  // namespace veldo::platform
