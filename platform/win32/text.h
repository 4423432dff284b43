// Text at the edge of the Win32 API: the project's strings are UTF-8, the API's wide calls take
// UTF-16, and a few system texts (installer logs, console output) come in the ANSI code page.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace zemlo::platform::win32 {

// UTF-8 to UTF-16. Invalid sequences become U+FFFD rather than failing, so a bad name still
// reaches the API (and is reported as not found) instead of turning into an empty one.
inline std::wstring Widen(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  return wide;
}

// UTF-16 (or text in `codePage`) to UTF-8; unpaired surrogates become U+FFFD.
inline std::string Narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

inline std::string CodePageToUtf8(std::string_view text, UINT codePage) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), size, wide.data(), length);
  return Narrow(wide);
}

// A wide string as the API's `LPCWSTR`, or null for an empty optional argument.
inline const wchar_t* OrNull(const std::wstring& text) {
  return text.empty() ? nullptr : text.c_str();
}

}  // namespace zemlo::platform::win32
