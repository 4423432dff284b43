/*
 * Checks the logger end to end, from a logging call through the broadcast record to the lines its
 * backends write. Tests attach receivers to the logger's channel, log something, then compare the
 * captured records, the backend text, the counters or the files on disk. They share the global
 * logger, manager and default memory backend, which a runtime object sets up for a test and takes
 * down after it. Code that touches a backend, a channel or a handler directly does so under
 * TLoggingLock, while plain logging calls are made without it. Housekeeping, meaning rotation,
 * trimming and pruning, is provoked by setting the manager's counter or limits.
 */
#include "foundation/advlogger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "advlogger_test_support.h"
#include "platform/datetime.h"

namespace zemlo {
namespace {

namespace fs = std::filesystem;
using logger_test::ParseLogLine;
using logger_test::ReadFile;
using logger_test::ReadFileTail;
using logger_test::SplitLines;
using logger_test::TTempFolder;
using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

// Keeps a copy of every record the logger broadcasts.
class TRecordCatcher {
 public:
  // The handler is registered before the channel is linked, so no record can arrive while nobody
  // handles it. It is bound to this object's address, so a catcher has to stay where it was built.
  TRecordCatcher() {
    FChannel.RegisterHandler(SIG_LOG_RECORD, TAdvSignalHandler::Bind<&TRecordCatcher::Catch>(this));
    TLoggingLock lock;
    Logger->Receiver().ConnectTo(FChannel);
  }

  // Needs at least one caught record, since back() on an empty vector is undefined. The reference
  // is good until the next record, which may make the vector reallocate.
  const TAdvLogRecord& Last() const { return Records.back(); }

  std::vector<TAdvLogRecord> Records;

 private:
  // The signal carries a pointer to the logger's record. Copying it here lets tests inspect the
  // record after the logging call has returned.
  void Catch(const TAdvSignalRec& signal) {
    Records.push_back(*signal.Param1.AsPointer<const TAdvLogRecord>());
  }

  // Declared after Records and therefore destroyed before it, so the vector still exists while the
  // channel goes away.
  TAdvSignalChannel FChannel;
};

// Passes the address of a local string for the receiver to fill, and holds the lock during the
// call. The result stays empty when the receiver writes nothing, as with a backend that has no
// stream.
std::string TextOf(const TAdvSignalHandler& output) {
  std::string text;
  TLoggingLock lock;
  output({SIG_GET_TEXT, TVariant::FromPointer(&text), {}});
  return text;
}

std::string TextOf(TAdvLoggerBackend& backend) { return TextOf(backend.Channel().GetHandler()); }

// A file backend attached to nothing yet.
std::unique_ptr<TAdvLoggerStreamBackend> FileBackend(const std::string& path) {
  // OpenLogFile logs its own result before this backend exists, so that line goes to the current
  // output and not into the new file. When opening fails it returns null, and the backend is built
  // without a stream.
  return std::make_unique<TAdvLoggerStreamBackend>(LoggerManager->OpenLogFile(path));
}

void Connect(TAdvLoggerBackend& backend) {
  TLoggingLock lock;
  Logger->Receiver().ConnectTo(backend.Channel());
}

// Makes the next record run housekeeping.
void DueHousekeeping() {
  // Puts the counter where it stands once a full interval has been counted, so the next record
  // triggers the work and tests need not log some fifty records first.
  TLoggingLock lock;
  LoggerManager->Counter = TAdvLoggerManager::HousekeepingInterval;
}

// Gives a test a fresh runtime, so it starts with a single version line in the memory log and a
// counter of 1. Backends local to a test body are destroyed before the runtime.
class LoggerTest : public testing::Test {
 protected:
  TFoundationRuntime FRuntime;
};

TEST(LevelNameTest, ExactAndAtOrAbove) {
  // An exact lookup names just the defined levels, so 31 is unknown. The other form goes up to the
  // next defined level: 31 gives ERROR, 15 gives INFO and -5 gives DEBUG. Above CRITICAL, at 50,
  // there is nothing to go up to, so 51 is unknown in that form too.
  const struct {
    std::int32_t Level;
    bool Exact;
    const char* Name;
  } cases[] = {
      {30, true, "WARNING"},      {31, true, "unknown(31)"}, {31, false, "ERROR"},
      {60, false, "unknown(60)"}, {0, false, "DEBUG"},       {15, false, "INFO"},
      {50, false, "CRITICAL"},    {-5, false, "DEBUG"},      {51, false, "unknown(51)"},
      {-5, true, "unknown(-5)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LevelName(c.Level, c.Exact), c.Name) << c.Level << " exact " << c.Exact;
  }
}

TEST_F(LoggerTest, RecordsCarrySenderLevelChannelAndMessage) {
  TComponent component;
  component.SetName("Bar");
  const TObject plain;
  TRecordCatcher catcher;
  // A message without arguments keeps a stray percent sign, as in "100% done", yet %b still
  // becomes a line break; %B does not, so case matters. An empty sender text and a null object
  // both turn into "unknown".
  const struct {
    std::function<void()> Call;
    std::int32_t Level;
    const char* Sender;
    const char* Message;
  } cases[] = {
      {[] { Logger->Info("", "x"); }, LOG_INFO, "unknown", "x"},
      {[] { Logger->Debug("S", "100% done"); }, LOG_DEBUG, "S", "100% done"},
      {[] { Logger->Debug("S", "a%bb"); }, LOG_DEBUG, "S", "a\r\nb"},
      {[] { Logger->Debug("S", "a%Bb"); }, LOG_DEBUG, "S", "a%Bb"},
      {[] { Logger->Info("S", "%d files", {3}); }, LOG_INFO, "S", "3 files"},
      {[] {
         Logger->Info("S", "%s%b%d", {"x", 1});
       },
       LOG_INFO, "S", "x\r\n1"},
      {[&] { Logger->Info(&component, "c"); }, LOG_INFO, "TComponent [\"Bar\"]", "c"},
      {[&] { Logger->Debug(&plain, "%d", {7}); }, LOG_DEBUG, "TObject", "7"},
      {[] { Logger->Info(Logger, "self"); }, LOG_INFO, "logger", "self"},
      {[] { Logger->Info(static_cast<TObject*>(nullptr), "none"); }, LOG_INFO, "unknown", "none"},
      {[] { Logger->Error("failed %d", {1}); }, LOG_ERROR, "unknown", "failed 1"},
      {[] { Logger->Error("S", "e%d", {1}); }, LOG_ERROR, "S", "e1"},
      {[&] { Logger->Error(&plain, "e%s", {"!"}); }, LOG_ERROR, "TObject", "e!"},
      {[] { Logger->Log(LOG_WARNING, "S", "w"); }, LOG_WARNING, "S", "w"},
      {[] { Logger->SafeLog(LOG_CRITICAL, Logger, "c"); }, LOG_CRITICAL, "logger", "c"},
  };
  for (const auto& c : cases) {
    c.Call();
    const TAdvLogRecord& record = catcher.Last();
    EXPECT_EQ(record.Level, c.Level) << c.Message;
    EXPECT_EQ(record.Sender, c.Sender) << c.Message;
    EXPECT_EQ(record.Message, c.Message);
    EXPECT_EQ(record.Channel, "default");
    EXPECT_EQ(record.Details, "");
  }
  // An equal count proves that a call broadcasts exactly one record; the checks on Last() alone
  // would not notice extra ones.
  EXPECT_EQ(catcher.Records.size(), std::size(cases));
}

TEST_F(LoggerTest, RecordTimeIsTheLocalTimeOfTheCall) {
  TRecordCatcher catcher;
  const TDateTime before = platform::Now();
  Logger->Info("S", "now");
  const TDateTime after = platform::Now();
  // TDateTime counts days, and a day has 86,400,000 milliseconds. The margin allows for a record
  // time that is rounded to the millisecond while the two readings around it are not.
  const double oneMs = 1.0 / 86400000;
  EXPECT_GE(catcher.Last().Time, before - oneMs);
  EXPECT_LE(catcher.Last().Time, after + oneMs);
}

// Logs from its destructor; as a thread_local made before the thread's first record, it is
// destroyed after the logger's per-thread state, like a static logger at process exit.
struct TLogsWhenDestroyed {
  ~TLogsWhenDestroyed() { Logger->Info("S", "thread ends"); }
};

TEST_F(LoggerTest, LoggingAfterTheThreadsOwnStateIsGoneStillWorks) {
  TRecordCatcher catcher;
  std::thread([] {
    thread_local TLogsWhenDestroyed last;
    Logger->Info("S", "thread runs");
  }).join();
  // join() returns after the thread's thread_local objects are destroyed, so the record logged by
  // the destructor has arrived and the vector can be read without a lock.
  ASSERT_EQ(catcher.Records.size(), 2U);
  EXPECT_EQ(catcher.Last().Message, "thread ends");
}

TEST_F(LoggerTest, AttachedObjectsAreDescribedInDetails) {
  TComponent component;
  component.SetTag(5);
  const TObject plain;
  TRecordCatcher catcher;
  // Both objects are counted in the details, while the tag of 5 is the one property that shows up
  // in the text.
  const TObject* objects[] = {&plain, &component};
  const TVarRec args[] = {2};
  Logger->DoLog("S", LOG_INFO, "%d", args, objects);
  EXPECT_EQ(catcher.Last().Details, "   <2 object(s) attached>\r\n\rTag: 5\r\n");
}

TEST_F(LoggerTest, FormatErrorsReachTheCallerButNotASafeLogCaller) {
  // The text argument does not fit %d, so formatting the message fails and the exception reaches
  // the caller directly.
  EXPECT_THROW(Logger->Info("S", "%d files", {"three"}), EConvertError);
  // The guarded forms take no arguments; a failing backend is what can make them fail.
  auto backend = LoggerManager->CreateMemoryBackend();
  // Throwing for whatever record comes in means that an ERROR report of the failure cannot be
  // written by this backend either, which leaves standard error as the place to look.
  backend->SetFormatter([](const TAdvLogRecord&, std::string&) { throw EConvertError("bad"); });
  Connect(*backend);
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(Logger->SafeLog(LOG_INFO, "S", "guarded"));
  EXPECT_NO_THROW(Logger->SafeLog(LOG_INFO, Logger, "guarded"));
  const std::string reports = testing::internal::GetCapturedStderr();
  EXPECT_THAT(reports, HasSubstr("Logging error: Exception EConvertError raised: bad"));
  // The same failing backend without the guard: the exception passes through Log to the caller.
  // The capture of standard error has already ended here.
  EXPECT_THROW(Logger->Log(LOG_INFO, "S", "unguarded"), EConvertError);
}

TEST_F(LoggerTest, FormattingFailureIsReportedOnceAndRaised) {
  auto backend = LoggerManager->CreateMemoryBackend();
  // Fails for INFO records only, so the ERROR report itself can be written.
  backend->SetFormatter([&](const TAdvLogRecord& record, std::string& line) {
    if (record.Level == LOG_INFO) throw EConvertError("bad");
    backend->FormatRecord(record, line);
  });
  Connect(*backend);
  EXPECT_THROW(Logger->Info("S", "boom"), EConvertError);
  const std::vector<std::string> lines = SplitLines(TextOf(*backend));
  ASSERT_EQ(lines.size(), 1u);
  const auto line = ParseLogLine(lines[0]);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->Level, "ERROR");
  EXPECT_EQ(line->Sender, "TAdvLoggerStreamBackend");
  EXPECT_EQ(line->Message,
            "Error EConvertError raised with message: \"bad\" while tried to format log: boom");
  // The record that could not be formatted is not counted. Index 0 holds the total, so its 1 is
  // the ERROR report.
  EXPECT_EQ(backend->GetCount(LOG_INFO), 0);
  EXPECT_EQ(backend->GetCount(0), 1);
}

TEST_F(LoggerTest, BackendThresholdAndCounters) {
  auto backend = LoggerManager->CreateMemoryBackend();
  // A record below the threshold is neither written nor counted, while one exactly at the
  // threshold passes.
  backend->SetLevel(LOG_INFO);
  Connect(*backend);
  Logger->Debug("S", "dropped");
  EXPECT_EQ(TextOf(*backend), "");
  EXPECT_EQ(backend->GetCount(0), 0);
  Logger->Info("S", "kept");
  EXPECT_THAT(TextOf(*backend), HasSubstr("INFO: S: kept\r\n"));

  backend->SetLevel(0);
  for (const std::int32_t level : {10, 20, 40, 0, 300}) Logger->Log(level, "S", "x");
  EXPECT_EQ(backend->GetCount(0), 4);  // the INFO above, 10, 20 and 40; not 0 nor 300
  EXPECT_EQ(backend->GetCount(20), 2);
  EXPECT_EQ(backend->GetCount(40), 1);
  // With the threshold at 0 the five records are all written, which makes six lines with the kept
  // one. Levels 0 and 300 have no counter of their own and do not add to the total either, so
  // lines and count differ by two.
  EXPECT_EQ(SplitLines(TextOf(*backend)).size(), 6u);
}

TEST_F(LoggerTest, LineFormat) {
  // Level names here use the at-or-above form, so 15 prints as INFO and 55 as unknown(55). Details
  // follow the message after a lone carriage return, and the closing line break is added even if
  // they already end in one. The 1899 case lies before day zero of TDateTime, 1899-12-30, so its
  // time value is negative.
  const struct {
    platform::TDateTimeParts Time;
    std::int32_t Level;
    const char* Message;
    const char* Details;
    const char* Line;
  } cases[] = {
      {{2015, 3, 9, 14, 5, 22, 137},
       20,
       "Version 1.5 initialized.",
       "",
       "2015-03-09 14:05:22.137 default INFO: logger: Version 1.5 initialized.\r\n"},
      {{2015, 3, 9, 14, 5, 22, 999},
       15,
       "m",
       "",
       "2015-03-09 14:05:22.999 default INFO: logger: m\r\n"},
      {{2015, 3, 9, 14, 5, 23, 0},
       55,
       "m",
       "",
       "2015-03-09 14:05:23.000 default unknown(55): logger: m\r\n"},
      {{2015, 3, 9, 14, 5, 23, 7},
       10,
       "a\r\nb",
       "d1\r\nd2\r\n",
       "2015-03-09 14:05:23.007 default DEBUG: logger: a\r\nb\rd1\r\nd2\r\n\r\n"},
      {{1899, 12, 29, 23, 59, 59, 998},
       40,
       "m",
       "",
       "1899-12-29 23:59:59.998 default ERROR: logger: m\r\n"},
      {{2000, 1, 1, 0, 0, 0, 1},
       50,
       "m",
       "",
       "2000-01-01 00:00:00.001 default CRITICAL: logger: m\r\n"},
  };
  // The backend borrows a stream passed by pointer. Declaring the stream first makes it outlive
  // the backend.
  TStringStream stream;
  TAdvLoggerStreamBackend backend(&stream);
  for (const auto& c : cases) {
    const TAdvLogRecord record{
        platform::EncodeDateTime(c.Time), c.Level, "default", "logger", c.Message, c.Details};
    // Starting from a filled string shows that FormatRecord replaces the text and does not append
    // to it.
    std::string line = "previous content";
    backend.FormatRecord(record, line);
    EXPECT_EQ(line, c.Line);
  }
}

// Lines reuse the text of their second; every millisecond and its rounding must still be the
// one the date decoder gives, across seconds and midnight, for times between milliseconds too.
TEST_F(LoggerTest, LineTimestampsMatchTheDateDecoder) {
  TStringStream stream;
  TAdvLoggerStreamBackend backend(&stream);
  const TDateTime start = platform::EncodeDateTime({2015, 3, 9, 23, 59, 58, 0});
  constexpr double kQuarterMilliSecond = 0.25 / (24 * 60 * 60 * 1000);
  std::string line;
  // 12,000 steps of a quarter millisecond cover three seconds from 23:59:58, so step 8000 falls on
  // midnight. Steps that are not multiples of four lie between two milliseconds and test the
  // rounding.
  for (int step = 0; step < 4 * 3000; ++step) {
    const TDateTime time = start + step * kQuarterMilliSecond;
    backend.FormatRecord({time, LOG_INFO, "default", "s", "m", ""}, line);
    const std::string expected = platform::FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", time);
    ASSERT_EQ(line.substr(0, expected.size()), expected) << "step " << step;
  }
}

TEST_F(LoggerTest, WriteTextAppendsRawTextAndReportsTheLine) {
  TStringStream stream;
  TAdvLoggerStreamBackend backend(&stream);
  Connect(backend);
  Logger->Info("S", "one");
  {
    TLoggingLock lock;
    // WriteText adds no timestamp and no line break, so the next record continues right behind the
    // raw text. The text is still reported as a line, which is how it becomes LastLine.
    backend.WriteText("raw text");
  }
  EXPECT_EQ(Logger->LastLine(), "raw text");
  EXPECT_THAT(stream.DataString(), EndsWith("INFO: S: one\r\nraw text"));
  EXPECT_EQ(TextOf(backend), stream.DataString());
  Logger->Info("S", "two");
  EXPECT_THAT(Logger->LastLine(), EndsWith(" default INFO: S: two\r\n"));
}

// Line reports share the backend's reused line buffers: one kept by a receiver must never
// change when later lines are written.
class TLineKeeper {
 public:
  TLineKeeper() {
    FChannel.RegisterHandler(SIG_LINE_WRITTEN, TAdvSignalHandler::Bind<&TLineKeeper::Keep>(this));
    TLoggingLock lock;
    Logger->Receiver().ConnectTo(FChannel);
  }

  std::vector<TVariant> Lines;

 private:
  // Stores the variant itself and not a copy of its text; otherwise a line buffer reused too early
  // would go unnoticed.
  void Keep(const TAdvSignalRec& signal) { Lines.push_back(signal.Param1); }

  TAdvSignalChannel FChannel;
};

TEST_F(LoggerTest, KeptLineReportsStayUnchanged) {
  TStringStream stream;
  TAdvLoggerStreamBackend backend(&stream);
  Connect(backend);
  TLineKeeper keeper;
  constexpr int kLines = 12;
  for (int i = 0; i < kLines; ++i) Logger->Info("S", "line %d", {i});
  // One record is reported twice, by the default output and by the backend connected here, so
  // record i owns the entries 2i and 2i+1, and twelve records give 24.
  ASSERT_EQ(keeper.Lines.size(), 2u * kLines);  // the output's and this backend's
  for (int i = 0; i < kLines; ++i) {
    const std::string ending = " default INFO: S: line " + std::to_string(i) + "\r\n";
    EXPECT_THAT(keeper.Lines[2 * i].AsStringRef(), EndsWith(ending));
    EXPECT_THAT(keeper.Lines[2 * i + 1].AsStringRef(), EndsWith(ending));
  }
  EXPECT_EQ(Logger->LastLine(), keeper.Lines.back().AsStringRef());

  TLoggingLock lock;
  // Sends a number where a string is usual: the logger takes the text form of the value as its
  // last line.
  Logger->Receiver().GetHandler()({SIG_LINE_WRITTEN, 42, {}});
  EXPECT_EQ(Logger->LastLine(), "42");
}

TEST_F(LoggerTest, StartUpLogsTheVersionLineToMemoryOnly) {
  const std::vector<std::string> lines = SplitLines(TextOf(*DefaultBackend));
  ASSERT_EQ(lines.size(), 1u);
  const auto line = ParseLogLine(lines[0]);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->Channel, "default");
  EXPECT_EQ(line->Level, "INFO");
  EXPECT_EQ(line->Sender, "logger");
  EXPECT_EQ(line->Message, "Version 1.5 initialized.");
  EXPECT_EQ(DefaultBackend->GetLevel(), LOG_DEBUG);
  EXPECT_TRUE(SameHandler(Logger->GetOutput(), DefaultBackend->Channel().GetHandler()));
  // The manager is the first peer. Housekeeping has to run before the record is written, because
  // the rotation test expects the record that triggers a rotation in the new file.
  EXPECT_EQ(Logger->Receiver().Peers().Count(), 2);
  EXPECT_TRUE(
      SameHandler(Logger->Receiver().Peers().Items(0), LoggerManager->Channel().GetHandler()));
}

// The files are read through their backends: Windows lets no other reader into a new log file
// while the logger holds it.
TEST_F(LoggerTest, SetOutputCopiesTheMemoryLogOnlyWhenLeavingTheDefaultBackend) {
  TTempFolder folder;
  // Opening logs a line to the memory log. The three backends are therefore made before the memory
  // text is captured, or the comparison with the copy in the first file would fail.
  auto a = FileBackend(folder / "a.log");
  auto b = FileBackend(folder / "b.log");
  auto c = FileBackend(folder / "c.log");
  Logger->Debug("S", "before any file");
  const std::string memory = TextOf(*DefaultBackend);
  const std::int32_t memoryCount = DefaultBackend->GetCount(0);

  Logger->SetOutput(a->Channel().GetHandler());
  EXPECT_EQ(TextOf(*a), memory);
  EXPECT_EQ(a->GetCount(0), memoryCount);
  Logger->Info("S", "into a");

  Logger->SetOutput(b->Channel().GetHandler());  // file to file: nothing copied
  Logger->Info("S", "into b");
  // The single line is the record just logged. Had the switch from the first file copied anything,
  // there would be more.
  ASSERT_EQ(SplitLines(TextOf(*b)).size(), 1u);

  // An empty handler stands for the default backend. Its text was kept when it was copied out, so
  // later records continue after the old ones.
  Logger->SetOutput(TAdvSignalHandler());  // back to memory, nothing copied
  EXPECT_TRUE(SameHandler(Logger->GetOutput(), DefaultBackend->Channel().GetHandler()));
  EXPECT_EQ(TextOf(*DefaultBackend), memory);
  Logger->Info("S", "into memory");

  Logger->SetOutput(c->Channel().GetHandler());  // the whole memory text again
  EXPECT_EQ(TextOf(*c), TextOf(*DefaultBackend));
  EXPECT_THAT(TextOf(*c), HasSubstr("S: into memory\r\n"));
  EXPECT_THAT(TextOf(*a), EndsWith("INFO: S: into a\r\n"));
}

TEST_F(LoggerTest, TransferOutputMovesTextAndCountersOnce) {
  auto from = LoggerManager->CreateMemoryBackend();
  auto to = LoggerManager->CreateMemoryBackend();
  {
    TLoggingLock lock;
    from->WriteText("text\r\n");
    // Transferred counts are added to those already there: 3 joins the 1 in the target and makes
    // 4. Index 255 is past the last counter and is ignored on both sides. The source keeps its
    // text and counts, so the transfer is a copy.
    from->AddCount(0, 3);
    from->AddCount(254, 4);
    from->AddCount(255, 5);
    to->AddCount(0, 1);
    TAdvLogger::TransferOutput(to->Channel().GetHandler(), from->Channel().GetHandler());
  }
  EXPECT_EQ(TextOf(*to), "text\r\n");
  EXPECT_EQ(to->GetCount(0), 4);
  EXPECT_EQ(to->GetCount(254), 4);
  EXPECT_EQ(to->GetCount(255), 0);  // indices 0 to 254 only
  EXPECT_EQ(TextOf(*from), "text\r\n");
  EXPECT_EQ(from->GetCount(0), 3);
}

TEST_F(LoggerTest, ChannelChangeIsLoggedUnderTheOldName) {
  Logger->SetChannel("svc");
  Logger->Info("S", "after");
  std::vector<std::string> lines = SplitLines(TextOf(*DefaultBackend));
  // The version line, the channel change and the record after it. The change is logged before the
  // new name takes effect, so that line still carries the old one.
  ASSERT_EQ(lines.size(), 3u);
  auto change = ParseLogLine(lines[1]);
  auto after = ParseLogLine(lines[2]);
  ASSERT_TRUE(change && after);
  EXPECT_EQ(change->Channel, "default");
  EXPECT_EQ(change->Sender, "logger");
  EXPECT_EQ(change->Message, "Channel has been changed to svc.");
  EXPECT_EQ(after->Channel, "svc");
  EXPECT_EQ(Logger->Channel(), "svc");
}

TEST_F(LoggerTest, LoggerAnswersAndForwardsSignals) {
  const TAdvSignalHandler logger = Logger->Receiver().GetHandler();
  // Held to the end because signals go straight to the handler. TextOf takes the lock again on
  // this thread, so the lock has to be re-entrant.
  TLoggingLock lock;
  logger({SIG_SET_CHANNEL, "jobs", {}});
  std::string channel;
  logger({SIG_GET_CHANNEL, TVariant::FromPointer(&channel), {}});
  EXPECT_EQ(channel, "jobs");

  logger({SIG_SET_LEVEL, LOG_WARNING, {}});  // forwarded to the output backend
  EXPECT_EQ(DefaultBackend->GetLevel(), LOG_WARNING);
  std::int32_t level = 0;
  logger({SIG_GET_LEVEL, TVariant::FromPointer(&level), {}});
  EXPECT_EQ(level, LOG_WARNING);

  std::string text;
  logger({SIG_GET_TEXT, TVariant::FromPointer(&text), {}});
  EXPECT_EQ(text, TextOf(*DefaultBackend));
  const std::vector<std::string> lines = SplitLines(text);
  // The version line, the channel change and the level change. The last one is an INFO line and is
  // written even though the new WARNING threshold drops such records from then on.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[2],
              EndsWith(" jobs INFO: TAdvLoggerStreamBackend: LogLevel Changed to WARNING."));

  logger({SIG_LINE_WRITTEN, "reported", {}});
  EXPECT_EQ(Logger->LastLine(), "reported");

  // A finished record sent as a signal keeps its own channel and sender, here "c" and "s", and not
  // the logger's. ERROR is needed to pass the WARNING threshold set above.
  TAdvLogRecord record{0, LOG_ERROR, "c", "s", "forwarded", ""};
  logger({SIG_LOG_RECORD, TVariant::FromPointer(&record), {}});
  EXPECT_THAT(TextOf(*DefaultBackend), EndsWith(" c ERROR: s: forwarded\r\n"));
}

TEST_F(LoggerTest, DescribesItself) {
  std::string text = "unchanged";
  DescriptorList->Describe(dmName, Logger, text);
  EXPECT_EQ(text, "logger");
  DescriptorList->Describe(dmDetails, Logger, text);
  EXPECT_EQ(text, "Version: 1.5 \r\nChannel: default");
  text = "unchanged";
  // A mode the logger does not describe itself for leaves the caller's text as it was.
  DescriptorList->Describe(static_cast<TAdvDescribeMode>(2), Logger, text);
  EXPECT_EQ(text, "unchanged");
  EXPECT_EQ(TAdvLogger::GetVersion(), "1.5");
}

TEST(LoggerLifecycleTest, DestructionIsLoggedAndUnlinksEveryPeer) {
  TStringStream stream;
  // Declared outside the block so that it outlives the runtime. The test can then see that the
  // logger unlinked it and that the farewell line was written before that.
  std::unique_ptr<TAdvLoggerStreamBackend> backend;
  {
    TFoundationRuntime runtime;
    backend = std::make_unique<TAdvLoggerStreamBackend>(&stream);
    Connect(*backend);
    // The default memory backend and the one just made.
    EXPECT_EQ(LoggerManager->Backends().size(), 2u);
    EXPECT_EQ(backend->Channel().Peers().Count(), 1);
    // Freed before the runtime: it leaves the manager's list.
    auto memory = LoggerManager->CreateMemoryBackend();
    EXPECT_EQ(LoggerManager->Backends().size(), 3u);
    memory.reset();
    EXPECT_EQ(LoggerManager->Backends().size(), 2u);
  }
  EXPECT_EQ(Logger, nullptr);
  EXPECT_EQ(LoggerManager, nullptr);
  EXPECT_EQ(DefaultBackend, nullptr);
  EXPECT_EQ(DescriptorList, nullptr);
  EXPECT_EQ(backend->Channel().Peers().Count(), 0);
  EXPECT_THAT(stream.DataString(), EndsWith("INFO: logger: Logger destroyed.\r\n"));
}

TEST_F(LoggerTest, HousekeepingRunsOnEvery51stRecord) {
  LoggerManager->MaxMemorySize = 1;      // so each housekeeping visibly trims the memory log
  EXPECT_EQ(LoggerManager->Counter, 1);  // the version line
  // The version line was record 1, so these 49 records bring the counter to 50 without any
  // housekeeping. Record 51 runs it and resets the counter to 0. Another 50 records, 52 to 101,
  // lead up to the next run at 102.
  for (int i = 2; i <= 50; ++i) Logger->Info("S", "record %d", {i});
  EXPECT_EQ(LoggerManager->Counter, 50);
  EXPECT_THAT(TextOf(*DefaultBackend), HasSubstr("Version 1.5 initialized."));
  Logger->Info("S", "record 51");
  EXPECT_EQ(LoggerManager->Counter, 0);
  EXPECT_THAT(TextOf(*DefaultBackend), Not(HasSubstr("Version 1.5 initialized.")));
  for (int i = 52; i <= 101; ++i) Logger->Info("S", "record %d", {i});
  EXPECT_EQ(LoggerManager->Counter, 50);
  Logger->Info("S", "record 102");
  EXPECT_EQ(LoggerManager->Counter, 0);
}

TEST(RotatedLogFileNameTest, ContinuesTheNumberAfterTheFirstDoubleHyphen) {
  // The name is cut at its first double hyphen, even one in a folder name, so "/a--b/x.log"
  // becomes "/a--2.log". A number after the hyphens is raised by one if an extension follows it:
  // 41 becomes 42, but "x--2" without an extension starts at 2. The result ends in .log whatever
  // the old extension was.
  const struct {
    const char* Name;
    const char* Rotated;
  } cases[] = {
      {"/logs/svc-a.log", "/logs/svc-a--2.log"},
      {"/logs/svc-a--2.log", "/logs/svc-a--3.log"},
      {"/logs/svc-a--41.txt", "/logs/svc-a--42.log"},
      {"/a--b/x.log", "/a--2.log"},
      {"/logs/x--y.log", "/logs/x--2.log"},
      {"/logs/x--.log", "/logs/x--2.log"},
      {"/logs/x--2", "/logs/x--2.log"},
      {"/lo.gs/x--5", "/lo.gs/x--2.log"},
      {"/logs/svclog", "/logs/svclog--2.log"},
  };
  for (const auto& c : cases) EXPECT_EQ(RotatedLogFileName(c.Name), c.Rotated);
}

class LogFileTest : public LoggerTest {
 protected:
  // Grows the backend's file to `size` bytes by writing only the last one (the rest stays a
  // hole where the file system has them). Through the backend's own stream, since Windows lets
  // nobody else change a log file the logger holds.
  static void GrowFile(TAdvLoggerStreamBackend& backend, std::int64_t size) {
    // Writes to the stream directly, so no line is reported or counted. The backend must hold an
    // open file stream, as the cast result is used unchecked. Writing one byte at size - 1 leaves
    // the file exactly `size` bytes long.
    TLoggingLock lock;
    auto* file = dynamic_cast<TFileStream*>(backend.Stream());
    file->Seek(size - 1, TSeekOrigin::soBeginning);
    file->WriteBuffer(std::string(1, '\0'));
  }
  static std::string FileNameOf(const TAdvLoggerStreamBackend& backend) {
    TLoggingLock lock;
    const auto* file = dynamic_cast<const TFileStream*>(backend.Stream());
    // Empty when the backend has no stream or one that is not a file. The name is copied while the
    // lock is held.
    return file != nullptr ? file->FileName() : "";
  }

  // Destroyed after a test's local backends, which have closed their files by then, but before the
  // runtime of the base fixture.
  TTempFolder FFolder;
};

TEST_F(LogFileTest, OpenLogFileAppendsToAnExistingFileAndLogsIt) {
  const std::string path = FFolder / "svc.log";
  std::ofstream(path, std::ios::binary) << "earlier run\r\n";
  auto stream = LoggerManager->OpenLogFile(path);
  ASSERT_TRUE(stream);
  // "earlier run" and its line break are 13 bytes, so writing starts behind the old content.
  EXPECT_EQ(stream->Position(), 13);
  EXPECT_THAT(TextOf(*DefaultBackend),
              HasSubstr(" default INFO: AdvUtils: Opened logfile: " + path));
}

TEST_F(LogFileTest, UnopenableLogFileGivesNothingAndLogsTheError) {
  std::ofstream(FFolder / "file") << "x";
  // One path lies in a folder that does not exist, the other treats a plain file as a folder.
  for (const std::string& path : {FFolder / "missing/svc.log", FFolder / "file/svc.log"}) {
    EXPECT_EQ(LoggerManager->OpenLogFile(path), nullptr);
    EXPECT_THAT(TextOf(*DefaultBackend),
                HasSubstr(" default ERROR: unknown: AdvUtils: Failed to open logfile: " + path +
                          "  Error EOSError: System Error.  Code: "));
    // A backend without a stream drops its output and keeps the program running.
    TAdvLoggerStreamBackend backend(LoggerManager->OpenLogFile(path));
    Logger->SetOutput(backend.Channel().GetHandler());
    EXPECT_NO_THROW(Logger->Info("S", "dropped"));
    EXPECT_EQ(TextOf(backend), "");
    // Back to memory before the local backend is destroyed, and so that the error for the second
    // path reaches the memory log where the loop looks for it.
    Logger->SetOutput(TAdvSignalHandler());
  }
}

TEST_F(LogFileTest, RotationContinuesInNumberedFiles) {
  auto backend = FileBackend(FFolder / "svc-a.log");
  Logger->SetOutput(backend->Channel().GetHandler());
  // 8,388,608 bytes is 8 MiB, exactly the default limit, and reaching it is enough to rotate. One
  // byte less, further down, is not.
  GrowFile(*backend, 8388608);
  DueHousekeeping();
  Logger->Info("S", "first in --2");
  ASSERT_EQ(FileNameOf(*backend), FFolder / "svc-a--2.log");
  // The old file is still the output while the next one is opened, so it receives the line naming
  // its successor. Only the tail is read because the file is padded to 8 MiB.
  EXPECT_THAT(ReadFileTail(FFolder / "svc-a.log", 1000),
              EndsWith("INFO: AdvUtils: Opened logfile: " + (FFolder / "svc-a--2.log") + "\r\n"));
  // Read through the backend, which holds the new file (shared with no reader on Windows).
  const std::vector<std::string> lines = SplitLines(TextOf(*backend));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], EndsWith("INFO: S: first in --2"));

  GrowFile(*backend, 8388607);  // below the limit: stays
  DueHousekeeping();
  Logger->Info("S", "still in --2");
  EXPECT_EQ(FileNameOf(*backend), FFolder / "svc-a--2.log");
  GrowFile(*backend, 9000000);
  DueHousekeeping();
  Logger->Info("S", "first in --3");
  EXPECT_EQ(FileNameOf(*backend), FFolder / "svc-a--3.log");
}

TEST_F(LogFileTest, BorrowedFileStreamIsNeverRotated) {
  TFileStream stream(FFolder / "borrowed.log", platform::fmCreate);
  TAdvLoggerStreamBackend backend(&stream);
  Connect(backend);
  // Far above the limit, so the size alone would call for a rotation. The backend does not own
  // this stream and therefore must not replace it.
  GrowFile(backend, 20 * MegaByte);
  DueHousekeeping();
  Logger->Info("S", "stays");
  EXPECT_EQ(backend.Stream(), &stream);
  EXPECT_FALSE(fs::exists(FFolder / "borrowed--2.log"));
}

// Output lost at a rotation (the log folder taken away) is said on standard error, since the
// log cannot say it, and comes back in the rotated file once that can be opened.
TEST_F(LogFileTest, LostRotationTargetIsReopenedOnceItCanBe) {
  // A folder with the name of the next log file makes opening that file fail until the folder is
  // removed.
  fs::create_directory(FFolder / "svc--2.log");
  LoggerManager->MaxFileSize = MegaByte;
  auto backend = FileBackend(FFolder / "svc.log");
  Logger->SetOutput(backend->Channel().GetHandler());
  GrowFile(*backend, MegaByte);
  // The capture spans the loss, the silent second attempt and the recovery, so the comparison at
  // the end shows one message for the loss and one for the return.
  testing::internal::CaptureStderr();
  DueHousekeeping();
  EXPECT_NO_THROW(Logger->Info("S", "dropped"));
  DueHousekeeping();  // still cannot be opened: quietly tried again
  EXPECT_NO_THROW(Logger->Info("S", "dropped too"));
  EXPECT_EQ(backend->Stream(), nullptr);
  EXPECT_THAT(
      ReadFile(FFolder / "svc.log"),
      HasSubstr("ERROR: unknown: AdvUtils: Failed to open logfile: " + (FFolder / "svc--2.log")));
  EXPECT_THAT(ReadFile(FFolder / "svc.log"), Not(HasSubstr("dropped")));

  fs::remove(FFolder / "svc--2.log");
  DueHousekeeping();
  Logger->Info("S", "back");
  const std::string stderrText = testing::internal::GetCapturedStderr();

  EXPECT_EQ(FileNameOf(*backend), FFolder / "svc--2.log");
  const std::vector<std::string> lines = SplitLines(TextOf(*backend));
  // Unlike in a normal rotation, the line about the opening stands in the new file itself, as
  // there was no old stream left to take it.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], EndsWith("INFO: AdvUtils: Opened logfile: " + (FFolder / "svc--2.log")));
  EXPECT_THAT(lines[1], EndsWith("INFO: S: back"));
  EXPECT_EQ(stderrText, "Log output lost: " + (FFolder / "svc--2.log") +
                            " cannot be opened; it is tried again as the program logs on.\n"
                            "Log output restored: " +
                            (FFolder / "svc--2.log") + "\n");
}

TEST_F(LogFileTest, PruningDeletesTheOldestLogsUntil8MiBRemain) {
  // Twelve 1 MiB logs a minute apart; older still, a folder matching the mask (its 1 MiB
  // content counts, but it cannot be deleted as a file) and the log this process writes.
  const auto now = fs::file_time_type::clock::now();
  // The time is set last, since creating and resizing the file would update it.
  auto makeLog = [&](const std::string& name, std::chrono::minutes age) {
    std::ofstream(FFolder / name).close();
    fs::resize_file(FFolder / name, MegaByte);
    fs::last_write_time(FFolder / name, now - age);
  };
  fs::create_directory(FFolder / "stuck.log");
  makeLog("stuck.log/inner.log", std::chrono::minutes(0));
#ifndef _WIN32  // Windows' C runtime sets no folder's time; the folder is then the newest
  fs::last_write_time(FFolder / "stuck.log", now - std::chrono::minutes(120));
#endif
  makeLog("current.log", std::chrono::minutes(0));
  auto current = FileBackend(FFolder / "current.log");
  // At 90 minutes this log is older than the twelve numbered ones, so age alone would have it
  // deleted before them. It survives because a backend holds it open.
  fs::last_write_time(FFolder / "current.log", now - std::chrono::minutes(90));
  // Ages run from 60 minutes for old-10 down to 49 for old-21, so a lower number means an older
  // file.
  for (int i = 0; i < 12; ++i)
    makeLog("old-" + std::to_string(10 + i) + ".log", std::chrono::minutes(60 - i));
  // Does not match the mask. If its 5 MiB were counted, more than six logs would have to go.
  std::ofstream(FFolder / "other.txt").close();
  fs::resize_file(FFolder / "other.txt", 5 * MegaByte);

  LoggerManager->PruneLogDir();  // no log folder configured: nothing happens
  EXPECT_TRUE(fs::exists(FFolder / "old-10.log"));

  LoggerManager->LogDir = FFolder.Path();
  LoggerManager->PruneLogDir();
  // 14 MiB counted; the six oldest deletable files go, leaving 8 MiB.
  for (int i = 0; i < 12; ++i) {
    // Twelve numbered logs, the folder's content and the current log make 14 MiB. Removing old-10
    // to old-15 brings that down to 8.
    EXPECT_EQ(fs::exists(FFolder / ("old-" + std::to_string(10 + i) + ".log")), i >= 6) << i;
  }
  EXPECT_TRUE(fs::exists(FFolder / "stuck.log/inner.log"));
  EXPECT_TRUE(fs::exists(FFolder / "current.log"));
  EXPECT_TRUE(fs::exists(FFolder / "other.txt"));
}

TEST_F(LoggerTest, MemoryBackendsAreTrimmedToTheirLast80PercentFromALineStart) {
  auto first = LoggerManager->CreateMemoryBackend();
  auto second = LoggerManager->CreateMemoryBackend();
  auto fill = [](TAdvLoggerStreamBackend& backend, int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) text += "line " + std::to_string(i) + " of the memory log\r\n";
    TLoggingLock lock;
    backend.WriteText(text);
    return text;
  };
  const std::string defaultText = TextOf(*DefaultBackend);
  const std::string firstText = fill(*first, 2500);
  std::string secondText = fill(*second, 500);
  // The limit applies to the memory logs taken together. These two fills come to 85,280 bytes,
  // under 102,400; the 800 lines added next raise them to 107,570.
  LoggerManager->TrimMemoryBackends();  // below the limit together: nothing changes
  ASSERT_EQ(TextOf(*first), firstText);
  secondText += fill(*second, 800);
  ASSERT_GE(defaultText.size() + firstText.size() + secondText.size(), 102400u);

  LoggerManager->TrimMemoryBackends();
  for (const auto& [backend, original] :
       {std::pair{first.get(), firstText}, std::pair{second.get(), secondText},
        std::pair{DefaultBackend, defaultText}}) {
    // Rebuilds the expected text: drop the first fifth, then go on to the start of the next line.
    // The default log holds one line, so the cut falls inside it and nothing remains.
    std::string kept = original.substr(original.size() / 5);
    if (kept.find("\r\n") != std::string::npos) kept.erase(0, kept.find("\r\n") + 2);
    EXPECT_EQ(TextOf(*backend), kept);
  }
  Logger->Info("S", "appended");
  EXPECT_THAT(TextOf(*DefaultBackend), EndsWith("S: appended\r\n"));
}

}  // namespace
}  // namespace zemlo
