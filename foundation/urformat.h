// Format: printf-like formatting with the line-break directive "%b" (CR LF).
//
// With an empty argument list the format is literal text in which only "%b" becomes CR LF,
// so a message holding a per-cent sign can be logged as it is. With arguments, the
// directives are %[index:][-][width][.precision]type with the types d u x e f g n m p s
// (in either case), "%%" for a per-cent sign and "%b"/"%B" for CR LF; a directive that does
// not fit its argument, or has none left, raises EConvertError.
//
// - index: the 0-based argument this and the following directives continue from.
// - index, width and precision are digits or '*', which takes the next argument's integer
//   value (0 when that is no integer or there is none). A negative width means none.
// - d u x: precision 0 to 16 is the least number of digits (zeros after the sign); u and x
//   show negative values as unsigned of the argument's own size; x in upper case.
// - p: the address in upper-case hex, two digits per byte of a pointer.
// - s: characters, strings, wide strings (as UTF-8) and variants; the precision cuts the text
//   to that many bytes, dropping a character it would split.
// - f n m: precision 0 to 18 decimals (default 2); n and m group thousands, m adds the
//   currency string; e g: precision 1 to 18 significant digits (default 15). All use the
//   user's separators; e writes at least three exponent digits ("1.00000000000000E+003").
// - the width pads with blanks on the left (on the right after '-'); it never cuts.
// - a format that ends inside a directive, or right after a per-cent sign, ends the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "platform/object.h"
#include "platform/sysutils.h"
#include "platform/variant.h"

namespace zemlo {

// Fixed-point number with four decimals, stored as value * 10000.
struct TCurrency {
  std::int64_t Scaled = 0;
};

// A short (length-prefixed) string: Text[0] is the length.
struct TShortString {
  const unsigned char* Text = nullptr;
};

// One argument of Format: a kind tag and a view of the caller's value, which must outlive
// the call (as it does for arguments written in the call itself). Each accessor is meaningful
// only for the kinds named beside it.
class TVarRec {
 public:
  enum class TKind : std::uint8_t {
    Integer,  // 32-bit
    Int64,
    Extended,  // floating-point
    Currency,
    Char,
    ShortString,
    String,      // 8-bit string
    PChar,       // null-terminated 8-bit text
    WideString,  // 16-bit text
    PWideChar,   // null-terminated 16-bit text
    Variant,
    Pointer,
    Boolean,
    Object,
    Class,
    WideChar,
    Interface,
  };

  TVarRec(std::int32_t v) noexcept : FKind(TKind::Integer), FInt(v) {}
  TVarRec(std::uint32_t v) noexcept : FKind(TKind::Int64), FInt(v) {}
  TVarRec(long v) noexcept : FKind(sizeof(long) == 4 ? TKind::Integer : TKind::Int64), FInt(v) {}
  TVarRec(long long v) noexcept : FKind(TKind::Int64), FInt(v) {}
  TVarRec(unsigned long v) noexcept : FKind(TKind::Int64), FInt(static_cast<std::int64_t>(v)) {}
  TVarRec(unsigned long long v) noexcept
      : FKind(TKind::Int64), FInt(static_cast<std::int64_t>(v)) {}
  TVarRec(double v) noexcept : FKind(TKind::Extended), FFloat(v) {}
  TVarRec(long double v) noexcept : FKind(TKind::Extended), FFloat(v) {}
  TVarRec(TCurrency v) noexcept : FKind(TKind::Currency), FInt(v.Scaled) {}
  TVarRec(char v) noexcept : FKind(TKind::Char), FInt(v) {}
  TVarRec(TShortString v) noexcept : FKind(TKind::ShortString), FText{v.Text, 0} {}
  TVarRec(const std::string& v) noexcept : FKind(TKind::String), FText{v.data(), v.size()} {}
  TVarRec(std::string_view v) noexcept : FKind(TKind::String), FText{v.data(), v.size()} {}
  TVarRec(const char* v) noexcept : FKind(TKind::PChar), FText{v, 0} {}
  TVarRec(const std::u16string& v) noexcept : FKind(TKind::WideString), FText{v.data(), v.size()} {}
  TVarRec(const char16_t* v) noexcept : FKind(TKind::PWideChar), FText{v, 0} {}
  TVarRec(const TVariant& v) noexcept : FKind(TKind::Variant), FText{&v, 0} {}
  TVarRec(const void* v) noexcept : FKind(TKind::Pointer), FText{v, 0} {}
  TVarRec(bool v) noexcept : FKind(TKind::Boolean), FInt(v) {}
  TVarRec(const TObject* v) noexcept : FKind(TKind::Object), FText{v, 0} {}
  TVarRec(TClass v) noexcept : FKind(TKind::Class), FText{v, 0} {}
  TVarRec(char16_t v) noexcept : FKind(TKind::WideChar), FInt(v) {}
  // Interfaces have no C++ counterpart beyond their kind: only the format error accepts them.
  static TVarRec Interface(const void* v) noexcept {
    TVarRec r(v);
    r.FKind = TKind::Interface;
    return r;
  }

  TKind Kind() const noexcept { return FKind; }
  // Integer, Int64, Currency (the scaled value), Char, Boolean, WideChar.
  std::int64_t AsInt() const noexcept { return FInt; }
  // Extended.
  long double AsFloat() const noexcept { return FFloat; }
  // Char.
  char AsChar() const noexcept { return static_cast<char>(FInt); }
  // String.
  std::string_view AsStringView() const noexcept {
    return {static_cast<const char*>(FText.Pointer), FText.Length};
  }
  // WideString.
  std::u16string_view AsWideView() const noexcept {
    return {static_cast<const char16_t*>(FText.Pointer), FText.Length};
  }
  // ShortString, PChar, PWideChar, Variant, Pointer, Object, Class, Interface.
  const void* AsPointer() const noexcept { return FText.Pointer; }

 private:
  struct TText {
    const void* Pointer;
    std::size_t Length;  // of String and WideString views
  };

  TKind FKind;
  // One member per group of kinds keeps the argument list compact: it is built on every call.
  union {
    std::int64_t FInt;
    long double FFloat;
    TText FText;
  };
};

using TVarRecs = std::span<const TVarRec>;

// Formats `format` with `args` (see the top of this file). Raises EConvertError with
// "Format '%s' invalid or incompatible with argument" or "No argument for format '%s'",
// naming the directive cut to 31 characters.
std::string Format(std::string_view format, TVarRecs args);
inline std::string Format(std::string_view format, std::initializer_list<TVarRec> args) {
  return Format(format, TVarRecs(args.begin(), args.size()));
}

// The formatting path (also for an empty argument list) into a caller's buffer: writes the
// first `bufferLength` characters at most of what Format would return, unterminated, and
// returns how many it wrote. It raises the same errors as Format whether or not they fit.
std::size_t FormatBuf(char* buffer, std::size_t bufferLength, std::string_view format,
                      TVarRecs args);

}  // namespace zemlo
