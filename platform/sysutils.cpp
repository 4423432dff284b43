// The exception family, the format settings and the text helpers every system shares.
#include "platform/sysutils.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <typeinfo>
#include <utility>

namespace zemlo::platform {

namespace {

std::string OSErrorMessage(int errorCode) {
  if (errorCode == 0) return "A call to an OS function failed";
  return "System Error.  Code: " + std::to_string(errorCode) + ".\r\n" + SysErrorMessage(errorCode);
}

TFormatSettings& ProcessFormatSettings() {
  // Read from the locale on the first call, an initialisation C++ makes thread-safe. Later changes
  // through the returned reference have no lock.
  static TFormatSettings settings = UserFormatSettings();
  return settings;
}

}  // namespace

EOSError::EOSError(int errorCode) : Exception(OSErrorMessage(errorCode)), FErrorCode(errorCode) {}

std::string DemangledName(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle returns a malloc'ed buffer, hence std::free as the deleter. When demangling
  // fails, the raw type name is returned instead.
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

std::string ExceptionClassName(const std::exception& error) {
  // TObject and std::exception are unrelated bases of Exception, so this is a cross-cast, which
  // only dynamic_cast can do. It yields null for exceptions from outside the TObject family, such
  // as std::bad_alloc.
  if (const auto* object = dynamic_cast<const TObject*>(&error)) return object->ClassName();
  return DemangledName(typeid(error));
}

const TFormatSettings& FormatSettings() { return ProcessFormatSettings(); }

// Assigns into the same object, so references from FormatSettings() stay valid but see the new
// values. A format set by SetShortDateFormat is overwritten.
void ReloadFormatSettings() { ProcessFormatSettings() = UserFormatSettings(); }

void SetShortDateFormat(std::string format) {
  ProcessFormatSettings().ShortDateFormat = std::move(format);
}

std::string DateTimePatternFromStrftime(std::string_view pattern) {
  // A directive's counterpart; the composite ones (%D, %F, %T, %R, %r) spelled out.
  static constexpr std::pair<char, const char*> Conversions[] = {
      {'d', "dd"},         {'e', "d"},
      {'m', "MM"},         {'y', "yy"},
      {'Y', "yyyy"},       {'b', "MMM"},
      {'h', "MMM"},        {'B', "MMMM"},
      {'a', "ddd"},        {'A', "dddd"},
      {'H', "hh"},         {'k', "h"},
      {'I', "hh"},         {'l', "h"},
      {'M', "nn"},         {'S', "ss"},
      {'p', "AMPM"},       {'P', "AMPM"},
      {'%', "%"},          {'n', " "},
      {'t', " "},          {'D', "MM/dd/yy"},
      {'F', "yyyy-MM-dd"}, {'T', "hh:nn:ss"},
      {'R', "hh:nn"},      {'r', "hh:nn:ss AMPM"}};
  std::string result;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // Ordinary characters are copied as they are, and so is a "%" at the very end, which has no
    // directive after it to read. "%d.%m.%Y" thus keeps its dots and becomes "dd.MM.yyyy".
    if (pattern[i] != '%' || i + 1 == pattern.size()) {
      result += pattern[i];
      continue;
    }
    char directive = pattern[++i];
    // Modifiers (%Ey, %Od) and glibc's flags (%-d) name the same field.
    while ((directive == 'E' || directive == 'O' || directive == '-' || directive == '_' ||
            directive == '0' || directive == '^' || directive == '#') &&
           i + 1 < pattern.size()) {
      // Skips any number of prefixes, so "%-d" gives "dd" just as "%d" does: the flag's effect on
      // padding is not carried over. The bound in the condition keeps this read inside the
      // pattern.
      directive = pattern[++i];
    }
    const auto* found = std::find_if(std::begin(Conversions), std::end(Conversions),
                                     [directive](const auto& c) { return c.first == directive; });
    if (found != std::end(Conversions)) result += found->second;
  }
  return result;
}

bool IsControlCharacter(char c) noexcept {
  // Where char is signed, bytes of UTF-8 letters are negative: 0xC3 is -61 and would pass as below
  // 0x20 without the cast.
  return static_cast<unsigned char>(c) < 0x20 || c == '\x7f';
}

bool HasControlCharacter(std::string_view text) noexcept {
  return std::any_of(text.begin(), text.end(), IsControlCharacter);
}

}  // namespace zemlo::platform
