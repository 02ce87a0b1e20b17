// The variables edit fields are bound to: each kind shows its value as
// text and takes the edited text back, checked against its range.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kit {

// The kit's message for a value outside its field's range.
inline constexpr const char* RangeMessage = "Value not in valid range";
inline constexpr const char* BadNumberMessage = "Invalid number";

enum class StoreResult : uint8_t { Stored, BadNumber, OutOfRange };

class FieldValue {
 public:
  virtual ~FieldValue() = default;
  // The bound variable as the field shows it.
  virtual std::string Load() const = 0;
  // Checks text and, when it passes, stores it in the bound variable.
  virtual StoreResult Store(std::string_view text) = 0;
  // Checks text without storing it.
  virtual StoreResult Check(std::string_view text) const = 0;
  // Numbers take a sign and are trimmed; text is kept as typed.
  virtual bool IsNumber() const { return false; }
  virtual bool IsSigned() const { return false; }
  // Places after the point a number keeps.
  virtual int Decimals() const { return 0; }
};

// A text of at most maxLength characters.
class TextValue : public FieldValue {
 public:
  TextValue(std::string& target, size_t maxLength) : target_(target), max_(maxLength) {}
  std::string Load() const override;
  StoreResult Store(std::string_view text) override;
  StoreResult Check(std::string_view) const override { return StoreResult::Stored; }

 private:
  std::string& target_;
  size_t max_;
};

// One character, within lo..hi.
class CharValue : public FieldValue {
 public:
  CharValue(char& target, uint8_t lo = 0, uint8_t hi = 255) : target_(target), lo_(lo), hi_(hi) {}
  std::string Load() const override;
  StoreResult Store(std::string_view text) override;
  StoreResult Check(std::string_view text) const override;

 private:
  char& target_;
  uint8_t lo_, hi_;
};

// Whole numbers within lo..hi, stored in a variable of type T.
template <typename T>
class IntegerValue : public FieldValue {
 public:
  IntegerValue(T& target, int64_t lo, int64_t hi) : target_(target), lo_(lo), hi_(hi) {}
  std::string Load() const override { return std::to_string(static_cast<int64_t>(target_)); }
  StoreResult Store(std::string_view text) override {
    int64_t v = 0;
    const StoreResult r = Parse(text, v);
    if (r == StoreResult::Stored) target_ = static_cast<T>(v);
    return r;
  }
  StoreResult Check(std::string_view text) const override {
    int64_t v = 0;
    return Parse(text, v);
  }
  bool IsNumber() const override { return true; }
  bool IsSigned() const override { return lo_ < 0; }

 private:
  StoreResult Parse(std::string_view text, int64_t& v) const;
  T& target_;
  int64_t lo_, hi_;
};

using ByteValue = IntegerValue<uint8_t>;
using WordValue = IntegerValue<uint16_t>;
using LongValue = IntegerValue<int32_t>;

// Parses a whole number (blanks around it allowed, empty = 0).
StoreResult ParseInteger(std::string_view text, int64_t lo, int64_t hi, int64_t& value);

template <typename T>
StoreResult IntegerValue<T>::Parse(std::string_view text, int64_t& v) const {
  return ParseInteger(text, lo_, hi_, v);
}

// A real number within lo..hi, shown with a number of decimals. The
// variable is reached through get/set, so a caller can keep it in any
// format (the 6-byte reals of records among them).
class RealValue : public FieldValue {
 public:
  RealValue(std::function<double()> get, std::function<void(double)> set, double lo, double hi, int decimals)
      : get_(std::move(get)), set_(std::move(set)), lo_(lo), hi_(hi), decimals_(decimals) {}
  RealValue(double& target, double lo, double hi, int decimals);
  std::string Load() const override;
  StoreResult Store(std::string_view text) override;
  StoreResult Check(std::string_view text) const override;
  bool IsNumber() const override { return true; }
  bool IsSigned() const override { return lo_ < 0; }
  int Decimals() const override { return decimals_; }

 private:
  StoreResult Parse(std::string_view text, double& v) const;
  std::function<double()> get_;
  std::function<void(double)> set_;
  double lo_, hi_;
  int decimals_;
};

}  // namespace kit
