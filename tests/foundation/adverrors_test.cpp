/*
 * Checks that a logged error writes its log record while it is being constructed, and that
 * throwing, catching or rethrowing it adds nothing. Most tests construct the error inside
 * LoggedBy, which returns what DefaultBackend's text gained, without time stamps, so that whole
 * lines can be compared. The last test sends the logger's output to a stream that fails and
 * collects the message box shown instead.
 */
#include "foundation/adverrors.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/advlogger.h"
#include "platform/dialogs.h"
#include "platform/object.h"
#include "platform/streams.h"
#include "platform/sysutils.h"
#include "tests/support/scoped_env.h"

namespace zemlo {
namespace {

// Sets no level of its own; the tests expect LOG_ERROR for it.
class EDerivedError : public ELoggedError {
  ZEMLO_LOGGED_ERROR(EDerivedError, ELoggedError)
};

class EWarningError : public ELoggedError {
  // Static, so it is found by name lookup in the class and not by a virtual call;
  // EFurtherWarningError inherits it.
  ZEMLO_LOGGED_ERROR(EWarningError, ELoggedError)
  static std::int32_t LogLevel() { return LOG_WARNING; }
};

class EFurtherWarningError : public EWarningError {
  ZEMLO_LOGGED_ERROR(EFurtherWarningError, EWarningError)
};

// True when `line` starts with a time stamp "yyyy-mm-dd hh:nn:ss.zzz ".
bool StartsWithTime(std::string_view line) {
  // A d stands for any digit, and every other character for itself. The blank at the end belongs
  // to the stamp.
  constexpr std::string_view shape = "dddd-dd-dd dd:dd:dd.ddd ";
  if (line.size() < shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    // The cast is needed because isdigit is undefined for negative values other than EOF, which a
    // plain char can hold.
    const bool fits = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0
                                      : line[i] == shape[i];
    if (!fits) return false;
  }
  return true;
}

// The text with the time stamp cut from each line that starts with one.
std::string WithoutTimes(std::string_view text) {
  std::string result;
  // Each round takes one line with its line feed; a last line without one runs to the end of the
  // text. Lines without a stamp, such as the second half of a broken message, are kept whole.
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view line = text.substr(start, end - start);
    if (StartsWithTime(line))
      line.remove_prefix(std::string_view("yyyy-mm-dd hh:nn:ss.zzz ").size());
    result += line;
    start = end;
  }
  return result;
}

// Runs the logging family for one test and reads back what DefaultBackend wrote.
class LoggedErrorTest : public ::testing::Test {
 protected:
  // What `action` added to the default backend's text, without time stamps.
  template <class TAction>
  std::string LoggedBy(TAction&& action) {
    // Only the length is kept: the text is expected to grow at its end, so what lies past the old
    // length came from the action.
    const std::size_t before = Text().size();
    action();
    return WithoutTimes(Text().substr(before));
  }

  static std::string Text() {
    std::string text;
    DefaultBackend->GetText(text);
    return text;
  }

  // As a member of the fixture it is made anew before each test body and destroyed after it.
  TFoundationRuntime FRuntime;
};

TEST_F(LoggedErrorTest, CreateLogsOneErrorLineNamingSenderAndClass) {
  // The optional lets the error be constructed inside the action and still be examined after it.
  std::optional<ELoggedError> error;
  EXPECT_EQ(LoggedBy([&] { error.emplace("AdvUtils", "No home directory."); }),
            "default ERROR: AdvUtils: ELoggedError: No home directory.\r\n");
  EXPECT_EQ(error->Message(), "No home directory.");
  EXPECT_EQ(error->LogText(), "ELoggedError: No home directory.");
  EXPECT_EQ(error->ClassName(), "ELoggedError");
  EXPECT_EQ(error->ClassLogLevel(), LOG_ERROR);
}

TEST_F(LoggedErrorTest, TheConstructedClassNamesItselfAndDecidesTheLevel) {
  TComponent sender;
  sender.SetName("Jobs");
  // Each case holds a factory, not an error, because the logging happens during construction and
  // must fall inside LoggedBy.
  struct TCase {
    std::function<std::unique_ptr<EFixedLevelLoggedException>()> Create;
    std::string Line;
    std::int32_t Level;
  } cases[] = {
      {[&] { return std::make_unique<EDerivedError>(&sender, "m"); },
       "default ERROR: TComponent [\"Jobs\"]: EDerivedError: m", LOG_ERROR},
      {[] { return std::make_unique<EWarningError>("Svc", "m"); },
       "default WARNING: Svc: EWarningError: m", LOG_WARNING},
      {[] { return std::make_unique<EFurtherWarningError>(nullptr, "m"); },
       "default WARNING: unknown: EFurtherWarningError: m", LOG_WARNING},
  };
  // In the third case the null sender is written as "unknown", and the WARNING level comes from
  // the class in the middle, EWarningError.
  for (const TCase& c : cases) {
    std::unique_ptr<EFixedLevelLoggedException> error;
    EXPECT_EQ(LoggedBy([&] { error = c.Create(); }), c.Line + "\r\n");
    EXPECT_EQ(error->ClassLogLevel(), c.Level) << c.Line;
  }
}

TEST_F(LoggedErrorTest, CreateFmtFormatsTheMessageBeforeLogging) {
  const std::string path = "/var/log/job.log";
  std::optional<EDerivedError> error;
  EXPECT_EQ(
      LoggedBy([&] {
        // emplace constructs a second object from the one CreateFmt returns; the single expected
        // line shows that this writes no further record.
        error.emplace(EDerivedError::CreateFmt("Job", "Failed to open job logfile: %s", {path}));
      }),
      "default ERROR: Job: EDerivedError: Failed to open job logfile: /var/log/job.log\r\n");
  EXPECT_EQ(error->Message(), "Failed to open job logfile: /var/log/job.log");
  EXPECT_EQ(error->ClassName(), "EDerivedError");
}

TEST_F(LoggedErrorTest, CreateFmtWithAnInvalidFormatRaisesTheFormatErrorAndLogsNothing) {
  EXPECT_EQ(LoggedBy([] {
              // Text can't be formatted as %d. The format error leaves CreateFmt before there is a
              // logged error, so the log gains nothing.
              EXPECT_THROW(ELoggedError::CreateFmt(nullptr, "%d files", {"three"}), EConvertError);
            }),
            "");
}

TEST_F(LoggedErrorTest, TheUnloggedFormWritesNoRecord) {
  std::optional<EDerivedError> error;
  // The NoLogRecord tag selects the constructor that doesn't log; message, class name and level
  // are set all the same.
  EXPECT_EQ(LoggedBy([&] { error.emplace(NoLogRecord, "Failed to open log file: /x.log"); }), "");
  EXPECT_EQ(error->Message(), "Failed to open log file: /x.log");
  EXPECT_EQ(error->ClassName(), "EDerivedError");
  EXPECT_EQ(error->ClassLogLevel(), LOG_ERROR);
}

TEST_F(LoggedErrorTest, LineBreakDirectiveStaysInTheMessageButBreaksTheLogLine) {
  std::optional<ELoggedError> error;
  // The %b turns into CR LF in the log only, and the second line gets no prefix of its own. The %
  // at the end has no letter after it and is kept.
  EXPECT_EQ(LoggedBy([&] { error.emplace("AdvUtils", "first%bsecond 100%"); }),
            "default ERROR: AdvUtils: ELoggedError: first\r\nsecond 100%\r\n");
  EXPECT_EQ(error->Message(), "first%bsecond 100%");
}

TEST_F(LoggedErrorTest, GivenLevelAndDetails) {
  std::optional<ELoggedException> error;
  // The details stay out of the written line and come back through LogText.
  EXPECT_EQ(LoggedBy([&] { error.emplace("MSI Log", LOG_CRITICAL, "m", "the details"); }),
            "default CRITICAL: MSI Log: ELoggedException: m\r\n");
  EXPECT_EQ(error->LogText(), "the details");
}

TEST_F(LoggedErrorTest, RaisingAndCatchingLogsNothingFurther) {
  const std::string logged = LoggedBy([] {
    try {
      try {
        throw EDerivedError("AdvUtils", "once");
      } catch (const ELoggedError&) {
        // Rethrows the same object, so no constructor runs and no second record is written.
        throw;
      }
    } catch (const Exception& error) {
      EXPECT_EQ(error.ClassName(), "EDerivedError");
    }
  });
  EXPECT_EQ(logged, "default ERROR: AdvUtils: EDerivedError: once\r\n");
}

// A stream that refuses writes once armed, as a lost disk does.
class TFailingStream : public TStringStream {
 public:
  std::size_t Write(const void* buffer, std::size_t count) override {
    // Throws before the inherited Write runs, so a refused write leaves nothing in the stream.
    // Code 5 appears again in the message box text.
    if (FFailing) throw EOSError(5);
    return TStringStream::Write(buffer, count);
  }
  bool FFailing = false;
};

// Pretends a display is present and collects the texts of the message boxes shown meanwhile.
class TRecordedMessageBoxes {
 public:
  TRecordedMessageBoxes() {
    // The handler captures this, so the object can't be copied and its destructor must take the
    // handler away again.
    platform::SetMessageBoxHandler(
        [this](std::string_view text, std::string_view) { Texts.emplace_back(text); });
  }
  ~TRecordedMessageBoxes() { platform::SetMessageBoxHandler(nullptr); }
  TRecordedMessageBoxes(const TRecordedMessageBoxes&) = delete;
  TRecordedMessageBoxes& operator=(const TRecordedMessageBoxes&) = delete;

  std::vector<std::string> Texts;

 private:
  test_support::TScopedEnv FDisplay{"DISPLAY", ":99"};
};

TEST_F(LoggedErrorTest, ConstructionSucceedsWhenTheOutputCannotBeWritten) {
  TRecordedMessageBoxes boxes;
  auto stream = std::make_unique<TFailingStream>();
  // The backend takes ownership of the stream; this pointer stays usable for arming it while the
  // backend lives.
  TFailingStream* failing = stream.get();
  TAdvLoggerStreamBackend backend(std::move(stream));
  Logger->SetOutput(backend.Channel().GetHandler());
  // Armed only after the backend is attached, so that setting up can't fail.
  failing->FFailing = true;

  ELoggedError error("AdvUtils", "disk gone");

  // Writing works again and the logger is detached before the local backend is destroyed;
  // otherwise the logger would keep a handler to a channel that is gone.
  failing->FFailing = false;
  Logger->SetOutput({});
  EXPECT_EQ(error.Message(), "disk gone");
  // The failed write reaches the user as one message box, not as an exception out of the error's
  // constructor.
  ASSERT_EQ(boxes.Texts.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the rest of the text open.
  EXPECT_EQ(
      boxes.Texts[0].rfind("Logging error: Exception EOSError raised: System Error.  Code: 5.", 0),
      0u)
      << boxes.Texts[0];
}

}  // namespace
}  // namespace zemlo
