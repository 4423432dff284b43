// A small tagged value: empty, null, integer (also an address), byte or string.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace zemlo::platform {

struct TNull {
  bool operator==(const TNull&) const = default;
};

class TVariant {
 public:
  TVariant() = default;
  TVariant(TNull) : FValue(TNull{}) {}
  TVariant(std::int64_t value) : FValue(value) {}
  TVariant(int value) : FValue(std::int64_t{value}) {}
  TVariant(std::uint8_t value) : FValue(value) {}
  TVariant(std::string value) : FValue(std::move(value)) {}
  TVariant(const char* value) : FValue(std::string(value)) {}
  // Carries an address as an integer, as signal parameters that point to a variable do.
  static TVariant FromPointer(const void* address) {
    return TVariant(static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(address)));
  }

  bool IsEmpty() const noexcept { return FValue.index() == 0; }
  bool IsNull() const noexcept { return std::holds_alternative<TNull>(FValue); }
  bool IsInteger() const noexcept { return std::holds_alternative<std::int64_t>(FValue); }
  bool IsByte() const noexcept { return std::holds_alternative<std::uint8_t>(FValue); }
  bool IsString() const noexcept { return std::holds_alternative<std::string>(FValue); }

  // Integer value of an integer or byte; 0 for other kinds.
  std::int64_t AsInteger() const noexcept;
  // Text of the value: integers in decimal, empty and null as "".
  std::string AsString() const;
  // The address an integer carries.
  template <class T>
  T* AsPointer() const noexcept {
    return reinterpret_cast<T*>(static_cast<std::intptr_t>(AsInteger()));
  }

  bool operator==(const TVariant&) const = default;

 private:
  std::variant<std::monostate, TNull, std::int64_t, std::uint8_t, std::string> FValue;
};

}  // namespace zemlo::platform

namespace zemlo {
using platform::TVariant;
}  // namespace zemlo
