// The help compiler: a plain help source text into the help file.
//
// Source (CP437 text), one directive or text line a line (CR LF or LF):
//   ; comment                 a line starting with ";" is skipped
//   .width N                  columns of topic text (before the first topic; default 58)
//   .kind N                   window kind: 0 paged, other scrolling (default 1)
//   .topic N Name             starts topic N (1..65535); listed in the index in
//                             source order and found by name search
//   .page                     page break
//   any other line            one line of text, wrapped at blanks to the width
// In text: {text|target} is a cross-reference to a topic number (0 = the index) or a
// topic name; {Name} refers to the topic of that name. ~1 ~2 ~3 switch an attribute on
// and off again; ~~ is "~", {{ is "{".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace helpc {

// The whole help file, or false with a message naming the source line.
bool CompileHelp(std::string_view source, std::vector<std::uint8_t>& file, std::string& error);

// The 15 most frequent bytes of the texts (byte 15 of the table is 0, unused).
void ChooseNibbleTable(const std::vector<std::vector<std::uint8_t>>& texts, std::uint8_t table[16]);
// Nibbles low half first; a byte not in the table is escaped. A last half byte is
// filled with nibble 0, which is never an escape.
std::vector<std::uint8_t> CompressText(const std::vector<std::uint8_t>& text, const std::uint8_t table[16]);
// The text buffer size at which this compressed text expands in place: the expansion
// fits, and writing never overtakes the compressed bytes not read yet.
std::size_t InPlaceBufferSize(const std::vector<std::uint8_t>& compressed);

}  // namespace helpc
