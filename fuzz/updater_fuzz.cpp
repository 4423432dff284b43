// The updater's outside inputs besides its JSON-RPC requests: the installer logs that msiexec
// writes (UTF-16 or 8-bit text whose lines are copied into the job log) and the program's switches.
// The first byte picks the input; the rest is its data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/services.h"
#include "updater/svcutils.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// Well-formed UTF-8 in the shortest form, without surrogates.
bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if ((lead >= 0x80 && lead < 0xC2) || lead > 0xF4 || i + length > text.size()) return false;
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

void CheckInstallerLog(std::string_view bytes) {
  std::size_t total = 0;
  for (const std::string& line : zemlo::DecodeUnicodeText(bytes)) {
    Check(line.find_first_of("\r\n") == std::string::npos);
    Check(IsUtf8(line));
    total += line.size();
  }
  // A UTF-16 unit becomes at most three bytes (a pair of them four), and so does a byte of
  // 8-bit text (U+FFFD when it is no character).
  Check(total <= bytes.size() * 3);
}

void CheckSwitches(std::string_view bytes) {
  std::vector<std::string> arguments;
  for (std::size_t start = 0; start <= bytes.size();) {
    const std::size_t end = std::min(bytes.find('\0', start), bytes.size());
    arguments.emplace_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  const zemlo::platform::TServiceCommand command = zemlo::platform::ParseServiceCommand(arguments);
  Check(command.Action == zemlo::platform::TServiceCommand::Run ||
        command.Action == zemlo::platform::TServiceCommand::Install ||
        command.Action == zemlo::platform::TServiceCommand::Uninstall);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    CheckInstallerLog(bytes);
  } else {
    CheckSwitches(bytes);
  }
  return 0;
}
