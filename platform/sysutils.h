// The root exception family, operating-system errors, the environment and the
// user's locale.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>

#include "platform/object.h"

namespace zemlo::platform {

// Root of every exception the system raises. The class name travels with the exception
// to message boxes, log lines and replies, so each subclass declares ZEMLO_CLASS.
class Exception : public TObject, public std::exception {
  ZEMLO_CLASS(Exception, TObject)
 public:
  explicit Exception(std::string message) : FMessage(std::move(message)) {}

  const std::string& Message() const noexcept { return FMessage; }
  void SetMessage(std::string message) { FMessage = std::move(message); }
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};

// A conversion failed: a format directive that does not fit its argument, a bad number.
class EConvertError : public Exception {
  ZEMLO_CLASS(EConvertError, Exception)
 public:
  using Exception::Exception;
};

// An operating-system call failed. The message is "System Error.  Code: N." followed by a
// line break and the OS text for N, or "A call to an OS function failed" when N is 0.
class EOSError : public Exception {
  ZEMLO_CLASS(EOSError, Exception)
 public:
  explicit EOSError(int errorCode);

  int ErrorCode() const noexcept { return FErrorCode; }

 private:
  int FErrorCode;
};

// A virtual operation was called that the object's class does not implement.
class EAbstractError : public Exception {
  ZEMLO_CLASS(EAbstractError, Exception)
 public:
  EAbstractError() : Exception("Abstract Error") {}
};

// An object was given where an object of an incompatible class was required.
class EInvalidCast : public Exception {
  ZEMLO_CLASS(EInvalidCast, Exception)
 public:
  EInvalidCast() : Exception("Invalid class typecast") {}
};

// The C++ name of a type as the source spells it, namespaces included ("zemlo::TFoo").
std::string DemangledName(const std::type_info& type);

// The class name to report for any exception: the system's own class name for Exception
// and its subclasses, a readable C++ type name for everything else.
std::string ExceptionClassName(const std::exception& error);

// The OS's text for an error number (strerror on POSIX, FormatMessage on Windows).
std::string SysErrorMessage(int errorCode);

// The calling thread's last OS error number (errno / GetLastError).
int GetLastOSError() noexcept;

// Environment variables. A variable that is set but empty is returned as "".
// (Names differ from the Win32 API's so the Windows build's macros never collide.)
std::optional<std::string> GetEnv(const std::string& name);
void SetEnv(const std::string& name, const std::string& value);
void UnsetEnv(const std::string& name);

// Full path of the running executable.
std::string GetExecutablePath();

// Makes a write to a pipe nobody reads any more, or past the file size limit, fail as a write
// (EPIPE, EFBIG) instead of ending the process by a signal (SIGPIPE, SIGXFSZ), so the program
// can report it. Processes it starts get the default handling back. Nothing to do on Windows.
void IgnoreWriteFailureSignals() noexcept;

// Number, currency, date and time conventions of the user's locale. Date and time formats
// use the patterns of FormatDateTime ("d/M/yyyy", "h:nn AMPM"), not strftime's.
struct TFormatSettings {
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
  std::string CurrencyString = "$";
  // 0 = "$1", 1 = "1$", 2 = "$ 1", 3 = "1 $" (placement of the currency string).
  int CurrencyFormat = 0;
  // 0 = "($1)", 1 = "-$1", ... as the Windows locale numbers them.
  int NegCurrFormat = 1;
  int CurrencyDecimals = 2;
  char DateSeparator = '/';
  std::string ShortDateFormat = "M/d/yyyy";
  std::string LongDateFormat = "dddd, MMMM d, yyyy";
  char TimeSeparator = ':';
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  std::string ShortTimeFormat = "h:mm AMPM";
  std::string LongTimeFormat = "h:mm:ss AMPM";
  std::array<std::string, 12> ShortMonthNames;
  std::array<std::string, 12> LongMonthNames;
  // Sunday first.
  std::array<std::string, 7> ShortDayNames;
  std::array<std::string, 7> LongDayNames;
};
// The settings of the user's locale as they are now (POSIX: the locale LANG and LC_* name;
// Windows: the user's default locale).
TFormatSettings UserFormatSettings();
// The process's settings, read from the user's locale on first use.
const TFormatSettings& FormatSettings();
// Reads the settings again from the user's locale. Like SetShortDateFormat, only for a
// program's start-up, before other threads read the settings.
void ReloadFormatSettings();
void SetShortDateFormat(std::string format);
// Turns a strftime date or time pattern ("%d.%m.%Y", "%I:%M:%S %p") into the pattern
// FormatDateTime reads ("dd.MM.yyyy", "hh:nn:ss AMPM"); what has no counterpart stays as text.
std::string DateTimePatternFromStrftime(std::string_view pattern);

// The keyboard's repeat delay on the scale 0 (about 250 ms) to 3 (about 1 s). Raises EOSError
// when the system cannot tell. POSIX desktops keep it out of a program's reach: always 1 there.
int KeyboardRepeatDelay();
// True when a debugger is attached to this process.
bool IsDebuggerAttached() noexcept;

// A loaded module (a shared library, a Windows DLL); 0 when it could not be loaded.
using TModuleHandle = std::uintptr_t;
// Loads the module at `path` with every symbol resolved now, so a missing one fails here and
// not in the middle of a call. Raises Exception with the loader's reason.
TModuleHandle LoadModule(const std::string& path);
// Loads a module of the Windows system folder by name; 0 when it is not there. POSIX has no
// such modules: always 0.
TModuleHandle LoadSystemModule(const std::string& name) noexcept;
// The address of an exported entry, or null.
void* GetModuleEntry(TModuleHandle module, const std::string& entry) noexcept;
void FreeSystemModule(TModuleHandle module) noexcept;

// Compares two texts by the collation of the user's default locale, case-sensitive:
// negative, zero or positive like strcmp (POSIX: strcoll; Windows: CompareStringEx).
int AnsiCompareStr(std::string_view a, std::string_view b);
// The same comparison ignoring case: both texts are folded to lower case by the user's locale
// (character by character, so UTF-8 letters beyond ASCII fold too) and then collated.
int AnsiCompareText(std::string_view a, std::string_view b);
// Writes the collation key of `text` in the user's locale into `out` (case-folded first when
// `ignoreCase`): comparing two keys byte by byte (memcmp, shorter key first on a common
// prefix) orders the texts as AnsiCompareStr (or AnsiCompareText) does. `out` keeps its
// capacity, so a caller that reuses it computes keys without allocating.
void AnsiSortKey(std::string_view text, bool ignoreCase, std::string& out);

// A block of `size` bytes of zeroed memory for a large store, mapped on its own (mmap,
// VirtualAlloc) and on Linux backed by huge pages where offered (fewer page faults while it
// fills). Raises std::bad_alloc when the system
// has no room. Free it with FreeLargeBlock and the same size.
void* AllocateLargeBlock(std::size_t size);
void FreeLargeBlock(void* block, std::size_t size) noexcept;

// A C0 control character or DEL: what lets text start a line, end a command-line argument or
// carry terminal escapes.
bool IsControlCharacter(char c) noexcept;
bool HasControlCharacter(std::string_view text) noexcept;

}  // namespace zemlo::platform

namespace zemlo {
using platform::EAbstractError;
using platform::EConvertError;
using platform::EInvalidCast;
using platform::EOSError;
using platform::Exception;
}  // namespace zemlo
