/*
 * Turns edited text into bound variables and back. The number kinds parse into a local first and
 * write the variable only when both syntax and range pass, so a refused edit leaves it as it was;
 * text is cut to its length instead of being refused. Check and Store share one parse, so they
 * agree on any given text.
 */
#include "kit/fieldvalue.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/core/realtext.h"

namespace kit {
namespace {

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

std::string TextValue::Load() const { return target_.size() > max_ ? target_.substr(0, max_) : target_; }

StoreResult TextValue::Store(std::string_view text) {
  target_.assign(text.substr(0, max_));
  return StoreResult::Stored;
}

std::string CharValue::Load() const { return std::string(1, target_); }

StoreResult CharValue::Check(std::string_view text) const {
  // Only the first character counts, and an empty text stands for a blank. The unsigned cast keeps
  // bytes from 128 up in order where char is signed.
  const uint8_t c = text.empty() ? ' ' : static_cast<uint8_t>(text[0]);
  return (c < lo_ || c > hi_) ? StoreResult::OutOfRange : StoreResult::Stored;
}

StoreResult CharValue::Store(std::string_view text) {
  const StoreResult r = Check(text);
  if (r == StoreResult::Stored) target_ = text.empty() ? ' ' : text[0];
  return r;
}

StoreResult ParseInteger(std::string_view text, int64_t lo, int64_t hi, int64_t& value) {
  text = TrimSpaces(text);
  value = 0;
  // Empty means 0, which must still lie in the range: with 1 to 9 an empty field is OutOfRange.
  if (text.empty()) return (0 < lo || 0 > hi) ? StoreResult::OutOfRange : StoreResult::Stored;
  bool negative = false;
  size_t i = 0;
  if (text[0] == '-' || text[0] == '+') {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return StoreResult::BadNumber;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return StoreResult::BadNumber;
    v = v * 10 + (c - '0');
    // Stopping here keeps the next v * 10 well inside int64_t however many digits follow.
    if (v > 0xFFFFFFFFLL) return StoreResult::OutOfRange;  // far past any field's range
  }
  if (negative) v = -v;
  if (v < lo || v > hi) return StoreResult::OutOfRange;
  value = v;
  return StoreResult::Stored;
}

// The lambdas hold a reference, so target must outlive this object.
RealValue::RealValue(double& target, double lo, double hi, int decimals)
    : RealValue([&target] { return target; }, [&target](double v) { target = v; }, lo, hi, decimals) {}

namespace {

// A real with decimals places after the point, as the field shows it.
std::string FieldRealText(double value, int decimals) {
  return platform::FormatReal(value, 0, decimals > 20 ? 20 : decimals);
}

}  // namespace

std::string RealValue::Load() const { return FieldRealText(get_(), decimals_); }

StoreResult RealValue::Parse(std::string_view text, double& v) const {
  text = TrimSpaces(text);
  v = 0;
  if (!text.empty()) {
    const std::string s(text);
    for (char c : s) {
      // Keeps out forms strtod would accept, such as "inf", "nan" and "0x10".
      const bool ok = (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'E' || c == 'e';
      if (!ok) return StoreResult::BadNumber;
    }
    char* end = nullptr;
    // strtod sets errno but never clears it, so an old ERANGE would refuse a good number.
    errno = 0;
    v = std::strtod(s.c_str(), &end);
    // "1-2" passes the character test, but strtod stops after the 1.
    if (end != s.c_str() + s.size()) return StoreResult::BadNumber;
    if (errno == ERANGE || !std::isfinite(v)) return StoreResult::OutOfRange;
  }
  if (v < lo_ || v > hi_) return StoreResult::OutOfRange;
  return StoreResult::Stored;
}

StoreResult RealValue::Check(std::string_view text) const {
  double v = 0;
  return Parse(text, v);
}

StoreResult RealValue::Store(std::string_view text) {
  double v = 0;
  const StoreResult r = Parse(text, v);
  if (r == StoreResult::Stored) set_(v);
  return r;
}

}  // namespace kit
