// Errors that log themselves: constructing one writes a record naming the sender, the error's
// class and its message, so every error leaves a trace whether or not a caller catches it.
//
// An error class of a component is one line:
//
//   class ELocationError : public ELoggedError {
//     ZEMLO_LOGGED_ERROR(ELocationError, ELoggedError)
//   };
//
// and is raised as `throw ELocationError(this, "Not available at design time.")` or
// `throw ELocationError::CreateFmt("AdvUtils", "No file %s", {path})`. A class logs at the level
// of the nearest `static std::int32_t LogLevel()` declared on the way up to ELoggedError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "foundation/urformat.h"
#include "platform/object.h"
#include "platform/sysutils.h"

namespace zemlo {

// Who raised an error: an object, named through the descriptor list as the logger names
// senders, or a plain sender name ("AdvUtils"). A name is only viewed: it must outlive the
// constructor call, as an argument written in the call does.
class TLogSender {
 public:
  TLogSender(const TObject* object) noexcept : FObject(object) {}
  TLogSender(std::nullptr_t) noexcept {}
  TLogSender(std::string_view name) noexcept : FName(name), FIsName(true) {}
  TLogSender(const char* name) noexcept : TLogSender(std::string_view(name)) {}
  TLogSender(const std::string& name) noexcept : TLogSender(std::string_view(name)) {}

  bool IsName() const noexcept { return FIsName; }
  const TObject* Object() const noexcept { return FObject; }
  std::string_view Name() const noexcept { return FName; }

 private:
  const TObject* FObject = nullptr;
  std::string_view FName;
  bool FIsName = false;
};

// The class actually being constructed and the level it logs at. C++ runs a base's
// constructor before the derived class exists, so each class's constructors hand this up.
struct TLoggedAs {
  TClass Class;
  std::int32_t Level;
};

// Selects the constructor of a logged error that writes no record: for errors raised where
// the log itself is what failed (its folder or file cannot be made), or whose raiser logs in
// its own words.
struct TNoLogRecord {
  explicit TNoLogRecord() = default;
};
inline constexpr TNoLogRecord NoLogRecord{};

// Logs at the level the raiser gives. LogText is the details given, or the logged text.
class ELoggedException : public Exception {
  ZEMLO_CLASS(ELoggedException, Exception)
 public:
  ELoggedException(TLogSender sender, std::int32_t level, std::string message,
                   std::string details = {})
      : ELoggedException(TLoggedAs{StaticClass(), level}, sender, std::move(message),
                         std::move(details)) {}

  const std::string& LogText() const noexcept { return FLogText; }

 protected:
  // Logs "<class>: <message>" through the logger's guarded path: a failure to log is
  // reported by the logger and never keeps the error from being constructed.
  ELoggedException(TLoggedAs as, TLogSender sender, std::string message, std::string details);
  ELoggedException(TNoLogRecord, std::string message)
      : Exception(std::move(message)), FLogText(Message()) {}

 private:
  std::string FLogText;
};

// Declares a class derived from EFixedLevelLoggedException (through any number of levels):
// its class information, the constructors of the family and the CreateFmt factories, which
// format the message first (an invalid format raises EConvertError and constructs nothing).
#define ZEMLO_LOGGED_ERROR(Self, Base)                                                            \
  ZEMLO_CLASS(Self, Base)                                                                         \
 public:                                                                                          \
  Self(::zemlo::TLogSender sender, std::string message, std::string details = {})                 \
      : Base(::zemlo::TLoggedAs{StaticClass(), LogLevel()}, sender, std::move(message),           \
             std::move(details)) {}                                                               \
  static Self CreateFmt(::zemlo::TLogSender sender, std::string_view format,                      \
                        ::zemlo::TVarRecs args, std::string details = {}) {                       \
    return Self(sender, ::zemlo::Format(format, args), std::move(details));                       \
  }                                                                                               \
  static Self CreateFmt(::zemlo::TLogSender sender, std::string_view format,                      \
                        std::initializer_list<::zemlo::TVarRec> args, std::string details = {}) { \
    return CreateFmt(sender, format, ::zemlo::TVarRecs(args.begin(), args.size()),                \
                     std::move(details));                                                         \
  }                                                                                               \
  Self(::zemlo::TNoLogRecord tag, std::string message) : Base(tag, std::move(message)) {}         \
  std::int32_t ClassLogLevel() const noexcept override { return LogLevel(); }                     \
                                                                                                  \
 protected:                                                                                       \
  Self(::zemlo::TLoggedAs as, ::zemlo::TLogSender sender, std::string message,                    \
       std::string details)                                                                       \
      : Base(as, sender, std::move(message), std::move(details)) {}                               \
                                                                                                  \
 public:

// Logs at a level fixed by its class (`LogLevel`); no level of its own, so never constructed
// directly.
class EFixedLevelLoggedException : public ELoggedException {
  ZEMLO_CLASS(EFixedLevelLoggedException, ELoggedException)
 public:
  // The level of the class this error was constructed as.
  virtual std::int32_t ClassLogLevel() const noexcept = 0;

 protected:
  EFixedLevelLoggedException(TLoggedAs as, TLogSender sender, std::string message,
                             std::string details)
      : ELoggedException(as, sender, std::move(message), std::move(details)) {}
  EFixedLevelLoggedException(TNoLogRecord tag, std::string message)
      : ELoggedException(tag, std::move(message)) {}
};

// The base of every component error: logs at ERROR (40).
class ELoggedError : public EFixedLevelLoggedException {
  ZEMLO_LOGGED_ERROR(ELoggedError, EFixedLevelLoggedException)
 public:
  static constexpr std::int32_t LogLevel() noexcept { return 40; }
};

}  // namespace zemlo
