// Format: printf-like formatting with the line-break directive "%b" (CR LF).
//
// With an empty argument list the format is literal text in which only "%b" becomes CR LF,
// so a message holding a per-cent sign can be logged as it is. With arguments, the
// directives are %[index:][-][width][.precision]type with the types d u x e f g n m p s,
// "%%" for a per-cent sign and "%b"/"%B" for CR LF; a directive that does not fit its
// argument, or has none left, raises EConvertError.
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
// the call (as it does for arguments written in the call itself).
class TVarRec {
 public:
  enum class TKind : std::uint8_t {
    Integer,      // 32-bit
    Int64,
    Extended,     // floating-point
    Currency,
    Char,
    ShortString,
    String,       // 8-bit string
    PChar,        // null-terminated 8-bit text
    WideString,   // 16-bit text
    PWideChar,    // null-terminated 16-bit text
    Variant,
    Pointer,
    Boolean,
    Object,
    Class,
    WideChar,
    Interface,
  };

  TVarRec(std::int32_t v) noexcept : FKind(TKind::Integer) { FInt = v; }
  TVarRec(std::uint32_t v) noexcept : FKind(TKind::Int64) { FInt = v; }
  TVarRec(long v) noexcept : FKind(sizeof(long) == 4 ? TKind::Integer : TKind::Int64) { FInt = v; }
  TVarRec(long long v) noexcept : FKind(TKind::Int64) { FInt = v; }
  TVarRec(unsigned long v) noexcept : FKind(TKind::Int64) { FInt = static_cast<std::int64_t>(v); }
  TVarRec(unsigned long long v) noexcept : FKind(TKind::Int64) {
    FInt = static_cast<std::int64_t>(v);
  }
  TVarRec(double v) noexcept : FKind(TKind::Extended) { FFloat = v; }
  TVarRec(long double v) noexcept : FKind(TKind::Extended) { FFloat = v; }
  TVarRec(TCurrency v) noexcept : FKind(TKind::Currency) { FInt = v.Scaled; }
  TVarRec(char v) noexcept : FKind(TKind::Char) { FChar = v; }
  TVarRec(TShortString v) noexcept : FKind(TKind::ShortString) { FPtr = v.Text; }
  TVarRec(const std::string& v) noexcept : FKind(TKind::String) { SetText(v.data(), v.size()); }
  TVarRec(std::string_view v) noexcept : FKind(TKind::String) { SetText(v.data(), v.size()); }
  TVarRec(const char* v) noexcept : FKind(TKind::PChar) { FPtr = v; }
  TVarRec(const std::u16string& v) noexcept : FKind(TKind::WideString) {
    SetText(v.data(), v.size());
  }
  TVarRec(const char16_t* v) noexcept : FKind(TKind::PWideChar) { FPtr = v; }
  TVarRec(const TVariant& v) noexcept : FKind(TKind::Variant) { FPtr = &v; }
  TVarRec(const void* v) noexcept : FKind(TKind::Pointer) { FPtr = v; }
  TVarRec(bool v) noexcept : FKind(TKind::Boolean) { FInt = v; }
  TVarRec(const TObject* v) noexcept : FKind(TKind::Object) { FPtr = v; }
  TVarRec(TClass v) noexcept : FKind(TKind::Class) { FPtr = v; }
  TVarRec(char16_t v) noexcept : FKind(TKind::WideChar) { FInt = v; }
  // Interfaces have no C++ counterpart beyond their kind: only the format error accepts them.
  static TVarRec Interface(const void* v) noexcept {
    TVarRec r(v);
    r.FKind = TKind::Interface;
    return r;
  }

  TKind Kind() const noexcept { return FKind; }
  std::int64_t AsInt() const noexcept { return FInt; }
  long double AsFloat() const noexcept { return FFloat; }
  char AsChar() const noexcept { return FChar; }
  std::string_view AsStringView() const noexcept {
    return {static_cast<const char*>(FPtr), FLength};
  }
  std::u16string_view AsWideView() const noexcept {
    return {static_cast<const char16_t*>(FPtr), FLength};
  }
  const void* AsPointer() const noexcept { return FPtr; }

 private:
  void SetText(const void* text, std::size_t length) noexcept {
    FPtr = text;
    FLength = length;
  }

  TKind FKind;
  char FChar = 0;
  std::int64_t FInt = 0;
  long double FFloat = 0;
  const void* FPtr = nullptr;
  std::size_t FLength = 0;  // of String and WideString views
};

using TVarRecs = std::span<const TVarRec>;

// Formats `format` with `args` (see the top of this file). Raises EConvertError with
// "Format '%s' invalid or incompatible with argument" or "No argument for format '%s'",
// naming the directive cut to 31 characters.
std::string Format(std::string_view format, TVarRecs args);
inline std::string Format(std::string_view format, std::initializer_list<TVarRec> args) {
  return Format(format, TVarRecs(args.begin(), args.size()));
}

// The formatting path into a caller's buffer: writes at most `bufferLength` characters
// and returns how many it wrote (the text is cut at the buffer's end, not terminated).
std::size_t FormatBuf(char* buffer, std::size_t bufferLength, std::string_view format,
                      TVarRecs args);

}  // namespace zemlo
