// The trust policy's text over arbitrary bytes: either a clear refusal naming a line, or a
// policy whose every entry has the shape the text demands.
//
// Input: the policy file's text.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/packagesignature.h"

namespace {

bool HasShapeOfThumbprint(std::string_view text) {
  int digits = 0;
  for (const char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c))) {
      ++digits;
    } else if (c != ':') {
      return false;
    }
  }
  return digits == 64;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const zemlo::platform::TTrustPolicy policy = zemlo::platform::ParseTrustPolicy(text);
    for (const std::string& signer : policy.Trust.TrustedSigners) {
      if (!HasShapeOfThumbprint(signer)) std::abort();
    }
    for (const std::string& product : policy.RemovableProducts) {
      if (product.size() != 38 || product.front() != '{' || product.back() != '}') std::abort();
    }
  } catch (const zemlo::platform::EPolicyError& error) {
    if (!error.Message().starts_with("policy line ")) std::abort();
  }
  return 0;
}
