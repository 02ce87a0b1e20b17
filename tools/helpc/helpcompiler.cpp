/*
 * Turns help source text into the bytes of one help file in memory. Run drives the work: Parse
 * first collects the topics with their numbers and names, so that references to topics further
 * down can be resolved afterwards. BuildText then wraps each topic into expanded text, using
 * LinePieces to separate visible characters from control bytes. One nibble table serves the whole
 * file, so compression starts only when the expanded texts are ready. The sizes found along the
 * way fill the header, and the sections are laid out from it. The first error ends the run with a
 * message, before the output buffer is touched.
 */
#include "tools/helpc/helpcompiler.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <optional>

#include "help/helpformat.h"

namespace helpc {

namespace {

using Bytes = std::vector<std::uint8_t>;

struct SourceLine {
  // Counted from 1 over the whole source, comments and directives included, so that messages match
  // what an editor shows.
  int number = 0;
  std::string text;
};

struct Topic {
  std::uint16_t number = 0;
  std::string name;
  // Line of the .topic directive, for errors that belong to the topic as a whole.
  int line = 0;
  std::vector<SourceLine> lines;
  Bytes text;  // expanded
};

std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// Strips blanks only; a tab stays and becomes part of the name or target.
std::string Trim(std::string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && s[a] == ' ') ++a;
  while (b > a && s[b - 1] == ' ') --b;
  return std::string(s.substr(a, b - a));
}

// Accepts plain digits only, with no sign and no surrounding blanks. At most nine digits are
// taken, so v cannot overflow even where unsigned long has 32 bits.
std::optional<unsigned long> Number(std::string_view s) {
  if (s.empty() || s.size() > 9) return std::nullopt;
  unsigned long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned long>(c - '0');
  }
  return v;
}

std::string At(int line, const std::string& message) { return "line " + std::to_string(line) + ": " + message; }

// One piece of a text line: a visible character, or control bytes that take no column.
struct Piece {
  // A visible piece holds exactly one byte, so that BuildText can count pieces as columns and test
  // bytes[0] for a blank. A control piece may hold several bytes, which stay together.
  Bytes bytes;
  bool visible = false;
};

// Good for one Run only: the topics, both maps and the longest line build up and are not reset.
class Compiler {
 public:
  bool Run(std::string_view source, Bytes& file, std::string& error);

 private:
  bool Parse(std::string_view source);
  bool BuildText(Topic& t);
  bool LinePieces(const SourceLine& line, std::vector<Piece>& pieces, std::array<bool, 4>& attrs);
  std::optional<std::uint16_t> Target(std::string_view target) const;
  // Returns false so that a caller can record the error and leave in one statement.
  bool Fail(int line, const std::string& message) {
    error_ = At(line, message);
    return false;
  }

  int width_ = 58;
  int kind_ = 1;
  std::vector<Topic> topics_;  // source order
  // Topic number to position in topics_. Run relies on the map's ascending order for the highest
  // number and for the order of names and texts.
  std::map<std::uint16_t, std::size_t> byNumber_;
  // Keys are upper-cased, so names that differ only in the case of ASCII letters count as
  // duplicates and references ignore that case.
  std::map<std::string, std::uint16_t> byName_;
  std::uint16_t longestLine_ = 0;
  std::string error_;
};

bool Compiler::Parse(std::string_view source) {
  int number = 0;
  std::size_t pos = 0;
  while (pos < source.size()) {
    std::size_t end = source.find('\n', pos);
    if (end == std::string_view::npos) end = source.size();
    std::string line(source.substr(pos, end - pos));
    pos = end + 1;
    ++number;
    // The split is at LF, so a CR LF source leaves the CR here. Left in place, it would be refused
    // later as a control character.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == ';') continue;
    // Any line with a dot in the first column is taken as a directive, so a text line cannot begin
    // with one.
    if (!line.empty() && line[0] == '.') {
      const std::size_t sp = line.find(' ');
      const std::string word = line.substr(0, sp);
      const std::string rest = sp == std::string::npos ? "" : Trim(line.substr(sp + 1));
      if (word == ".width" || word == ".kind") {
        if (!topics_.empty()) return Fail(number, word + " must come before the first topic");
        auto v = Number(rest);
        if (word == ".width") {
          if (!v || *v < 20 || *v > 255) return Fail(number, ".width needs a number from 20 to 255");
          width_ = static_cast<int>(*v);
        } else {
          if (!v || *v > 255) return Fail(number, ".kind needs a number from 0 to 255");
          kind_ = static_cast<int>(*v);
        }
        continue;
      }
      if (word == ".topic") {
        const std::size_t sp2 = rest.find(' ');
        auto v = Number(rest.substr(0, sp2));
        const std::string name = sp2 == std::string::npos ? "" : Trim(rest.substr(sp2 + 1));
        if (!v || *v < 1 || *v > 65535) return Fail(number, ".topic needs a topic number from 1 to 65535");
        if (name.empty()) return Fail(number, ".topic needs a name after its number");
        if (name.size() > help::MaxTopicName) return Fail(number, "a topic name has at most 127 characters");
        const auto n = static_cast<std::uint16_t>(*v);
        if (byNumber_.count(n)) return Fail(number, "topic " + std::to_string(n) + " is defined twice");
        if (byName_.count(Upper(name))) return Fail(number, "a topic named \"" + name + "\" is defined twice");
        // The position is taken before push_back, when the size still equals the index the new
        // topic will get.
        byNumber_[n] = topics_.size();
        byName_[Upper(name)] = n;
        topics_.push_back(Topic{n, name, number, {}, {}});
        continue;
      }
      if (word == ".page") {
        if (topics_.empty()) return Fail(number, "text before the first .topic");
        // The page break travels as a line holding only a form feed, which keeps its place among
        // the text lines. BuildText picks it out before LinePieces, which would refuse a control
        // character.
        topics_.back().lines.push_back({number, "\f"});
        continue;
      }
      return Fail(number, "unknown directive " + word);
    }
    if (topics_.empty()) {
      // Blank lines may stand before the first topic, for instance between .width and .topic.
      if (Trim(line).empty()) continue;
      return Fail(number, "text before the first .topic");
    }
    topics_.back().lines.push_back({number, line});
  }
  if (topics_.empty()) return Fail(number, "the source has no topics");
  return true;
}

// Needs the complete maps, so it may be called only after Parse. A target that reads as a number
// is never tried as a name: {12} means topic 12 even if some topic is named "12".
std::optional<std::uint16_t> Compiler::Target(std::string_view target) const {
  const std::string t = Trim(target);
  if (auto v = Number(t)) {
    if (*v == 0 || byNumber_.count(static_cast<std::uint16_t>(*v))) {
      // The lookup above narrows the number to 16 bits, so 65537 would find topic 1. This range
      // check is what turns it down.
      if (*v <= 65535) return static_cast<std::uint16_t>(*v);
    }
    return std::nullopt;
  }
  auto it = byName_.find(Upper(t));
  if (it == byName_.end()) return std::nullopt;
  return it->second;
}

// Appends to pieces and flips attrs, which the caller carries from line to line, so an attribute
// may span several lines of a topic.
bool Compiler::LinePieces(const SourceLine& line, std::vector<Piece>& pieces, std::array<bool, 4>& attrs) {
  const std::string& s = line.text;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(s[i]);
    if (c == '~') {
      if (i + 1 < s.size() && s[i + 1] == '~') {
        pieces.push_back({{'~'}, true});
        ++i;
        continue;
      }
      if (i + 1 < s.size() && s[i + 1] >= '1' && s[i + 1] <= '3') {
        const int a = s[i + 1] - '0';
        attrs[a] = !attrs[a];
        // The same byte switches the attribute on and off. attrs keeps the state only so that
        // BuildText can tell at the end whether one was left on.
        pieces.push_back({{static_cast<std::uint8_t>(a)}, false});
        ++i;
        continue;
      }
      return Fail(line.number, "\"~\" is followed by 1, 2, 3 or another \"~\"");
    }
    if (c == '{') {
      if (i + 1 < s.size() && s[i + 1] == '{') {
        pieces.push_back({{'{'}, true});
        ++i;
        continue;
      }
      // A cross-reference opens and closes on one source line; wrapping may still
      // break its text.
      const std::size_t close = s.find('}', i + 1);
      if (close == std::string::npos) return Fail(line.number, "a cross-reference is not closed on its line");
      const std::string inner = s.substr(i + 1, close - i - 1);
      // The last bar separates text from target, so the text may contain bars itself: {a|b|Name}
      // shows "a|b" and leads to Name. Without a bar the whole inside serves as both.
      const std::size_t bar = inner.rfind('|');
      const std::string visible = bar == std::string::npos ? inner : inner.substr(0, bar);
      const std::string target = bar == std::string::npos ? inner : inner.substr(bar + 1);
      auto t = Target(target);
      if (!t) return Fail(line.number, "cross-reference to an unknown topic \"" + Trim(target) + "\"");
      if (Trim(visible).empty()) return Fail(line.number, "a cross-reference without text");
      // The topic number goes low byte first: topic 300 (hex 012C) gives 2C, 01. The opening bytes
      // form one invisible piece and therefore take no column when the line is wrapped.
      pieces.push_back({{help::TextXref, static_cast<std::uint8_t>(*t & 0xFF), static_cast<std::uint8_t>(*t >> 8),
                         help::TextXrefMark},
                        false});
      for (char v : visible) {
        const auto b = static_cast<std::uint8_t>(v);
        if (b < 32 || b == '~' || b == '{')
          return Fail(line.number, "a cross-reference's text holds only characters, no attributes");
        pieces.push_back({{b}, true});
      }
      pieces.push_back({{help::TextXrefMark}, false});
      i = close;
      continue;
    }
    if (c == '\t') return Fail(line.number, "a tab in the text; use blanks");
    if (c < 32) return Fail(line.number, "a control character in the text");
    pieces.push_back({{c}, true});
  }
  return true;
}

bool Compiler::BuildText(Topic& t) {
  // Empty lines at either end of a topic are not shown.
  auto& lines = t.lines;
  // For a line of blanks find_last_not_of gives npos, and npos + 1 is 0, so the line becomes empty
  // and counts as such below.
  for (auto& l : lines)
    if (l.text != "\f") l.text = l.text.substr(0, l.text.find_last_not_of(' ') + 1);
  while (!lines.empty() && lines.back().text.empty()) lines.pop_back();
  // Trailing lines went first, so in a topic without text first equals the size, and only the end
  // byte is written.
  std::size_t first = 0;
  while (first < lines.size() && lines[first].text.empty()) ++first;

  std::array<bool, 4> attrs{};
  Bytes& out = t.text;
  for (std::size_t li = first; li < lines.size(); ++li) {
    const SourceLine& line = lines[li];
    if (line.text == "\f") {
      out.push_back(help::TextPageBreak);
      continue;
    }
    std::vector<Piece> pieces;
    if (!LinePieces(line, pieces, attrs)) return false;
    // Wrap at the last blank that keeps the line within the width.
    std::size_t lineStart = out.size();
    int col = 0;
    std::optional<std::size_t> lastBlank;  // position in out
    int colAfterBlank = 0;
    for (const Piece& p : pieces) {
      if (p.visible && col + 1 > width_) {
        if (!lastBlank) return Fail(line.number, "a word longer than the text width (" + std::to_string(width_) + ")");
        // The blank is overwritten by the line end, so nothing in out moves. With width 20 and the
        // last blank in column 15 (from 0), the line closes at 15 columns, colAfterBlank is 16 and
        // col drops from 20 to 4, the characters already carried over. One break is enough, as col
        // falls by at least 1.
        longestLine_ = std::max<std::uint16_t>(longestLine_, static_cast<std::uint16_t>(colAfterBlank - 1));
        out[*lastBlank] = help::TextLineEnd;
        col -= colAfterBlank;
        lineStart = *lastBlank + 1;
        lastBlank.reset();
      }
      // A blank that is the very first byte of an output line is no place to break, since that
      // would leave an empty line before it.
      if (p.visible && p.bytes[0] == ' ' && out.size() > lineStart) {
        lastBlank = out.size();
        colAfterBlank = col + 1;
      }
      out.insert(out.end(), p.bytes.begin(), p.bytes.end());
      if (p.visible) ++col;
    }
    longestLine_ = std::max<std::uint16_t>(longestLine_, static_cast<std::uint16_t>(col));
    out.push_back(help::TextLineEnd);
  }
  // The check is made per topic because attrs starts afresh with each one.
  for (int a = 1; a <= 3; ++a)
    if (attrs[a]) return Fail(t.line, "topic \"" + t.name + "\" leaves attribute ~" + std::to_string(a) + " on");
  out.push_back(help::TextEnd);
  return true;
}

bool Compiler::Run(std::string_view source, Bytes& file, std::string& error) {
  if (!Parse(source)) {
    error = error_;
    return false;
  }
  // Both the table and the longest line depend on every topic, so the texts are built completely
  // before anything is compressed.
  std::vector<Bytes> texts;
  for (Topic& t : topics_) {
    if (!BuildText(t)) {
      error = error_;
      return false;
    }
    texts.push_back(t.text);
  }

  help::HelpFileHeader h;
  std::copy(std::begin(help::HelpSignature), std::end(help::HelpSignature), h.Signature);
  ChooseNibbleTable(texts, h.NibbleTable);
  // The highest topic number, not the number of topics: with topics 1 and 5 the tables get five
  // entries, and those for 2 to 4 keep their "no topic" values. IndexCount holds the real count,
  // here 2.
  const std::uint16_t n = byNumber_.rbegin()->first;
  h.TopicCount = n;
  h.IndexCount = static_cast<std::uint16_t>(topics_.size());
  h.TextWidth = static_cast<std::uint8_t>(width_);
  h.WindowKind = static_cast<std::uint8_t>(kind_);
  h.LongestLine = longestLine_;

  // Names, in topic-number order.
  Bytes names;
  std::vector<std::uint16_t> nameOffset(n, help::NoTopicName);
  for (const auto& [number, index] : byNumber_) {
    const Topic& t = topics_[index];
    // Written as a subtraction of the length byte and the name, this keeps the block at 65534
    // bytes or less, so offsets and block size fit 16 bits.
    if (names.size() > 0xFFFE - 1 - t.name.size()) {
      error = "the topic names take more than 65534 bytes";
      return false;
    }
    nameOffset[number - 1] = static_cast<std::uint16_t>(names.size());
    names.push_back(help::StoredNameLength(t.name.size(), true));
    // Name bytes are stored complemented: "A" (hex 41) is written as BE.
    for (char c : t.name) names.push_back(static_cast<std::uint8_t>(~static_cast<std::uint8_t>(c)));
    h.LongestIndexName = std::max<std::uint8_t>(h.LongestIndexName, static_cast<std::uint8_t>(t.name.size()));
  }
  h.NameBlockSize = static_cast<std::uint16_t>(names.size());

  std::vector<Bytes> compressed(topics_.size());
  std::size_t bufferSize = 1;
  for (std::size_t i = 0; i < topics_.size(); ++i) {
    compressed[i] = CompressText(topics_[i].text, h.NibbleTable);
    // One buffer size covers the whole file, so the topic with the greatest need decides it.
    bufferSize = std::max(bufferSize, InPlaceBufferSize(compressed[i]));
    if (compressed[i].size() > 0xFFFF || bufferSize > 0xFFFF) {
      error = At(topics_[i].line, "topic \"" + topics_[i].name + "\" is too long for the text buffer");
      return false;
    }
  }
  h.TextBufferSize = static_cast<std::uint16_t>(bufferSize);

  // The section places are worked out from h, so its counts and name block size must be set before
  // this point. Topic texts follow directly after the records.
  const std::uint32_t records = help::HelpSectionPlace(h, 4).Offset;
  std::uint32_t textAt = records + static_cast<std::uint32_t>(help::TopicRecordSize) * n;
  file.assign(textAt, 0);
  help::EncodeHelpHeader(h, file.data());
  for (std::uint16_t i = 0; i < n; ++i) platform::PutU16(file.data() + help::HelpHeaderSize + 2 * i, nameOffset[i]);
  std::copy(names.begin(), names.end(), file.begin() + help::HelpSectionPlace(h, 2).Offset);
  const std::uint32_t index = help::HelpSectionPlace(h, 3).Offset;
  // The index keeps source order, unlike names, records and texts, which go by topic number.
  for (std::size_t i = 0; i < topics_.size(); ++i) platform::PutU16(file.data() + index + 2 * i, topics_[i].number);
  // Each record is first marked as having no text; the loop after this one fills in the topics
  // that exist.
  for (std::uint16_t i = 0; i < n; ++i) {
    platform::PutU32(file.data() + records + help::TopicRecordSize * i, help::NoTopicText);
    platform::PutU16(file.data() + records + help::TopicRecordSize * i + 4, 0);
  }
  for (const auto& [number, idx] : byNumber_) {
    // The pointer is taken anew for each topic and used before the insert, which may move the
    // file's storage. textAt equals file.size() at this point in each turn.
    std::uint8_t* rec = file.data() + records + help::TopicRecordSize * (number - 1);
    platform::PutU32(rec, textAt);
    platform::PutU16(rec + 4, static_cast<std::uint16_t>(compressed[idx].size()));
    file.insert(file.end(), compressed[idx].begin(), compressed[idx].end());
    textAt += static_cast<std::uint32_t>(compressed[idx].size());
  }
  return true;
}

}  // namespace

void ChooseNibbleTable(const std::vector<Bytes>& texts, std::uint8_t table[16]) {
  std::array<std::size_t, 256> count{};
  for (const Bytes& t : texts)
    for (std::uint8_t b : t) ++count[b];
  std::array<int, 256> order{};
  for (int i = 0; i < 256; ++i) order[i] = i;
  // The stable sort leaves equally frequent bytes in ascending order, so the same source gives the
  // same table. With fewer than 15 different bytes, the lowest unused values fill the rest.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return count[a] > count[b]; });
  for (int i = 0; i < 15; ++i) table[i] = static_cast<std::uint8_t>(order[i]);
  table[15] = 0;
}

Bytes CompressText(const Bytes& text, const std::uint8_t table[16]) {
  std::vector<std::uint8_t> nibbles;
  for (std::uint8_t b : text) {
    // The search stops before entry 15, so a 0 byte does not match the unused entry there.
    const std::uint8_t* hit = std::find(table, table + 15, b);
    if (hit != table + 15) {
      nibbles.push_back(static_cast<std::uint8_t>(hit - table));
    } else {
      nibbles.push_back(help::NibbleEscape);
      // With a blank at table entry 2, a blank followed by an unlisted hex 41 gives the nibbles 2,
      // escape, 1, 4: two bytes, the second being hex 41.
      nibbles.push_back(b & 0x0F);
      nibbles.push_back(b >> 4);
    }
  }
  if (nibbles.size() % 2) nibbles.push_back(0);
  Bytes out(nibbles.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::uint8_t>(nibbles[2 * i] | (nibbles[2 * i + 1] << 4));
  return out;
}

// Expects what CompressText makes, where an escape is followed by its two nibbles; a cut-off
// escape would read past the end.
std::size_t InPlaceBufferSize(const Bytes& compressed) {
  // Decode as the reader does, noting for each output byte k how many input bytes the
  // reader has taken in: writing byte k must stay below the first byte not taken in.
  const std::size_t length = compressed.size();
  std::size_t need = length, pos = 0, k = 0;
  bool half = false;
  auto next = [&]() -> std::uint8_t {
    std::uint8_t v;
    if (!half) {
      v = compressed[pos] & 0x0F;
      half = true;
    } else {
      v = compressed[pos] >> 4;
      half = false;
      ++pos;
    }
    return v;
  };
  while (pos < length) {
    if (next() == help::NibbleEscape) {
      next();
      next();
    }
    // A byte whose low half has been read counts as taken in, because v already holds what was
    // needed or the rest is still to come from it.
    const std::size_t taken = pos + (half ? 1 : 0);
    // The compressed bytes lie at the end of the buffer. Two bytes holding four table nibbles need
    // 2, 3, 3 and 4 in turn, so the result is 4. A filler nibble is counted as one more output
    // byte.
    need = std::max(need, length + k + 1 - taken);
    need = std::max(need, k + 1);
    ++k;
  }
  return need;
}

bool CompileHelp(std::string_view source, Bytes& file, std::string& error) {
  Compiler c;
  return c.Run(source, file, error);
}

}  // namespace helpc
