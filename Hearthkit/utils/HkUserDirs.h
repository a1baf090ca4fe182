// Internal helpers of Hearthkit's utilities (not exported): the program's identifier
// that names its folders under the user's XDG folders, the user's data folder, and the
// length of a UTF-8 text in UTF-16 units, the unit that positions and lengths of the
// text utilities count in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The main bundle's identifier, else the program's name; never empty, never a path.
std::string HkProgramId();
// $XDG_DATA_HOME when it is absolute, else $HOME/.local/share (HOME from the password
// database when unset); nullopt when there is no home at all.
std::optional<std::string> HkUserDataHome();

// UTF-16 units of a UTF-8 text: one a character, two for a character above U+FFFF (a
// four-byte sequence). A byte that is not valid UTF-8 counts as one character.
inline size_t HkUtf16Length(std::string_view text) {
  size_t units = 0;
  for (unsigned char c : text) units += ((c & 0xC0) != 0x80) + (c >= 0xF0);
  return units;
}
