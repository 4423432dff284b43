#include "platform/variant.h"

namespace zemlo::platform {

std::int64_t TVariant::AsInteger() const noexcept {
  if (const auto* i = std::get_if<std::int64_t>(&FValue)) return *i;
  if (const auto* b = std::get_if<std::uint8_t>(&FValue)) return *b;
  return 0;
}

std::string TVariant::AsString() const {
  if (const auto* s = std::get_if<std::string>(&FValue)) return *s;
  if (IsInteger() || IsByte()) return std::to_string(AsInteger());
  return {};
}

}  // namespace zemlo::platform
