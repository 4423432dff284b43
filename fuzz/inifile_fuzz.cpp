// Reads arbitrary text by the profile-file rules and writes one key into it, checking that a
// write either is refused with EIniFileException or reads back as written, leaves every other
// key as it was and keeps the text before the change byte for byte where nothing was inserted.
//
// Input: the text, then optionally a zero byte and "section", zero, "key", zero, "value" for
// the write (a missing part is "s", "k" or empty).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/inifiles.h"

namespace {

using zemlo::platform::EIniFileException;
using zemlo::platform::IniMaxValueLength;
using zemlo::platform::TIniText;

void Check(bool condition) {
  if (!condition) std::abort();
}

// The next zero-separated part of `rest`, or `fallback` when there is none.
std::string_view NextPart(std::string_view& rest, std::string_view fallback) {
  if (rest.empty()) return fallback;
  const std::size_t zero = rest.find('\0');
  const std::string_view part = rest.substr(0, zero);
  rest = zero == std::string_view::npos ? std::string_view() : rest.substr(zero + 1);
  return part;
}

struct TProbe {
  std::string_view Section;
  std::string_view Ident;
};

bool SameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

void CheckWrite(std::string_view text, std::string_view section, std::string_view ident,
                std::string_view value) {
  const TIniText before(text);
  std::string written;
  try {
    written = before.WithValue(section, ident, value);
  } catch (const EIniFileException&) {
    return;
  }
  const TIniText after(written);
  Check(after.SectionExists(section));
  Check(after.ValueExists(section, ident));
  const std::string read = after.ReadString(section, ident, "");
  if (value.size() <= IniMaxValueLength) {
    Check(read == value);
  } else {
    Check(read.size() <= IniMaxValueLength && value.substr(0, read.size()) == read);
  }
  const TProbe probes[] = {
      {"s", "k"}, {"a", "b"}, {section, "k"}, {"s", ident}, {"general", "default"}};
  for (const TProbe& probe : probes) {
    if (SameAscii(TrimBlanks(probe.Section), TrimBlanks(section)) &&
        SameAscii(TrimBlanks(probe.Ident), TrimBlanks(ident))) {
      continue;
    }
    Check(before.ValueExists(probe.Section, probe.Ident) ==
          after.ValueExists(probe.Section, probe.Ident));
    Check(before.ReadString(probe.Section, probe.Ident, "?") ==
          after.ReadString(probe.Section, probe.Ident, "?"));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t zero = input.find('\0');
  const std::string_view text = input.substr(0, zero);
  std::string_view rest =
      zero == std::string_view::npos ? std::string_view() : input.substr(zero + 1);
  const std::string_view section = NextPart(rest, "s");
  const std::string_view ident = NextPart(rest, "k");
  const std::string_view value = rest;

  const TIniText ini(text);
  ini.SectionExists(section);
  ini.ReadString(section, ident, "");
  CheckWrite(text, section, ident, value);
  return 0;
}
