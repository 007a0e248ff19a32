// Shift_JIS (CP932) helpers shared by the platform layer: byte classes and
// conversion to and from the host's UTF-8 through glibc iconv.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veldo::sjis {

// A lead byte starts a two-byte character; a trail byte may follow it.
// A byte may be both, and a trail byte may have the value of '\\'.
constexpr bool is_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
constexpr bool is_trail(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

// Host UTF-8 to Shift_JIS. Empty optional when the text is not valid UTF-8
// or holds a character that CP932 cannot express.
std::optional<std::string> from_utf8(std::string_view utf8);

// Shift_JIS to UTF-8. Bytes that do not form a CP932 character come out as
// U+FFFD, one per byte, so the result always has something to show.
std::string to_utf8(std::string_view sjis);

// One Unicode character in Shift_JIS: its bytes (one or two) in out and
// their count, or 0 when CP932 has no such character.
int from_code_point(char32_t cp, uint8_t out[2]);

// Upper-cases ASCII letters, stepping over two-byte characters unchanged.
std::string upper(std::string_view sjis);

// The UTF-8 bytes of one code point.
std::string utf8_of(char32_t cp);

}  // namespace veldo::sjis
