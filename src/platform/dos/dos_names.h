// MS-DOS file names: the checks and conversions every kind of drive and the
// DOS call layer share. Names are Shift_JIS; a two-byte character is never
// split, and its second byte is never taken for a separator or a dot.
#pragma once

#include <string>
#include <string_view>

#include "platform/dos/drive.h"

namespace veldo::platform {

// Whether the byte at index i of s starts a two-byte Shift_JIS character
// (a lead byte followed by a trail byte).
bool sjis_pair_at(std::string_view s, size_t i);

// s cut to at most max bytes, never inside a two-byte character.
std::string_view cut_sjis(std::string_view s, size_t max);

// Whether name (Shift_JIS, as it stands, no case folding) is an 8.3 name
// MS-DOS would keep unchanged: 1-8 name bytes, optionally a dot and 1-3
// extension bytes, only characters MS-DOS allows in a directory entry, no
// blanks, no lower-case ASCII letters.
bool is_plain_83(std::string_view name);

// Makes one typed path component into the canonical 8.3 form the drives
// use, as MS-DOS does: ASCII letters to upper case, trailing blanks of the
// name and extension dropped, the name cut to 8 and the extension to 3
// bytes (never inside a two-byte character), a final dot dropped. With
// wildcards allowed, '*' and '?' are kept. Returns false for a component
// MS-DOS refuses (empty, forbidden characters, several dots, a broken
// two-byte character).
bool canonical_83(std::string_view component, bool wildcards, std::string& out);

// The 11-byte directory form ("NAME    EXT") of a canonical name or
// pattern. '*' fills the rest of its part with '?'. "." and ".." keep their
// dots, as in a subdirectory's first two entries.
void to_dir_form(std::string_view name, char out[11]);

// An 11-byte directory form back to "NAME.EXT" (no dot without an
// extension).
std::string from_dir_form(const char* form);

// The name a listing hands out for an 11-byte directory form: from_dir_form's,
// except that a name MS-DOS would not address as itself has each byte that
// makes it so replaced by 7Fh (DOS_NAME_REFUSED_BYTE): bytes MS-DOS forbids
// in names (separators, wildcards, ':', '.', blanks, control bytes, ...),
// lower-case letters (a path folds them onto another name) and the first
// byte of a broken two-byte character; an empty name part becomes one 7Fh.
// Every path built from such a name is refused, so an entry named "..\..",
// "*" or "A:" can never reach another file or drive. Two-byte characters are
// kept whole.
std::string listed_name(const char* form);

// Whether an 11-byte name matches an 11-byte pattern ('?' matches any byte,
// blanks included, as MS-DOS matches directory entries).
bool match_dir_form(const char* pattern, const char* name);

// Joins components with '\' (no leading one).
std::string join_dos_path(const DosPath& path);

}  // namespace veldo::platform
