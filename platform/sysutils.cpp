#include "platform/sysutils.h"

#include <cxxabi.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>
#include <algorithm>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace zemlo::platform {

namespace {

// The user's locale as the environment (LANG, LC_*) names it; the C locale when the names
// are unknown to this machine.
locale_t UserLocale() {
  static const locale_t locale = [] {
    locale_t user = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
    return user != static_cast<locale_t>(0) ? user
                                            : newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  }();
  return locale;
}

std::string OSErrorMessage(int errorCode) {
  if (errorCode == 0) return "A call to an OS function failed";
  return "System Error.  Code: " + std::to_string(errorCode) + ".\r\n" + SysErrorMessage(errorCode);
}

TFormatSettings ReadFormatSettings() {
  TFormatSettings settings;
  const locale_t locale = UserLocale();
  if (const char* radix = nl_langinfo_l(RADIXCHAR, locale); radix && radix[0] && !radix[1]) {
    settings.DecimalSeparator = radix[0];
  }
  // The C locale names no thousands separator or currency; keep the neutral defaults then.
  if (const char* sep = nl_langinfo_l(THOUSEP, locale); sep && sep[0] && !sep[1]) {
    settings.ThousandSeparator = sep[0];
  }
  if (const char* currency = nl_langinfo_l(CRNCYSTR, locale);
      currency && (currency[0] == '-' || currency[0] == '+') && currency[1]) {
    settings.CurrencyString = currency + 1;
    settings.CurrencyFormat = currency[0] == '-' ? 0 : 3;
  }
  return settings;
}

}  // namespace

EOSError::EOSError(int errorCode) : Exception(OSErrorMessage(errorCode)), FErrorCode(errorCode) {}

std::string DemangledName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

std::string ExceptionClassName(const std::exception& error) {
  if (const auto* object = dynamic_cast<const TObject*>(&error)) return object->ClassName();
  return DemangledName(typeid(error));
}

std::string SysErrorMessage(int errorCode) {
  char buffer[256];
  // The GNU strerror_r returns its text, in the buffer or in static storage.
  return strerror_r(errorCode, buffer, sizeof buffer);
}

int GetLastOSError() noexcept { return errno; }

std::optional<std::string> GetEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void SetEnv(const std::string& name, const std::string& value) {
  if (setenv(name.c_str(), value.c_str(), 1) != 0) throw EOSError(errno);
}

void UnsetEnv(const std::string& name) {
  if (unsetenv(name.c_str()) != 0) throw EOSError(errno);
}

void IgnoreWriteFailureSignals() noexcept {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

std::string GetExecutablePath() {
  std::string path(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length < 0) throw EOSError(errno);
  path.resize(static_cast<std::size_t>(length));
  return path;
}

const TFormatSettings& FormatSettings() {
  static const TFormatSettings settings = ReadFormatSettings();
  return settings;
}

int AnsiCompareStr(std::string_view a, std::string_view b) {
  // strcoll needs terminated texts; small ones stay on the stack through SSO.
  const std::string left(a), right(b);
  return strcoll_l(left.c_str(), right.c_str(), UserLocale());
}

bool IsControlCharacter(char c) noexcept {
  return static_cast<unsigned char>(c) < 0x20 || c == '\x7f';
}

bool HasControlCharacter(std::string_view text) noexcept {
  return std::any_of(text.begin(), text.end(), IsControlCharacter);
}

}  // namespace zemlo::platform
