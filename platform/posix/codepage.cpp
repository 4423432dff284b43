#include "platform/codepage.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>

namespace zemlo::platform {

namespace {

constexpr std::string_view ReplacementCharacter = "\xEF\xBF\xBD";

// The character set of the locale the user chose (LANG, LC_ALL, LC_CTYPE), whatever locale the
// program itself runs in.
const char* UserCharacterSet() {
  static const std::string name = [] {
    const locale_t user = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (user == static_cast<locale_t>(0)) return std::string("ASCII");
    std::string codeset = nl_langinfo_l(CODESET, user);
    freelocale(user);
    return codeset;
  }();
  return name.c_str();
}

// A conversion between two character sets; input that is no character of the first becomes
// `replacement`, one byte at a time.
class TConverter {
 public:
  TConverter(const char* to, const char* from, std::string_view replacement)
      : FHandle(iconv_open(to, from)), FReplacement(replacement) {}
  ~TConverter() {
    if (Usable()) iconv_close(FHandle);
  }
  TConverter(const TConverter&) = delete;
  TConverter& operator=(const TConverter&) = delete;

  bool Usable() const { return FHandle != reinterpret_cast<iconv_t>(-1); }

  std::string Convert(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char buffer[4096];
    while (inLeft > 0) {
      char* out = buffer;
      std::size_t outLeft = sizeof buffer;
      const std::size_t done = iconv(FHandle, &in, &inLeft, &out, &outLeft);
      const int error = done == static_cast<std::size_t>(-1) ? errno : 0;
      result.append(buffer, static_cast<std::size_t>(out - buffer));
      if (error == EILSEQ || error == EINVAL) {
        result += FReplacement;
        ++in;
        --inLeft;
        iconv(FHandle, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
      } else if (error != 0 && error != E2BIG) {
        break;
      }
    }
    return result;
  }

 private:
  iconv_t FHandle;
  std::string_view FReplacement;
};

// Keeps the ASCII and marks everything else: for a character set iconv does not know.
std::string AsciiOnly(std::string_view text) {
  std::string result;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x80) {
      result += c;
    } else {
      result += ReplacementCharacter;
    }
  }
  return result;
}

}  // namespace

std::string AnsiToUtf8(std::string_view text) {
  // glibc's conversions into UTF-8 let sequences beyond U+10FFFF through (even from UTF-8), so
  // the text goes first to UTF-32, which takes real characters only, and from there to UTF-8.
  // One pair of converters per thread: opening them costs more than converting a line of a log.
  thread_local TConverter toUtf32("UTF-32LE", UserCharacterSet(),
                                  std::string_view("\xFD\xFF\0\0", 4));
  thread_local TConverter toUtf8("UTF-8", "UTF-32LE", ReplacementCharacter);
  if (!toUtf32.Usable() || !toUtf8.Usable()) return AsciiOnly(text);
  return toUtf8.Convert(toUtf32.Convert(text));
}

}  // namespace zemlo::platform
