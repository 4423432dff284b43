// Win32 system utilities: GetLastError, the process environment block, the user's default
// locale, DLLs and VirtualAlloc.
#include "platform/sysutils.h"

#include <windows.h>

#include <algorithm>
#include <new>

#include "platform/win32/text.h"

namespace zemlo::platform {

namespace {

using win32::Narrow;
using win32::Widen;

std::wstring LocaleText(LCTYPE item) {
  wchar_t text[128];
  const int length = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, item, text, 128);
  return length > 0 ? std::wstring(text, static_cast<std::size_t>(length - 1)) : std::wstring();
}

std::string LocaleString(LCTYPE item) { return Narrow(LocaleText(item)); }

int LocaleNumber(LCTYPE item, int fallback) {
  DWORD value = 0;
  const int read = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, item | LOCALE_RETURN_NUMBER,
                                   reinterpret_cast<wchar_t*>(&value), sizeof value / 2);
  return read > 0 ? static_cast<int>(value) : fallback;
}

// Settings held as one 8-bit character keep their default when the locale's is longer (a
// no-break space, an Arabic decimal sign).
void SetSingleCharacter(char& setting, LCTYPE item) {
  const std::string text = LocaleString(item);
  if (text.size() == 1) setting = text[0];
}

// A Windows time pattern ("h:mm:ss tt", "HH:mm") in the tokens of FormatDateTime
// ("h:nn:ss AMPM", "hh:nn"): minutes are "n", "H" is the 24-hour clock that "h" is without
// AMPM, and "t"/"tt" is the AM/PM marker. Quoted text stays as it is.
std::string TimePattern(const std::string& pattern) {
  std::string result;
  bool quoted = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\'') quoted = !quoted;
    if (quoted || c == '\'') {
      result += c;
    } else if (c == 'm') {
      result += 'n';
    } else if (c == 'H') {
      result += 'h';
    } else if (c == 't') {
      if (i + 1 < pattern.size() && pattern[i + 1] == 't') ++i;
      result += "AMPM";
    } else {
      result += c;
    }
  }
  return result;
}

void ReadNames(TFormatSettings& settings) {
  for (int month = 0; month < 12; ++month) {
    settings.ShortMonthNames[month] = LocaleString(LOCALE_SABBREVMONTHNAME1 + month);
    settings.LongMonthNames[month] = LocaleString(LOCALE_SMONTHNAME1 + month);
  }
  // Windows numbers the days from Monday (DAYNAME1) to Sunday (DAYNAME7).
  for (int day = 0; day < 7; ++day) {
    const int fromMonday = (day + 6) % 7;
    settings.ShortDayNames[day] = LocaleString(LOCALE_SABBREVDAYNAME1 + fromMonday);
    settings.LongDayNames[day] = LocaleString(LOCALE_SDAYNAME1 + fromMonday);
  }
}

// The result of CompareStringEx (1, 2, 3) as strcmp's sign.
int CompareInUserLocale(std::string_view a, std::string_view b, DWORD flags) {
  const std::wstring left = Widen(a), right = Widen(b);
  const int result =
      CompareStringEx(LOCALE_NAME_USER_DEFAULT, flags, left.data(), static_cast<int>(left.size()),
                      right.data(), static_cast<int>(right.size()), nullptr, nullptr, 0);
  if (result == 0) throw EOSError(static_cast<int>(GetLastError()));
  return result - CSTR_EQUAL;
}

}  // namespace

TFormatSettings UserFormatSettings() {
  TFormatSettings settings;
  SetSingleCharacter(settings.DecimalSeparator, LOCALE_SDECIMAL);
  SetSingleCharacter(settings.ThousandSeparator, LOCALE_STHOUSAND);
  SetSingleCharacter(settings.DateSeparator, LOCALE_SDATE);
  SetSingleCharacter(settings.TimeSeparator, LOCALE_STIME);
  if (std::string currency = LocaleString(LOCALE_SCURRENCY); !currency.empty()) {
    settings.CurrencyString = std::move(currency);
  }
  settings.CurrencyFormat = LocaleNumber(LOCALE_ICURRENCY, settings.CurrencyFormat);
  settings.NegCurrFormat = LocaleNumber(LOCALE_INEGCURR, settings.NegCurrFormat);
  settings.CurrencyDecimals = LocaleNumber(LOCALE_ICURRDIGITS, settings.CurrencyDecimals);
  settings.ShortDateFormat = LocaleString(LOCALE_SSHORTDATE);
  settings.LongDateFormat = LocaleString(LOCALE_SLONGDATE);
  settings.ShortTimeFormat = TimePattern(LocaleString(LOCALE_SSHORTTIME));
  settings.LongTimeFormat = TimePattern(LocaleString(LOCALE_STIMEFORMAT));
  settings.TimeAMString = LocaleString(LOCALE_S1159);
  settings.TimePMString = LocaleString(LOCALE_S2359);
  ReadNames(settings);
  return settings;
}

std::string SysErrorMessage(int errorCode) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(errorCode), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message(text != nullptr ? text : L"", length);
  LocalFree(text);
  // The system's texts end with a line break, which the error's own message does not want.
  while (!message.empty() &&
         (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
    message.pop_back();
  }
  return Narrow(message);
}

int GetLastOSError() noexcept { return static_cast<int>(GetLastError()); }

std::optional<std::string> GetEnv(const std::string& name) {
  const std::wstring wideName = Widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    // An empty value also gives 0: only the error tells it from a missing variable.
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    if (length < value.size()) {
      value.resize(length);
      return Narrow(value);
    }
    value.resize(length);  // the size asked for includes the terminating null
  }
}

void SetEnv(const std::string& name, const std::string& value) {
  if (!SetEnvironmentVariableW(Widen(name).c_str(), Widen(value).c_str())) {
    throw EOSError(static_cast<int>(GetLastError()));
  }
}

void UnsetEnv(const std::string& name) {
  if (!SetEnvironmentVariableW(Widen(name).c_str(), nullptr) &&
      GetLastError() != ERROR_ENVVAR_NOT_FOUND) {
    throw EOSError(static_cast<int>(GetLastError()));
  }
}

void IgnoreWriteFailureSignals() noexcept {}

std::string GetExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) throw EOSError(static_cast<int>(GetLastError()));
    // A full buffer may hold a cut path: try again with a larger one.
    if (length < path.size()) {
      path.resize(length);
      return Narrow(path);
    }
    path.resize(path.size() * 2);
  }
}

int KeyboardRepeatDelay() {
  int delay = 0;
  if (!SystemParametersInfoW(SPI_GETKEYBOARDDELAY, 0, &delay, 0)) {
    throw EOSError(static_cast<int>(GetLastError()));
  }
  return delay;
}

bool IsDebuggerAttached() noexcept { return IsDebuggerPresent() != FALSE; }

TModuleHandle LoadModule(const std::string& path) {
  const HMODULE module = LoadLibraryW(Widen(path).c_str());
  if (module == nullptr) {
    throw Exception("Unable to load " + path + ": " +
                    SysErrorMessage(static_cast<int>(GetLastError())));
  }
  return reinterpret_cast<TModuleHandle>(module);
}

TModuleHandle LoadSystemModule(const std::string& name) noexcept {
  try {
    return reinterpret_cast<TModuleHandle>(
        LoadLibraryExW(Widen(name).c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  } catch (...) {
    return 0;  // no memory for the wide name
  }
}

void* GetModuleEntry(TModuleHandle module, const std::string& entry) noexcept {
  if (module == 0) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(module), entry.c_str()));
}

void FreeSystemModule(TModuleHandle module) noexcept {
  if (module != 0) FreeLibrary(reinterpret_cast<HMODULE>(module));
}

int AnsiCompareStr(std::string_view a, std::string_view b) { return CompareInUserLocale(a, b, 0); }

int AnsiCompareText(std::string_view a, std::string_view b) {
  return CompareInUserLocale(a, b, NORM_IGNORECASE);
}

void AnsiSortKey(std::string_view text, bool ignoreCase, std::string& out) {
  const std::wstring wide = Widen(text);
  const DWORD flags = LCMAP_SORTKEY | (ignoreCase ? NORM_IGNORECASE : 0);
  const int source = static_cast<int>(wide.size());
  out.resize(std::max<std::size_t>(out.capacity(), 32));
  // LCMAP_SORTKEY writes bytes, and counts the buffer in bytes, whatever its wide type says.
  int length = LCMapStringEx(LOCALE_NAME_USER_DEFAULT, flags, wide.data(), source,
                             reinterpret_cast<wchar_t*>(out.data()), static_cast<int>(out.size()),
                             nullptr, nullptr, 0);
  if (length == 0 && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    length = LCMapStringEx(LOCALE_NAME_USER_DEFAULT, flags, wide.data(), source, nullptr, 0,
                           nullptr, nullptr, 0);
    out.resize(static_cast<std::size_t>(length));
    length = LCMapStringEx(LOCALE_NAME_USER_DEFAULT, flags, wide.data(), source,
                           reinterpret_cast<wchar_t*>(out.data()), length, nullptr, nullptr, 0);
  }
  if (length == 0) throw EOSError(static_cast<int>(GetLastError()));
  // The key ends with a zero byte; without it keys still order by memcmp, shorter first.
  out.resize(static_cast<std::size_t>(length - 1));
}

void* AllocateLargeBlock(std::size_t size) {
  // Committed pages read as zero.
  void* block = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void FreeLargeBlock(void* block, std::size_t) noexcept {
  if (block != nullptr) VirtualFree(block, 0, MEM_RELEASE);
}

}  // namespace zemlo::platform
