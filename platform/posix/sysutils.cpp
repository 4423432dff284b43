// POSIX system utilities: errno, the environment, the locale of LANG and LC_*, dlopen and mmap.
#include "platform/sysutils.h"

#include <dlfcn.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wctype.h>
#include <algorithm>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <new>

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

std::string LangInfo(nl_item item, locale_t locale) {
  const char* text = nl_langinfo_l(item, locale);
  return text ? std::string(text) : std::string();
}

// The separator a date or time pattern puts between its first two fields.
char FirstSeparator(const std::string& pattern, char fallback) {
  const auto field = std::find_if(pattern.begin(), pattern.end(), [](char c) {
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
  });
  const auto separator = std::find_if(field, pattern.end(), [](char c) {
    return std::isalpha(static_cast<unsigned char>(c)) == 0;
  });
  return separator == pattern.end() ? fallback : *separator;
}

}  // namespace

TFormatSettings UserFormatSettings() {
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
  settings.ShortDateFormat = DateTimePatternFromStrftime(LangInfo(D_FMT, locale));
  settings.LongDateFormat = settings.ShortDateFormat;
  settings.DateSeparator = FirstSeparator(settings.ShortDateFormat, settings.DateSeparator);
  settings.LongTimeFormat = DateTimePatternFromStrftime(LangInfo(T_FMT, locale));
  settings.TimeSeparator = FirstSeparator(settings.LongTimeFormat, settings.TimeSeparator);
  settings.ShortTimeFormat = settings.LongTimeFormat;
  if (const std::size_t seconds =
          settings.ShortTimeFormat.find(settings.TimeSeparator + std::string("ss"));
      seconds != std::string::npos) {
    settings.ShortTimeFormat.erase(seconds, 3);
  }
  settings.TimeAMString = LangInfo(AM_STR, locale);
  settings.TimePMString = LangInfo(PM_STR, locale);
  for (int month = 0; month < 12; ++month) {
    settings.ShortMonthNames[month] = LangInfo(ABMON_1 + month, locale);
    settings.LongMonthNames[month] = LangInfo(MON_1 + month, locale);
  }
  for (int day = 0; day < 7; ++day) {
    settings.ShortDayNames[day] = LangInfo(ABDAY_1 + day, locale);
    settings.LongDayNames[day] = LangInfo(DAY_1 + day, locale);
  }
  return settings;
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

int KeyboardRepeatDelay() {
  // POSIX desktops keep the delay in their own settings, out of a program's reach without the
  // display's libraries; the Windows default, about 500 ms, is what users rarely change.
  return 1;
}

bool IsDebuggerAttached() noexcept {
  // Linux names the tracing process in the status file; elsewhere no tracer is visible.
  FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return false;
  char line[256];
  bool attached = false;
  while (std::fgets(line, sizeof line, status)) {
    if (std::strncmp(line, "TracerPid:", 10) == 0) {
      attached = std::atoi(line + 10) != 0;
      break;
    }
  }
  std::fclose(status);
  return attached;
}

TModuleHandle LoadModule(const std::string& path) {
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* reason = dlerror();
    throw Exception(reason ? reason : "Unable to load " + path);
  }
  return reinterpret_cast<TModuleHandle>(module);
}

TModuleHandle LoadSystemModule(const std::string&) noexcept { return 0; }

void* GetModuleEntry(TModuleHandle module, const std::string& entry) noexcept {
  return module ? dlsym(reinterpret_cast<void*>(module), entry.c_str()) : nullptr;
}

void FreeSystemModule(TModuleHandle module) noexcept {
  if (module) dlclose(reinterpret_cast<void*>(module));
}

int AnsiCompareStr(std::string_view a, std::string_view b) {
  // strcoll needs terminated texts; small ones stay on the stack through SSO.
  const std::string left(a), right(b);
  return strcoll_l(left.c_str(), right.c_str(), UserLocale());
}

namespace {

bool IsAscii(std::string_view text) noexcept {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Lower-cases `text` into `out` by the user's locale. Bytes that are no valid character of
// the locale's encoding stay as they are, so folding never loses text.
void FoldCase(std::string_view text, std::string& out) {
  out.clear();
  if (IsAscii(text)) {
    out.resize(text.size());
    std::transform(text.begin(), text.end(), out.begin(), [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return;
  }
  const locale_t locale = UserLocale();
  const locale_t previous = uselocale(locale);
  std::mbstate_t in{};
  char folded[MB_LEN_MAX];
  while (!text.empty()) {
    wchar_t character = 0;
    std::size_t length = std::mbrtowc(&character, text.data(), text.size(), &in);
    if (length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2)) {
      out.push_back(text.front());
      text.remove_prefix(1);
      in = std::mbstate_t{};
      continue;
    }
    if (length == 0) length = 1;
    std::mbstate_t outState{};
    const std::size_t written = std::wcrtomb(folded, towlower_l(character, locale), &outState);
    if (written == static_cast<std::size_t>(-1))
      out.append(text.data(), length);
    else
      out.append(folded, written);
    text.remove_prefix(length);
  }
  uselocale(previous);
}

}  // namespace

int AnsiCompareText(std::string_view a, std::string_view b) {
  thread_local std::string left, right;
  FoldCase(a, left);
  FoldCase(b, right);
  return strcoll_l(left.c_str(), right.c_str(), UserLocale());
}

void AnsiSortKey(std::string_view text, bool ignoreCase, std::string& out) {
  thread_local std::string source;
  if (ignoreCase)
    FoldCase(text, source);
  else
    source.assign(text);
  const locale_t locale = UserLocale();
  out.resize(std::max<std::size_t>(out.capacity(), 32));
  std::size_t length = strxfrm_l(out.data(), source.c_str(), out.size(), locale);
  if (length >= out.size()) {
    out.resize(length + 1);
    length = strxfrm_l(out.data(), source.c_str(), out.size(), locale);
  }
  out.resize(length);
}

void* AllocateLargeBlock(std::size_t size) {
  void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  // Only advice: without huge pages the block works the same, page by page.
  madvise(block, size, MADV_HUGEPAGE);
  return block;
}

void FreeLargeBlock(void* block, std::size_t size) noexcept {
  if (block) munmap(block, size);
}

}  // namespace zemlo::platform
