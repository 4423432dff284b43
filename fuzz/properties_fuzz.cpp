// Reads arbitrary text as a "package.properties" file and as a client's argument string,
// checking that the fields come out trimmed with the version code of their version, and that
// masking the token keeps the argument string's length and changes characters only to '*'.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "launcher/advclients.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool IsTrimmed(std::string_view text) {
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  return text.empty() || (!blank(text.front()) && !blank(text.back()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const zemlo::TAdvClientInfoRec info = zemlo::ReadPackageProperties(text);
  for (const std::string* field : {&info.Name, &info.Version, &info.Description, &info.ProductId}) {
    Check(IsTrimmed(*field));
    Check(field->size() <= text.size());
  }
  Check(info.VersionCode == zemlo::VersionCodeOf(info.Version));
  zemlo::VersionCodeOf(text);

  const std::string masked = zemlo::MaskAuthToken(text);
  Check(masked.size() == text.size());
  for (std::size_t i = 0; i < text.size(); ++i) Check(masked[i] == text[i] || masked[i] == '*');
  return 0;
}
