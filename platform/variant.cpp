/*
 * Converts tagged values to text and compares them, both reaching strings through one accessor
 * that tolerates a null pointer.
 */
#include "platform/variant.h"

namespace zemlo::platform {

std::string TVariant::AsString() const {
  if (IsString()) return AsStringRef();
  if (IsInteger() || IsByte()) return std::to_string(FInteger);
  return {};
}

const std::string& TVariant::AsStringRef() const noexcept {
  // Static because the returned reference must outlive the call.
  static const std::string empty;
  return IsString() && FText != nullptr ? *FText : empty;
}

bool operator==(const TVariant& a, const TVariant& b) noexcept {
  if (a.FKind != b.FKind) return false;
  if (a.IsString()) return a.AsStringRef() == b.AsStringRef();
  // Empty and null leave the integer at 0, so two of either kind compare equal.
  return a.FInteger == b.FInteger;
}

}  // namespace zemlo::platform
