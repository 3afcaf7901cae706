// Text helpers shared by the simulators' command lines and control channels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace toolutil {

// Hex digits, bytes optionally separated by ' ', ':', '-', ',' or '.'; "-" alone is
// empty. False for an odd digit count or any other character.
bool parse_hex(const std::string& s, std::vector<uint8_t>* out);
// Lower-case hex without separators ("" for nothing).
std::string to_hex(const uint8_t* p, size_t n);
// C-style unsigned number (0x.. hex, 0.. octal, else decimal); no sign, no trailing text.
bool parse_num(const std::string& s, uint64_t* v);
// Words separated by blanks.
std::vector<std::string> split_words(const std::string& s);

// Makes the parent directories of a file path (like mkdir -p of its directory).
bool mkdirs_for(const std::string& path);
// Writes text to path through a temporary file and a rename, so that a reader waiting for
// the file (a ready file) never sees it half written. Makes the parent directories.
bool write_file_atomic(const std::string& path, const std::string& text);

}  // namespace toolutil
