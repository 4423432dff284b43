/*
 * Turns logging calls into records, passes each as a SIG_LOG_RECORD signal through the logger's
 * channel, and has stream backends format and write it as a line. A backend then announces the
 * text with SIG_LINE_WRITTEN, which the logger remembers and passes on. The manager counts records
 * and now and then reopens lost files, rotates and prunes log files and trims memory logs. One
 * process-wide LoggingLock guards the shared state; methods that hold it call others that take it,
 * so it must be re-entrant. TFoundationRuntime builds the global objects in dependency order and
 * takes them down in reverse.
 */
#include "foundation/advlogger.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <iterator>
#include <limits>
#include <set>
#include <system_error>

#include "foundation/advlocations.h"
#include "foundation/advutils.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/threads.h"

namespace zemlo {

// These pointers own nothing. TFoundationRuntime holds the objects, sets each pointer once its
// object is built and nulls it after the object is destroyed, so Logger is still null while the
// runtime's logger is being constructed.
TAdvLogger* Logger = nullptr;
TAdvLoggerManager* LoggerManager = nullptr;
TAdvLoggerStreamBackend* DefaultBackend = nullptr;

namespace {

// Reused text buffers give back memory beyond this after an exceptionally long record.
constexpr std::size_t kKeptCapacity = 64 * 1024;
// Room on the stack for the formatted message; longer ones are formatted twice.
constexpr std::size_t kStackMessageRoom = 1024;
constexpr std::string_view kUnknownSender = "unknown";

constexpr std::int64_t kMSecsPerDay = 24 * 60 * 60 * 1000;

// Rounds towards minus infinity for a positive divisor: -1 by 1000 gives -1, where plain division
// gives 0. That keeps the milliseconds left over in CurrentLocalTime between 0 and 999 before 1970
// too.
std::int64_t FloorDiv(std::int64_t value, std::int64_t divisor) {
  return value >= 0 ? value / divisor : (value - divisor + 1) / divisor;
}

// Swapping with an empty string really frees the buffer, which clear() need not do. The text is
// lost as well, so call this when its content is no longer needed.
void ReleaseIfHuge(std::string& text) {
  if (text.capacity() > kKeptCapacity) std::string().swap(text);
}

// The current local date-time. Reading the clock is a vDSO call, and the time-zone conversion
// runs once per second per thread, so logging costs no system call for the time.
TDateTime CurrentLocalTime() {
  // The smallest value stands for "nothing cached", so a thread's first call does the conversion.
  thread_local std::int64_t cachedSecond = std::numeric_limits<std::int64_t>::min();
  thread_local TDateTime cachedSecondStart = 0;
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t msecs = std::chrono::floor<std::chrono::milliseconds>(sinceEpoch).count();
  const std::int64_t second = FloorDiv(msecs, 1000);
  if (second != cachedSecond) {
    cachedSecondStart = platform::EncodeDateTime(platform::LocalTimeFromUnix(second));
    // Set after the conversion, so that a conversion that throws does not leave the new second
    // marked as cached.
    cachedSecond = second;
  }
  // Adds the rest of the second as a fraction of a day: at 1500 ms the second is 1 and 500 /
  // 86,400,000 is added.
  return cachedSecondStart + static_cast<double>(msecs - second * 1000) / kMSecsPerDay;
}

// A message without arguments: literal text in which each "%b" becomes CR LF.
void CopyLiteral(std::string& text, std::string_view message) {
  text.assign(message);
  // Two characters replace two, so the text keeps its length and the search can go on right behind
  // them. Other percent signs stay as they are.
  for (std::size_t at = text.find("%b"); at != std::string::npos; at = text.find("%b", at + 2)) {
    text[at] = '\r';
    text[at + 1] = '\n';
  }
}

// Formats into the reused buffer by way of the stack: formatting straight into the buffer would
// first fill it with zeros up to its capacity at every record, however large an earlier long
// message left it. Only a message longer than the stack room is formatted again, in place.
void FormatInto(std::string& text, std::string_view format, TVarRecs args) {
  // Without arguments the text is not treated as a format, so a caller may log a message that
  // happens to contain "%s".
  if (args.empty()) {
    CopyLiteral(text, format);
    return;
  }
  std::array<char, kStackMessageRoom> room;
  const std::size_t fitted = FormatBuf(room.data(), room.size(), format, args);
  // A result that fills the room completely may have been cut off, so it counts as too long: 1023
  // characters are accepted here, 1024 are formatted again below.
  if (fitted < room.size()) {
    text.assign(room.data(), fitted);
    return;
  }
  // Starts with the capacity the buffer already has, or 2048 if that is less, to spare an
  // allocation. A message of 3000 characters that fills 2048 is tried again with 4096.
  text.resize(std::max(text.capacity(), 2 * room.size()));
  for (;;) {
    const std::size_t written = FormatBuf(text.data(), text.size(), format, args);
    if (written < text.size()) {
      text.resize(written);
      return;
    }
    text.resize(text.size() * 2);
  }
}

void DescribeObjects(std::string& details, std::span<const TObject* const> objects) {
  details.clear();
  if (objects.empty()) return;
  details = Format("   <%d object(s) attached>%b", {static_cast<std::int32_t>(objects.size())});
  for (const TObject* object : objects) {
    // Each object gets a fresh string because a describer may assign instead of append, as
    // TAdvLogger::Describe does, and could otherwise wipe out what has been gathered so far.
    std::string description;
    DescriptorList->Describe(dmDetails, object, description);
    details += description;
  }
}

// Without `exact`, this takes the first row whose level is not below the one asked for, which
// relies on the rows being in ascending order. With rows at 10 and 20, level 15 finds the row at
// 20; a level above the last row finds nothing.
const TAdvLogLevelName* FindLevel(std::int32_t level, bool exact) {
  for (const TAdvLogLevelName& row : LogLevelNames) {
    if (exact ? row.Level == level : level <= row.Level) return &row;
  }
  return nullptr;
}

// The name of `level` as a line shows it; `unknown` holds the text of a level without a name.
std::string_view LineLevelName(std::int32_t level, std::string& unknown) {
  // The result points either into the table or into `unknown`, so it must not be used after
  // `unknown` is gone or changed. A level with a row costs no allocation.
  if (const TAdvLogLevelName* row = FindLevel(level, false)) return row->Name;
  unknown = LevelName(level, false);
  return unknown;
}

// Fills a line that was sized beforehand for exactly what is put into it.
class TLineWriter {
 public:
  // There is no bounds check: the caller's length sum must cover each character put in, or the
  // writer runs past the end of the string.
  explicit TLineWriter(std::string& line) : FOut(line.data()) {}
  TLineWriter& operator<<(std::string_view text) {
    FOut = std::copy(text.begin(), text.end(), FOut);
    return *this;
  }
  TLineWriter& operator<<(char c) {
    *FOut++ = c;
    return *this;
  }

 private:
  char* FOut;
};

// Fills from the right with leading zeros: 7 in two digits becomes "07". The value must not be
// negative, and digits beyond the given count are dropped.
void PutDigits(char* out, int value, int digits) {
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// Writes digits and leaves the separators at offsets 4, 7, 10, 13, 16 and 19 alone; `stamp` must
// already contain them, as the template in Timestamp does.
void FillTimestamp(char* stamp, const platform::TDateTimeParts& parts) {
  PutDigits(stamp, parts.Year, 4);
  PutDigits(stamp + 5, parts.Month, 2);
  PutDigits(stamp + 8, parts.Day, 2);
  PutDigits(stamp + 11, parts.Hour, 2);
  PutDigits(stamp + 14, parts.Minute, 2);
  PutDigits(stamp + 17, parts.Second, 2);
  PutDigits(stamp + 20, parts.Millisecond, 3);
}

// std::llround of a value from 0 to 2^53, without a call into the maths library.
std::int64_t RoundNonNegative(double value) {
  const auto whole = static_cast<std::int64_t>(value);
  // Compares the remainder with 0.5 rather than adding 0.5 before truncating, since that addition
  // can itself round up a value just below one half. So 2.5 gives 3 and 2.4 gives 2.
  return whole + (value - static_cast<double>(whole) >= 0.5 ? 1 : 0);
}

// "yyyy-mm-dd hh:nn:ss.zzz", valid until the thread's next call. Records come in time order, so
// the text up to the second is kept per thread and decoded again only when the second changes.
std::string_view Timestamp(TDateTime time) {
  thread_local std::int64_t cachedSecond = std::numeric_limits<std::int64_t>::min();
  thread_local char stamp[] = "0000-00-00 00:00:00.000";
  // Dates before 1899-12-30 count their fraction backwards, and dates after 9999 are not
  // expected: both are always decoded.
  constexpr double kFirstDayAfter9999 = 2958466;
  // Written as a negation so that a NaN, for which both comparisons are false, also takes the
  // decoding branch.
  if (!(time >= 0 && time < kFirstDayAfter9999)) {
    FillTimestamp(stamp, platform::DecodeDateTime(time));
    // The stamp now shows a time that the cache does not describe. Without this reset, a later
    // record of the formerly cached second would get new milliseconds behind the wrong date.
    cachedSecond = std::numeric_limits<std::int64_t>::min();
  } else {
    // The rounding of DecodeDateTime.
    const double days = std::trunc(time);
    // Days and fraction are scaled separately: 1.5 gives 43,200,000 + 86,400,000 = 129,600,000 ms.
    // Rounding comes before the comparison of seconds, so a fraction that rounds up to a full
    // second moves to the next one. If this differed from DecodeDateTime, the kept seconds and the
    // patched milliseconds could disagree.
    const std::int64_t msecs = RoundNonNegative((time - days) * kMSecsPerDay) +
                               static_cast<std::int64_t>(days) * kMSecsPerDay;
    if (msecs / 1000 != cachedSecond) {
      FillTimestamp(stamp, platform::DecodeDateTime(time));
      cachedSecond = msecs / 1000;
    } else {
      PutDigits(stamp + 20, static_cast<int>(msecs % 1000), 3);
    }
  }
  // Leaves out the terminating zero, which gives 23 characters.
  return {stamp, sizeof stamp - 1};
}

void DescribeLogger(TAdvDescribeMode mode, const TObject* object, std::string& text) {
  // An object of another class, or null, leaves the text as it was.
  if (const auto* logger = dynamic_cast<const TAdvLogger*>(object)) {
    logger->Describe(mode, object, text);
  }
}

bool ParseDecimal(std::string_view text, std::int64_t& value) {
  // std::from_chars does not accept a leading plus sign, so it is removed first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // The whole text must be a number that fits 32 bits, so "12a" and 3000000000 are refused.
  // `value` may have been written even then, so test the result before using it. The limit also
  // lets RotatedLogFileName add 1 without overflow.
  return !text.empty() && error == std::errc() && stop == end &&
         value <= std::numeric_limits<std::int32_t>::max() &&
         value >= std::numeric_limits<std::int32_t>::min();
}

bool DeleteLogFile(const TAdvFileListElement& entry) {
  // Directories are reported as not deleted, so PruneLogDir does not subtract their size. The path
  // is plainly joined to the name below, which requires entry.Path to end with a delimiter.
  if ((entry.Attr & platform::faDirectory) != 0) return false;
  return platform::RemoveFile(entry.Path + entry.Name);
}

// This is how memory backends are told apart: the result is null for a backend with another kind
// of stream or with none.
TStringStream* MemoryStreamOf(const TAdvLoggerStreamBackend* backend) {
  return dynamic_cast<TStringStream*>(backend->Stream());
}

}  // namespace

TLoggingMutex& LoggingLock() noexcept {
  // A local static is created on first use, so the lock is ready even for code that logs during
  // static initialization.
  static TLoggingMutex lock;
  return lock;
}

std::string LevelName(std::int32_t level, bool exact) {
  if (const TAdvLogLevelName* row = FindLevel(level, exact)) return std::string(row->Name);
  // A level without a row shows its number, as in "unknown(7)".
  return "unknown(" + std::to_string(level) + ")";
}

// Shows a dialog instead of logging, because logging is what has just failed.
void HandleLoggingError(const std::exception& error) {
  platform::ShowMessage(
      Format("Logging error: Exception %s raised: %s",
             {platform::ExceptionClassName(error), std::string_view(error.what())}));
}

// TAdvLogger

// Lends the calling thread's record of the current nesting depth to one logging call and
// stamps its time. Records belong to threads, so the time and the message are made before
// LoggingLock is taken while other threads' records go on being written, and a logging call
// allocates nothing once its thread has warmed up.
class TAdvLogger::TRecordScope {
 public:
  TRecordScope() : FThreadRecords(ThreadRecords()) {
    if (FThreadRecords == nullptr) {
      // Code that runs in the end of this thread logs after the thread's records are gone.
      FOwned = std::make_unique<TAdvLogRecord>();
      // This record is not counted in any depth and goes away with the scope.
      FRecord = FOwned.get();
    } else {
      TThreadRecords& records = *FThreadRecords;
      // A slot is added the first time a depth is reached. A log call made while another is being
      // written finds Depth at 1 and takes the second record, leaving the outer one intact. The
      // records are held by pointer, so growing the vector does not move one that is in use.
      if (records.Records.size() == records.Depth) {
        records.Records.push_back(std::make_unique<TAdvLogRecord>());
      }
      // The depth is raised after the slot exists, so a failed allocation above leaves it
      // unchanged.
      FRecord = records.Records[records.Depth++].get();
    }
    FRecord->Time = CurrentLocalTime();
  }
  ~TRecordScope() {
    if (FOwned) return;
    ReleaseIfHuge(FRecord->Message);
    ReleaseIfHuge(FRecord->Details);
    // Gives the slot back. Scopes of one thread must therefore end in the reverse order of their
    // creation, which holds as long as they are local variables.
    --FThreadRecords->Depth;
  }
  TRecordScope(const TRecordScope&) = delete;
  TRecordScope& operator=(const TRecordScope&) = delete;

  TAdvLogRecord& Record() noexcept { return *FRecord; }

 private:
  struct TThreadRecords {
    std::vector<std::unique_ptr<TAdvLogRecord>> Records;  // by nesting depth
    std::size_t Depth = 0;
  };

  // The calling thread's records; nullptr once they are gone, in the thread's end.
  static TThreadRecords* ThreadRecords() {
    static platform::TPerThread<TThreadRecords> records;
    return records.Get();
  }

  TThreadRecords* FThreadRecords;
  TAdvLogRecord* FRecord;
  std::unique_ptr<TAdvLogRecord> FOwned;
};

TAdvLogger::TAdvLogger() : FReceiver(std::make_unique<TAdvSignalChannel>(this)) {
  TLoggingLock lock;
  // The signals in the list below are passed on unchanged to whatever is connected to the logger.
  const TAdvSignalHandler forward = TAdvSignalHandler::Bind<&TAdvLogger::HandleForward>(this);
  FReceiver->RegisterHandler(SIG_SET_CHANNEL,
                             TAdvSignalHandler::Bind<&TAdvLogger::HandleSetChannel>(this));
  FReceiver->RegisterHandler(SIG_GET_CHANNEL,
                             TAdvSignalHandler::Bind<&TAdvLogger::HandleGetChannel>(this));
  FReceiver->RegisterHandler(SIG_LINE_WRITTEN,
                             TAdvSignalHandler::Bind<&TAdvLogger::HandleLineWritten>(this));
  for (const std::int32_t signal : {SIG_SET_LEVEL, SIG_GET_LEVEL, SIG_LOG_RECORD, SIG_GET_TEXT,
                                    SIG_RESERVED_14, SIG_RESERVED_15}) {
    FReceiver->RegisterHandler(signal, forward);
  }
  if (LoggerManager != nullptr) FReceiver->ConnectTo(LoggerManager->Channel());
  // The output has to be in place before the version line at the end, or that line would not reach
  // it.
  SetOutput(DefaultBackend != nullptr ? DefaultBackend->Channel().GetHandler()
                                      : TAdvSignalHandler());
  // Registered ahead of the first log line, so that its sender can be named "logger".
  DescriptorList->RegisterDescriptor(StaticClass(), DescribeLogger);
  LogObject(LOG_INFO, this, "Version %s initialized.", {GetVersion()});
}

TAdvLogger::~TAdvLogger() {
  TLoggingLock lock;
  // The farewell line needs the output and the channel, so it comes before they are released. An
  // exception must not leave a destructor, hence the dialog for a failure.
  try {
    LogObject(LOG_INFO, this, "Logger destroyed.", {});
  } catch (const Exception& error) {
    HandleLoggingError(error);
  }
  FOutput = TAdvSignalHandler();
  FReceiver.reset();
}

// Object senders go through LogObject, which asks the descriptors for a name, and named senders
// through DoLog. The overloads without arguments pass an empty list, which makes FormatInto take
// the message literally.
void TAdvLogger::Debug(const TObject* sender, std::string_view message) {
  LogObject(LOG_DEBUG, sender, message, {});
}
void TAdvLogger::Debug(std::string_view senderName, std::string_view message) {
  DoLog(senderName, LOG_DEBUG, message, {});
}
void TAdvLogger::Debug(std::string_view senderName, std::string_view format, TVarRecs args) {
  DoLog(senderName, LOG_DEBUG, format, args);
}
void TAdvLogger::Debug(const TObject* sender, std::string_view format, TVarRecs args) {
  LogObject(LOG_DEBUG, sender, format, args);
}

void TAdvLogger::Info(const TObject* sender, std::string_view message) {
  LogObject(LOG_INFO, sender, message, {});
}
void TAdvLogger::Info(std::string_view senderName, std::string_view message) {
  DoLog(senderName, LOG_INFO, message, {});
}
void TAdvLogger::Info(std::string_view senderName, std::string_view format, TVarRecs args) {
  DoLog(senderName, LOG_INFO, format, args);
}
void TAdvLogger::Info(const TObject* sender, std::string_view format, TVarRecs args) {
  LogObject(LOG_INFO, sender, format, args);
}

void TAdvLogger::Error(std::string_view format, TVarRecs args) {
  // The empty sender name becomes "unknown" in DoLog.
  DoLog({}, LOG_ERROR, format, args);
}
void TAdvLogger::Error(std::string_view senderName, std::string_view format, TVarRecs args) {
  DoLog(senderName, LOG_ERROR, format, args);
}
void TAdvLogger::Error(const TObject* sender, std::string_view format, TVarRecs args) {
  LogObject(LOG_ERROR, sender, format, args);
}

void TAdvLogger::Log(std::int32_t level, const TObject* sender, std::string_view message) {
  LogObject(level, sender, message, {});
}
void TAdvLogger::Log(std::int32_t level, std::string_view senderName, std::string_view message) {
  DoLog(senderName, level, message, {});
}

// For callers that cannot let a logging failure through: an error derived from Exception ends in a
// dialog, while other exception types still propagate.
void TAdvLogger::SafeLog(std::int32_t level, const TObject* sender, std::string_view message) {
  try {
    Log(level, sender, message);
  } catch (const Exception& error) {
    HandleLoggingError(error);
  }
}

void TAdvLogger::SafeLog(std::int32_t level, std::string_view senderName,
                         std::string_view message) {
  try {
    Log(level, senderName, message);
  } catch (const Exception& error) {
    HandleLoggingError(error);
  }
}

void TAdvLogger::DoLog(std::string_view senderName, std::int32_t level, std::string_view format,
                       TVarRecs args, std::span<const TObject* const> objects) {
  // The scope is declared ahead of the lock, so on return the lock is released first and the
  // buffers are tidied outside it. Formatting also happens before the lock is taken.
  TRecordScope scope;
  TAdvLogRecord& record = scope.Record();
  record.Sender.assign(senderName.empty() ? kUnknownSender : senderName);
  FormatInto(record.Message, format, args);
  TLoggingLock lock;
  Emit(record, level, objects);
}

// DoLog with the sender named straight into the reused record; descriptors are shared, so
// naming waits for the lock.
void TAdvLogger::LogObject(std::int32_t level, const TObject* sender, std::string_view format,
                           TVarRecs args) {
  TRecordScope scope;
  TAdvLogRecord& record = scope.Record();
  FormatInto(record.Message, format, args);
  TLoggingLock lock;
  // The record still holds the sender of an earlier call, so it is emptied first. If no describer
  // fills it in, the empty text then turns into "unknown" instead of a stale name.
  record.Sender.clear();
  DescriptorList->Describe(dmName, sender, record.Sender);
  if (record.Sender.empty()) record.Sender = kUnknownSender;
  Emit(record, level, {});
}

// The caller must hold LoggingLock, because the channel name and the descriptors read here are
// shared between threads.
void TAdvLogger::Emit(TAdvLogRecord& record, std::int32_t level,
                      std::span<const TObject* const> objects) {
  record.Level = level;
  record.Channel = FChannel;
  DescribeObjects(record.Details, objects);
  // The signal carries a bare pointer to the thread's reusable record. Receivers must finish with
  // it during the broadcast, since a later log call overwrites it.
  FReceiver->Broadcast({SIG_LOG_RECORD, TVariant::FromPointer(&record), {}});
}

std::string TAdvLogger::Channel() const {
  TLoggingLock lock;
  return FChannel;
}

void TAdvLogger::SetChannel(const std::string& name) {
  TLoggingLock lock;
  // Logged before the assignment, so the announcement still appears under the old channel name.
  LogObject(LOG_INFO, this, "Channel has been changed to %s.", {name});
  FChannel = name;
}

TAdvSignalHandler TAdvLogger::GetOutput() const {
  TLoggingLock lock;
  return FOutput;
}

void TAdvLogger::SetOutput(const TAdvSignalHandler& handler) {
  TLoggingLock lock;
  // The old output is cut off first, otherwise it would go on receiving records next to the new
  // one.
  if (!FOutput.IsEmpty()) FReceiver->Disconnect(FOutput);
  const TAdvSignalHandler defaultOutput =
      DefaultBackend != nullptr ? DefaultBackend->Channel().GetHandler() : TAdvSignalHandler();
  // An empty handler means a return to the default backend, if there is one.
  const TAdvSignalHandler output = handler.IsEmpty() ? defaultOutput : handler;
  // The content moves just when the default output is left for a different one, so lines gathered
  // in memory during startup reach, say, the log file chosen later. A switch between two other
  // outputs copies nothing.
  if (FOutput == defaultOutput && !(output == defaultOutput) && !(output == FOutput)) {
    TransferOutput(output, FOutput);
  }
  FOutput = output;
  FReceiver->Connect(output);
}

void TAdvLogger::TransferOutput(const TAdvSignalHandler& newOutput,
                                const TAdvSignalHandler& oldOutput) {
  TLoggingLock lock;
  std::string text;
  // Both handlers are called directly, since the old output is already disconnected and the new
  // one not yet connected. The old one is asked for its text and is not told to drop it.
  oldOutput({SIG_GET_TEXT, TVariant::FromPointer(&text), {}});
  newOutput({SIG_WRITE_TEXT, TVariant(std::move(text)), {}});
  constexpr int kTransferredCounters = 255;
  for (int index = 0; index < kTransferredCounters; ++index) {
    const TVariant counter(static_cast<std::uint8_t>(index));
    // Starts at zero, so an output that does not answer the question adds nothing to the new one's
    // counter.
    std::int32_t count = 0;
    oldOutput({SIG_GET_COUNT, counter, TVariant::FromPointer(&count)});
    newOutput({SIG_ADD_COUNT, counter, TVariant(count)});
  }
}

std::string TAdvLogger::LastLine() const {
  TLoggingLock lock;
  return FLastLine.AsString();
}

// Assigns the text instead of appending to it, and leaves it alone in other modes. The channel
// name is read without locking here, so the caller must hold LoggingLock, as LogObject does.
void TAdvLogger::Describe(TAdvDescribeMode mode, const TObject* /*object*/,
                          std::string& text) const {
  if (mode == dmName) {
    text = "logger";
  } else if (mode == dmDetails) {
    text = Format("Version: %s %bChannel: %s", {GetVersion(), FChannel});
  }
}

void TAdvLogger::HandleSetChannel(const TAdvSignalRec& signal) {
  SetChannel(signal.Param1.AsString());
}

// Get signals are answered through the pointer they carry: Param1 must point to a live std::string
// of the sender.
void TAdvLogger::HandleGetChannel(const TAdvSignalRec& signal) {
  *signal.Param1.AsPointer<std::string>() = FChannel;
}

void TAdvLogger::HandleLineWritten(const TAdvSignalRec& signal) {
  // Remembered before it is passed on, so a listener that asks for LastLine during the broadcast
  // already gets this text.
  FLastLine = signal.Param1;
  HandleForward(signal);
}

void TAdvLogger::HandleForward(const TAdvSignalRec& signal) { FReceiver->Broadcast(signal); }

// TAdvLoggerBackend

TAdvLoggerBackend::TAdvLoggerBackend() : FChannel(std::make_unique<TAdvSignalChannel>(this)) {
  struct TRow {
    std::int32_t Signal;
    TAdvSignalHandler Handler;
  };
  // The handlers lead to methods that derived backends implement, so no signal may arrive during
  // this constructor. None can, because the new channel is not connected to anything yet.
  const TRow rows[] = {
      {SIG_SET_LEVEL, TAdvSignalHandler::Bind<&TAdvLoggerBackend::HandleSetLevel>(this)},
      {SIG_GET_LEVEL, TAdvSignalHandler::Bind<&TAdvLoggerBackend::HandleGetLevel>(this)},
      {SIG_GET_COUNT, TAdvSignalHandler::Bind<&TAdvLoggerBackend::HandleGetCount>(this)},
      {SIG_ADD_COUNT, TAdvSignalHandler::Bind<&TAdvLoggerBackend::HandleAddCount>(this)},
      {SIG_LOG_RECORD, TAdvSignalHandler::Bind<&TAdvLoggerBackend::HandleLogRecord>(this)},
      {SIG_GET_TEXT, TAdvSignalHandler::Bind<&TAdvLoggerBackend::HandleGetText>(this)},
      {SIG_WRITE_TEXT, TAdvSignalHandler::Bind<&TAdvLoggerBackend::HandleWriteText>(this)},
  };
  for (const TRow& row : rows) FChannel->RegisterHandler(row.Signal, row.Handler);
}

TAdvLoggerBackend::~TAdvLoggerBackend() { ReleaseChannel(); }

// May run twice: the stream backend's destructor calls it early and the base destructor calls it
// again, when there is nothing left to reset.
void TAdvLoggerBackend::ReleaseChannel() noexcept {
  TLoggingLock lock;
  FChannel.reset();
}

void TAdvLoggerBackend::HandleSetLevel(const TAdvSignalRec& signal) {
  const auto level = static_cast<std::int32_t>(signal.Param1.AsInteger());
  // Logged before the change, so the old level decides whether this line is written. The exact
  // name is asked for because a level between two rows would otherwise be announced under its
  // neighbour's name.
  if (Logger != nullptr) Logger->Info(this, "LogLevel Changed to %s.", {LevelName(level, true)});
  SetLevel(level);
}

void TAdvLoggerBackend::HandleGetLevel(const TAdvSignalRec& signal) {
  *signal.Param1.AsPointer<std::int32_t>() = GetLevel();
}

// Param1 selects the counter, from 0 to 255, and Param2 points to the std::int32_t that receives
// the count.
void TAdvLoggerBackend::HandleGetCount(const TAdvSignalRec& signal) {
  *signal.Param2.AsPointer<std::int32_t>() =
      GetCount(static_cast<std::uint8_t>(signal.Param1.AsInteger()));
}

void TAdvLoggerBackend::HandleAddCount(const TAdvSignalRec& signal) {
  AddCount(static_cast<std::uint8_t>(signal.Param1.AsInteger()),
           static_cast<std::int32_t>(signal.Param2.AsInteger()));
}

void TAdvLoggerBackend::HandleLogRecord(const TAdvSignalRec& signal) {
  WriteRecord(*signal.Param1.AsPointer<const TAdvLogRecord>());
}

void TAdvLoggerBackend::HandleGetText(const TAdvSignalRec& signal) {
  GetText(*signal.Param1.AsPointer<std::string>());
}

void TAdvLoggerBackend::HandleWriteText(const TAdvSignalRec& signal) {
  WriteText(signal.Param1.AsString());
}

// TAdvLoggerStreamBackend

TAdvLoggerStreamBackend::TAdvLoggerStreamBackend(std::unique_ptr<TStream> stream)
    : FStream(stream.get()), FOwnedStream(std::move(stream)), FOwnsStream(true) {
  // Comes after the stream members are set, since from here on the manager can inspect them.
  Register();
}

// A stream passed as a plain pointer stays the caller's: it has to outlive its use here, and
// RotateFiles leaves it alone unless the backend owns it.
TAdvLoggerStreamBackend::TAdvLoggerStreamBackend(TStream* stream) : FStream(stream) { Register(); }

void TAdvLoggerStreamBackend::Register() {
  // The default formatter is installed before the manager learns of the backend, so a record
  // cannot meet an empty one.
  SetFormatter(nullptr);
  TLoggingLock lock;
  if (LoggerManager != nullptr) LoggerManager->AddBackend(this);
}

// Unlinks before the stream goes, all under the lock, so no record can reach a backend that is
// half destroyed.
TAdvLoggerStreamBackend::~TAdvLoggerStreamBackend() {
  TLoggingLock lock;
  if (LoggerManager != nullptr) LoggerManager->RemoveBackend(this);
  ReleaseChannel();
}

void TAdvLoggerStreamBackend::SetFormatter(TAdvLogFormatter formatter) {
  if (formatter) {
    FFormatter = std::move(formatter);
  } else {
    // The default formatter captures this backend, so it must not be used after the backend is
    // gone.
    FFormatter = [this](const TAdvLogRecord& record, std::string& line) {
      FormatRecord(record, line);
    };
  }
}

void TAdvLoggerStreamBackend::WriteRecord(const TAdvLogRecord& record) {
  // FLevel is the lowest level accepted. Rejected records are neither formatted nor counted.
  if (FLevel > record.Level) return;
  try {
    FFormatter(record, FLine);
  } catch (const Exception& error) {
    // The failure is reported and then thrown again, so the caller learns that its record was not
    // written.
    ReportFormatError(error, record);
    throw;
  }
  // Counter 0 holds the total and 1 to 255 the single levels. A record of level 300 is written but
  // not counted, as it has no slot in the table.
  if (record.Level >= 1 && record.Level <= 255) {
    ++FCounts[static_cast<std::size_t>(record.Level)];
    ++FCounts[0];
  }
  WriteText(FLine);
  ReleaseIfHuge(FLine);
}

// Logs the failure once; a failure while formatting the report itself propagates unreported.
void TAdvLoggerStreamBackend::ReportFormatError(const std::exception& error,
                                                const TAdvLogRecord& record) {
  // The report goes through the logger and can come back to this backend and its failing
  // formatter. The flag stops that second round, which would otherwise repeat without end.
  if (FReportingFormatError || Logger == nullptr) return;
  // Clears the flag through its destructor, so it is also reset when the report itself throws.
  struct TReporting {
    bool& Flag;
    explicit TReporting(bool& flag) : Flag(flag) { Flag = true; }
    ~TReporting() { Flag = false; }
  } reporting(FReportingFormatError);
  // The message goes in as an argument, so percent signs in it are not read as a format. It stays
  // intact during the nested call, which uses the record of the next depth.
  Logger->Error(
      this, "Error %s raised with message: \"%s\" while tried to format log: %s",
      {platform::ExceptionClassName(error), std::string_view(error.what()), record.Message});
}

void TAdvLoggerStreamBackend::WriteText(std::string_view text) {
  // A backend that has lost its file drops the text here and announces nothing.
  if (FStream == nullptr) return;
  FStream->Write(text.data(), text.size());
  // Sent after Write has returned, so receivers do not hear of a text whose writing threw.
  Channel().Broadcast({SIG_LINE_WRITTEN, SharedCopy(text), {}});
}

// The receivers of SIG_LINE_WRITTEN may keep the text (every dispatcher it passes holds it in
// its CurrentSignal until its next signal), so it is copied into a buffer that nobody holds any
// more; a few buffers taken in turn make that an allocation-free copy once warmed up.
TVariant TAdvLoggerStreamBackend::SharedCopy(std::string_view text) {
  // A count of 1 means that just this table still refers to the buffer, so it can be overwritten
  // without changing a text that a receiver keeps.
  const auto unheld = [](const std::shared_ptr<std::string>& line) {
    return line == nullptr || line.use_count() == 1;
  };
  auto slot = std::find_if(FSharedLines.begin(), FSharedLines.end(), unheld);
  if (slot == FSharedLines.end()) {
    // All are held (a receiver keeps copies): the last one is left to its holders.
    slot = std::prev(slot);
    *slot = nullptr;
  }
  if (*slot == nullptr) *slot = std::make_shared<std::string>();
  std::string& line = **slot;
  ReleaseIfHuge(line);
  line.assign(text);
  // The table keeps its own reference, so the count stays above 1 until the last receiver lets go,
  // and the buffer is then free for reuse.
  return TVariant(std::shared_ptr<const std::string>(*slot));
}

void TAdvLoggerStreamBackend::GetText(std::string& text) {
  text.clear();
  if (FStream == nullptr) return;
  // A memory stream hands over its string directly, which leaves its position untouched.
  if (const TStringStream* memory = MemoryStreamOf(this)) {
    text = memory->DataString();
    return;
  }
  try {
    FStream->Seek(0, TSeekOrigin::soBeginning);
    text.resize(static_cast<std::size_t>(FStream->Size()));
    // Cut to what was really read, which may be less than the size asked for.
    text.resize(FStream->Read(text.data(), text.size()));
    // Reading moved the position, so it goes back to the end; otherwise the next line would
    // overwrite older text.
    FStream->Seek(0, TSeekOrigin::soEnd);
  } catch (const EOSError&) {
    text.clear();
  }
}

// Built in place, the separators written as characters: a copy call for each of them cost more
// than the character itself.
void TAdvLoggerStreamBackend::FormatRecord(const TAdvLogRecord& record, std::string& line) const {
  // Must live as long as `level`, which may point into it.
  std::string unknownLevel;
  const std::string_view stamp = Timestamp(record.Time);
  const std::string_view level = LineLevelName(record.Level, unknownLevel);
  const bool hasDetails = !record.Details.empty();
  // This sum must match the output below character for character; change both together. With a
  // stamp of 23, channel "main", level "INFO", sender "logger", message "Hi" and no details it is
  // 23+1+4+1+4+2+6+2+2+0+2 = 47.
  line.resize(stamp.size() + 1 + record.Channel.size() + 1 + level.size() + 2 +
              record.Sender.size() + 2 + record.Message.size() +
              (hasDetails ? 1 + record.Details.size() : 0) + 2);
  TLineWriter out(line);
  out << stamp << ' ' << record.Channel << ' ' << level << ':' << ' ' << record.Sender << ':' << ' '
      << record.Message;
  if (hasDetails) out << '\r' << record.Details;
  out << '\r' << '\n';
}

void TAdvLoggerStreamBackend::ReplaceStream(std::unique_ptr<TStream> stream) {
  // Destroys the stream owned so far, which closes an old log file. A null stream is allowed and
  // leaves the backend silent.
  FOwnedStream = std::move(stream);
  FStream = FOwnedStream.get();
  FOwnsStream = true;
  FLostFileName.clear();
}

void TAdvLoggerStreamBackend::LoseStream(std::string fileName) {
  ReplaceStream(nullptr);
  // Has to follow ReplaceStream, which clears the name. A name that is not empty marks the backend
  // for ReopenLostFiles.
  FLostFileName = std::move(fileName);
}

// TAdvLoggerManager

TAdvLoggerManager::TAdvLoggerManager() : FChannel(std::make_unique<TAdvSignalChannel>(this)) {
  FChannel->RegisterHandler(
      SIG_LOG_RECORD, TAdvSignalTwoParamMethod::Bind<&TAdvLoggerManager::HandleLogRecord>(this));
}

TAdvLoggerManager::~TAdvLoggerManager() {
  TLoggingLock lock;
  // Forgets the pointers without deleting the backends, which belong to others.
  FBackends.clear();
  FChannel.reset();
}

void TAdvLoggerManager::HandleLogRecord(std::int32_t /*signal*/, const TVariant& /*param1*/,
                                        const TVariant& /*param2*/) {
  // With an interval of 100, and counting from 0, the first hundred records raise the counter and
  // the next one starts the housekeeping.
  if (Counter >= HousekeepingInterval) {
    // Reset first, because housekeeping logs lines of its own that arrive here again; with the
    // counter still full they would start it anew from within.
    Counter = 0;
    Housekeeping();
  } else {
    ++Counter;
  }
}

std::unique_ptr<TAdvLoggerStreamBackend> TAdvLoggerManager::CreateMemoryBackend() {
  return std::make_unique<TAdvLoggerStreamBackend>(std::make_unique<TStringStream>());
}

std::unique_ptr<TFileStream> TAdvLoggerManager::CreateLogStream(const std::string& fileName) {
  // An existing file is opened without being emptied, and the seek below makes new lines follow
  // the old ones.
  auto stream = platform::FileExists(fileName)
                    ? std::make_unique<TFileStream>(
                          fileName, platform::fmOpenWrite | platform::fmShareDenyNone)
                    : std::make_unique<TFileStream>(
                          fileName, platform::fmCreate | platform::fmShareExclusive);
  stream->Seek(0, TSeekOrigin::soEnd);
  return stream;
}

std::unique_ptr<TFileStream> TAdvLoggerManager::OpenLogFile(const std::string& fileName) {
  TLoggingLock lock;
  try {
    auto stream = CreateLogStream(fileName);
    if (Logger != nullptr) Logger->Info("AdvUtils", "Opened logfile: %s", {fileName});
    return stream;
  } catch (const Exception& error) {
    if (Logger != nullptr) {
      Logger->Error("AdvUtils: Failed to open logfile: %s  Error %s: %s",
                    {fileName, ExceptionClassName(error), error.Message()});
    }
    // Failure is reported as null and not thrown, so Rotate can mark the backend as lost and
    // logging goes on.
    return nullptr;
  }
}

void TAdvLoggerManager::Housekeeping() {
  TLoggingLock lock;
  // Comes first, so that a file just reopened already takes part in the size check. It runs
  // whatever the limits are, while a limit of 0 switches off its own part below.
  ReopenLostFiles();
  if (MaxFileSize != 0) {
    RotateFiles();
    PruneLogDir();
  }
  if (MaxMemorySize != 0) TrimMemoryBackends();
}

void TAdvLoggerManager::RotateFiles() {
  TLoggingLock lock;
  // The integer part of 80 % of the limit, computed exactly.
  const std::int64_t threshold = static_cast<std::int64_t>(MaxFileSize) * 4 / 5;
  // Loops over a copy, because rotating logs lines, and a listener that adds or removes a backend
  // would upset a loop over FBackends itself.
  const std::vector<TAdvLoggerStreamBackend*> backends = FBackends;
  for (TAdvLoggerStreamBackend* backend : backends) {
    const auto* file = dynamic_cast<TFileStream*>(backend->Stream());
    if (file == nullptr || !backend->OwnsStream()) continue;
    if (backend->Stream()->Size() < threshold) continue;
    Rotate(*backend, file->FileName());
  }
}

// The old file stays the backend's stream while the opened-logfile line is written to it.
void TAdvLoggerManager::Rotate(TAdvLoggerStreamBackend& backend, const std::string& fileName) {
  // Worked out before the stream is replaced, since `fileName` comes from the old stream, which is
  // destroyed then.
  const std::string rotated = RotatedLogFileName(fileName);
  if (std::unique_ptr<TFileStream> stream = OpenLogFile(rotated)) {
    backend.ReplaceStream(std::move(stream));
    return;
  }
  backend.LoseStream(rotated);
  // Goes to standard error because the log output itself has just been lost.
  platform::ReportToStdErr(
      Format("Log output lost: %s cannot be opened; it is tried again as the program logs on.",
             {rotated}));
}

void TAdvLoggerManager::ReopenLostFiles() {
  TLoggingLock lock;
  const std::vector<TAdvLoggerStreamBackend*> backends = FBackends;
  for (TAdvLoggerStreamBackend* backend : backends) {
    // Needs to be a copy, as ReplaceStream clears the backend's own name and it is still used in
    // the messages below.
    const std::string fileName = backend->LostFileName();
    if (fileName.empty()) continue;
    try {
      // Uses CreateLogStream and not OpenLogFile, which would log an error at each failed attempt.
      // A backend that fails here keeps its lost name and is tried again at the next housekeeping.
      backend->ReplaceStream(CreateLogStream(fileName));
    } catch (const Exception&) {
      continue;
    }
    if (Logger != nullptr) Logger->Info("AdvUtils", "Opened logfile: %s", {fileName});
    platform::ReportToStdErr(Format("Log output restored: %s", {fileName}));
  }
}

// Counts up the number between "--" and the last dot: "app.log" becomes "app--2.log" and that
// becomes "app--3.log". Text that is not a number, as in "app--x.log", starts again at 2. The
// result ends in ".log" whatever the old extension was.
std::string RotatedLogFileName(const std::string& fileName) {
  const std::size_t hyphens = fileName.find("--");
  const std::size_t dot = fileName.rfind('.');
  std::int64_t number = 2;
  std::string base;
  if (hyphens != std::string::npos) {
    const std::size_t numberStart = hyphens + 2;
    std::int64_t previous = 0;
    // The dot must lie behind the hyphens, or the unsigned length in the next line would wrap
    // round.
    if (dot != std::string::npos && dot >= numberStart &&
        ParseDecimal(std::string_view(fileName).substr(numberStart, dot - numberStart), previous)) {
      number = previous + 1;
    }
    base = fileName.substr(0, hyphens);
  } else {
    base = fileName.substr(0, dot);
  }
  return base + "--" + std::to_string(number) + ".log";
}

void TAdvLoggerManager::PruneLogDir() {
  TLoggingLock lock;
  const std::string folder = GetLogDir();
  // With no log folder set there is nothing to prune.
  if (folder.empty()) return;
  std::int64_t total = GetFolderSize(folder, true, "*.log");
  if (total < MaxFileSize) return;
  TAdvFileList files(folder, false, "*.log");
  files.Sort(TAdvFileList::soTime);
  const std::set<platform::TFileId> filesInUse = OpenLogFiles();
  for (int index = files.Count() - 1; index >= 0; --index) {
    TAdvFileListElement entry;
    files.GetItem(index, entry);
    // Files are compared by identity and not by name, so a file in use is recognised even if its
    // path is spelled differently.
    const auto id = platform::GetFileId(entry.Path + entry.Name);
    // A file that is in use or cannot be deleted is passed over, and its size stays in the total.
    if ((id && filesInUse.contains(*id)) || !DeleteLogFile(entry)) continue;
    total -= entry.Size;
    // Goes on past the limit until there is room again: with a limit of 1000 and a margin of 200
    // it stops once the total is 800 or less. Otherwise the next few lines would call for pruning
    // again.
    if (MaxFileSize - total >= PruneMargin) return;
  }
}

// Windows refuses to delete an open file; POSIX does not, so the files this process writes are
// spared explicitly.
std::set<platform::TFileId> TAdvLoggerManager::OpenLogFiles() const {
  std::set<platform::TFileId> ids;
  for (const TAdvLoggerStreamBackend* backend : FBackends) {
    const auto* file = dynamic_cast<const TFileStream*>(backend->Stream());
    if (file == nullptr) continue;
    if (const auto id = platform::GetFileId(file->FileName())) ids.insert(*id);
  }
  return ids;
}

void TAdvLoggerManager::TrimMemoryBackends() {
  TLoggingLock lock;
  std::int64_t total = 0;
  for (const TAdvLoggerStreamBackend* backend : FBackends) {
    if (TStringStream* memory = MemoryStreamOf(backend)) total += memory->Size();
  }
  // The limit applies to the memory backends together. Once it is reached, each of them is
  // shortened, whatever its own share.
  if (total < MaxMemorySize) return;
  for (const TAdvLoggerStreamBackend* backend : FBackends) {
    TStringStream* memory = MemoryStreamOf(backend);
    if (memory == nullptr) continue;
    const std::string& content = memory->DataString();
    // Drops the oldest fifth and then the rest of the line that was cut: of 1000 characters the
    // first 200 go, and if the next line break is at 230, the text starts at 232. Without a line
    // break the cut stays where it is.
    std::string keep = content.substr(content.size() / 5);
    const std::size_t lineBreak = keep.find("\r\n");
    if (lineBreak != std::string::npos) keep.erase(0, lineBreak + 2);
    memory->SetDataString(std::move(keep));
  }
}

std::string TAdvLoggerManager::GetLogDir() const {
  // A location provider, when set, takes precedence over LogDir, and whatever it raises passes on
  // to the caller.
  return LogLocations != nullptr ? LogLocations->GetLogDir() : LogDir;
}

void TAdvLoggerManager::AddBackend(TAdvLoggerStreamBackend* backend) {
  TLoggingLock lock;
  // Stores just the pointer, so a backend has to be removed before it is destroyed; its destructor
  // sees to that.
  FBackends.push_back(backend);
}

void TAdvLoggerManager::RemoveBackend(TAdvLoggerStreamBackend* backend) noexcept {
  TLoggingLock lock;
  std::erase(FBackends, backend);
}

// TFoundationRuntime

TFoundationRuntime::TFoundationRuntime() {
  try {
    FDescriptorList = std::make_unique<TAdvObjectDescriptorList>();
    // Each global is set before the next object is built, because the constructors read them: the
    // backend registers with LoggerManager, and the logger uses the descriptor list, the manager
    // and the default backend.
    DescriptorList = FDescriptorList.get();
    FLoggerManager = std::make_unique<TAdvLoggerManager>();
    LoggerManager = FLoggerManager.get();
    FDefaultBackend = LoggerManager->CreateMemoryBackend();
    DefaultBackend = FDefaultBackend.get();
    // Set before the logger exists, since the logger's very first line is already filtered by this
    // level.
    DefaultBackend->SetLevel(LOG_DEBUG);
    FLogger = std::make_unique<TAdvLogger>();
    Logger = FLogger.get();
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the globals would be
    // left pointing at destroyed objects without this call.
    Shutdown();
    throw;
  }
}

TFoundationRuntime::~TFoundationRuntime() { Shutdown(); }

void TFoundationRuntime::Shutdown() noexcept {
  // Reverse order of construction: the logger writes its last line through the default backend,
  // and the backend's destructor unregisters from the manager. Each global is nulled after its
  // object is gone, so destructors can still use it. A second call finds nothing left to destroy.
  FLogger.reset();
  Logger = nullptr;
  FDefaultBackend.reset();
  DefaultBackend = nullptr;
  FLoggerManager.reset();
  LoggerManager = nullptr;
  FDescriptorList.reset();
  DescriptorList = nullptr;
}

}  // namespace zemlo
