// A small tagged value: empty, null, integer (also an address), byte or string.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace zemlo::platform {

struct TNull {
  bool operator==(const TNull&) const = default;
};

// Strings are immutable and shared between copies, so copying a value (a signal record is
// copied into the CurrentSignal of every dispatcher it passes) never allocates or copies text.
class TVariant {
 public:
  TVariant() = default;
  TVariant(TNull) noexcept : FKind(TKind::Null) {}
  TVariant(std::int64_t value) noexcept : FKind(TKind::Integer), FInteger(value) {}
  TVariant(int value) noexcept : TVariant(std::int64_t{value}) {}
  TVariant(std::uint8_t value) noexcept : FKind(TKind::Byte), FInteger(value) {}
  TVariant(std::string value) : TVariant(std::make_shared<const std::string>(std::move(value))) {}
  TVariant(const char* value) : TVariant(std::string(value)) {}
  // Shares `text` without copying it; a null pointer is the empty string. The holder of a
  // non-const pointer to the same string must not change it while a variant shares it.
  explicit TVariant(std::shared_ptr<const std::string> text) noexcept
      : FKind(TKind::String), FText(std::move(text)) {}
  // Carries an address as an integer, as signal parameters that point to a variable do.
  static TVariant FromPointer(const void* address) {
    return TVariant(static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(address)));
  }

  bool IsEmpty() const noexcept { return FKind == TKind::Empty; }
  bool IsNull() const noexcept { return FKind == TKind::Null; }
  bool IsInteger() const noexcept { return FKind == TKind::Integer; }
  bool IsByte() const noexcept { return FKind == TKind::Byte; }
  bool IsString() const noexcept { return FKind == TKind::String; }

  // Integer value of an integer or byte; 0 for other kinds.
  std::int64_t AsInteger() const noexcept { return IsInteger() || IsByte() ? FInteger : 0; }
  // Text of the value: integers in decimal, empty and null as "".
  std::string AsString() const;
  // The text of a string without a copy, valid while this variant holds it; "" for every
  // other kind (numbers are not converted: use AsString).
  const std::string& AsStringRef() const noexcept;
  // The address an integer carries.
  template <class T>
  T* AsPointer() const noexcept {
    return reinterpret_cast<T*>(static_cast<std::intptr_t>(AsInteger()));
  }

  // Same kind and value; strings compare by their text.
  friend bool operator==(const TVariant& a, const TVariant& b) noexcept;

 private:
  enum class TKind : std::uint8_t { Empty, Null, Integer, Byte, String };

  TKind FKind = TKind::Empty;
  std::int64_t FInteger = 0;                 // integers and bytes
  std::shared_ptr<const std::string> FText;  // strings
};

}  // namespace zemlo::platform

namespace zemlo {
using platform::TVariant;
}  // namespace zemlo
