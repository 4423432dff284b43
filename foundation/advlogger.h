// The logging family: the process-wide logger, the backends that turn records into lines, the
// manager that rotates, prunes and trims their output, and the start-up that creates them.
//
// Records travel as signals: a logging call builds one TAdvLogRecord and broadcasts its address
// to the logger's peers (the manager first, then the output and any extra backends).
//
// Threads: one re-entrant lock (LoggingLock) serialises every operation of the family. The
// logging calls (once they have stamped and formatted their record, which needs no shared
// state), SetChannel, SetOutput, GetOutput, LastLine, the creation and destruction of backends
// and the manager's operations take it themselves; code that signals an output handler
// or the logger's receiver directly (reading the log text, connecting a job backend) holds a
// TLoggingLock around that exchange. A nested logging call on the same thread never blocks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/advconst.h"
#include "foundation/advdescriptors.h"
#include "foundation/advsignals.h"
#include "foundation/urformat.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/locks.h"
#include "platform/object.h"
#include "platform/streams.h"
#include "platform/sysutils.h"

namespace zemlo {

class TZLocationProvider;

// Levels: larger is more severe.
inline constexpr std::int32_t LOG_DEBUG = 10;
inline constexpr std::int32_t LOG_INFO = 20;
inline constexpr std::int32_t LOG_WARNING = 30;
inline constexpr std::int32_t LOG_ERROR = 40;
inline constexpr std::int32_t LOG_CRITICAL = 50;

struct TAdvLogLevelName {
  std::int32_t Level;
  std::string_view Name;
};

inline constexpr std::array<TAdvLogLevelName, 5> LogLevelNames{{
    {LOG_DEBUG, "DEBUG"},
    {LOG_INFO, "INFO"},
    {LOG_WARNING, "WARNING"},
    {LOG_ERROR, "ERROR"},
    {LOG_CRITICAL, "CRITICAL"},
}};

// The name of `level`: with `exact`, the row whose level equals it; otherwise the first row
// whose level is at or above it. "unknown(<level>)" when no row fits.
std::string LevelName(std::int32_t level, bool exact);

// The signals of the logging family. "points to" = Param1/Param2 carries the address of the
// caller's variable (TVariant::FromPointer); the receiver uses it before the call returns.
inline constexpr std::int32_t SIG_SET_LEVEL = -10001;     // Param1 = level
inline constexpr std::int32_t SIG_GET_LEVEL = -10002;     // Param1 points to std::int32_t
inline constexpr std::int32_t SIG_GET_COUNT = -10003;     // Param1 = index, Param2 -> int32_t
inline constexpr std::int32_t SIG_ADD_COUNT = -10004;     // Param1 = index, Param2 = amount
inline constexpr std::int32_t SIG_SET_CHANNEL = -10005;   // Param1 = channel name
inline constexpr std::int32_t SIG_GET_CHANNEL = -10006;   // Param1 points to std::string
inline constexpr std::int32_t SIG_LOG_RECORD = -10010;    // Param1 points to TAdvLogRecord
inline constexpr std::int32_t SIG_GET_TEXT = -10011;      // Param1 points to std::string
inline constexpr std::int32_t SIG_WRITE_TEXT = -10012;    // Param1 = text
inline constexpr std::int32_t SIG_LINE_WRITTEN = -10013;  // Param1 = text
inline constexpr std::int32_t SIG_RESERVED_14 = -10014;
inline constexpr std::int32_t SIG_RESERVED_15 = -10015;

// One log event. It lives for one broadcast; receivers copy what they keep.
struct TAdvLogRecord {
  TDateTime Time = 0;  // local time of the call
  std::int32_t Level = 0;
  std::string Channel;
  std::string Sender;   // "unknown" when the caller gave none
  std::string Message;  // formatted
  std::string Details;  // descriptions of attached objects; usually empty
};

// The logging family holds its lock for about one write(2), so a waiter usually takes it over
// without sleeping.
using TLoggingMutex = platform::TSpinningRecursiveMutex;

// The re-entrant lock of the logging family (see the top of this file).
TLoggingMutex& LoggingLock() noexcept;

// Holds LoggingLock for its scope.
class TLoggingLock {
 public:
  TLoggingLock() : FGuard(LoggingLock()) {}

 private:
  std::lock_guard<TLoggingMutex> FGuard;
};

// Shows "Logging error: Exception <class> raised: <message>" in the platform message box
// (standard error when there is no display); never waits for a user indefinitely.
void HandleLoggingError(const std::exception& error);

class TAdvLogger : public TObject {
  ZEMLO_CLASS(TAdvLogger, TObject)
 public:
  // Connects to LoggerManager's channel, takes DefaultBackend as the output, registers its
  // descriptor and logs "Version 1.5 initialized.". LoggerManager, DefaultBackend and
  // DescriptorList must exist.
  TAdvLogger();
  // Logs "Logger destroyed." and unlinks from every peer.
  ~TAdvLogger() override;

  static std::string GetVersion() { return "1.5"; }

  // Level 10. A message is literal text except that "%b" becomes CR LF; a format is expanded
  // with Format. A sender object is named through DescriptorList; an empty sender name
  // becomes "unknown".
  void Debug(const TObject* sender, std::string_view message);
  void Debug(std::string_view senderName, std::string_view message);
  void Debug(std::string_view senderName, std::string_view format, TVarRecs args);
  void Debug(const TObject* sender, std::string_view format, TVarRecs args);
  void Debug(std::string_view senderName, std::string_view format,
             std::initializer_list<TVarRec> args) {
    Debug(senderName, format, TVarRecs(args.begin(), args.size()));
  }
  void Debug(const TObject* sender, std::string_view format, std::initializer_list<TVarRec> args) {
    Debug(sender, format, TVarRecs(args.begin(), args.size()));
  }

  // Level 20.
  void Info(const TObject* sender, std::string_view message);
  void Info(std::string_view senderName, std::string_view message);
  void Info(std::string_view senderName, std::string_view format, TVarRecs args);
  void Info(const TObject* sender, std::string_view format, TVarRecs args);
  void Info(std::string_view senderName, std::string_view format,
            std::initializer_list<TVarRec> args) {
    Info(senderName, format, TVarRecs(args.begin(), args.size()));
  }
  void Info(const TObject* sender, std::string_view format, std::initializer_list<TVarRec> args) {
    Info(sender, format, TVarRecs(args.begin(), args.size()));
  }

  // Level 40; the form without a sender logs as "unknown".
  void Error(std::string_view format, TVarRecs args);
  void Error(std::string_view senderName, std::string_view format, TVarRecs args);
  void Error(const TObject* sender, std::string_view format, TVarRecs args);
  void Error(std::string_view format, std::initializer_list<TVarRec> args) {
    Error(format, TVarRecs(args.begin(), args.size()));
  }
  void Error(std::string_view senderName, std::string_view format,
             std::initializer_list<TVarRec> args) {
    Error(senderName, format, TVarRecs(args.begin(), args.size()));
  }
  void Error(const TObject* sender, std::string_view format, std::initializer_list<TVarRec> args) {
    Error(sender, format, TVarRecs(args.begin(), args.size()));
  }

  void Log(std::int32_t level, const TObject* sender, std::string_view message);
  void Log(std::int32_t level, std::string_view senderName, std::string_view message);
  // Log, reporting any Exception through HandleLoggingError instead of raising it; other
  // exceptions pass.
  void SafeLog(std::int32_t level, const TObject* sender, std::string_view message);
  void SafeLog(std::int32_t level, std::string_view senderName, std::string_view message);

  // The core of every logging call: builds the record (Details describes `objects`) and
  // broadcasts SIG_LOG_RECORD to the peers. Raises what formatting, describing or a peer
  // raises.
  void DoLog(std::string_view senderName, std::int32_t level, std::string_view format,
             TVarRecs args, std::span<const TObject* const> objects = {});

  std::string Channel() const;
  // Logs "Channel has been changed to <name>." (still under the old name), then switches.
  void SetChannel(const std::string& name);

  TAdvSignalHandler GetOutput() const;
  // Replaces the output backend; an empty handler falls back to DefaultBackend. Leaving
  // DefaultBackend for another backend first copies its text and counters there.
  void SetOutput(const TAdvSignalHandler& handler);
  // Copies old's whole text to new (one SIG_WRITE_TEXT) and adds old's counters 0..254 to
  // new's. Called directly, not through a connection.
  static void TransferOutput(const TAdvSignalHandler& newOutput,
                             const TAdvSignalHandler& oldOutput);

  // The last text any linked backend reported as written.
  std::string LastLine() const;

  // Name mode "logger"; details mode "Version: 1.5 " CR LF "Channel: <channel>"; other modes
  // leave `text` unchanged. `object` is not used.
  void Describe(TAdvDescribeMode mode, const TObject* object, std::string& text) const;

  // The logger's own endpoint (FReceiver). Use it under TLoggingLock, e.g. to ConnectTo a job
  // backend's channel.
  TAdvSignalChannel& Receiver() noexcept { return *FReceiver; }

 private:
  class TRecordScope;

  void LogObject(std::int32_t level, const TObject* sender, std::string_view format, TVarRecs args);
  void LogObject(std::int32_t level, const TObject* sender, std::string_view format,
                 std::initializer_list<TVarRec> args) {
    LogObject(level, sender, format, TVarRecs(args.begin(), args.size()));
  }
  // Completes the record whose time, sender and message are set, and broadcasts it; called
  // under LoggingLock.
  void Emit(TAdvLogRecord& record, std::int32_t level, std::span<const TObject* const> objects);

  void HandleSetChannel(const TAdvSignalRec& signal);
  void HandleGetChannel(const TAdvSignalRec& signal);
  void HandleLineWritten(const TAdvSignalRec& signal);
  void HandleForward(const TAdvSignalRec& signal);

  std::string FChannel = "default";
  TAdvSignalHandler FOutput;
  TVariant FLastLine;  // the reported text itself: a backend's line is shared, not copied
  std::unique_ptr<TAdvSignalChannel> FReceiver;
};

// The end of the logging chain: receives records on its channel and writes them.
class TAdvLoggerBackend : public TObject {
  ZEMLO_CLASS(TAdvLoggerBackend, TObject)
 public:
  // Creates the channel and registers the handlers of the backend signals.
  TAdvLoggerBackend();
  ~TAdvLoggerBackend() override;
  TAdvLoggerBackend(const TAdvLoggerBackend&) = delete;
  TAdvLoggerBackend& operator=(const TAdvLoggerBackend&) = delete;

  // Filters, formats and writes one record.
  virtual void WriteRecord(const TAdvLogRecord& record) = 0;
  // Appends raw text.
  virtual void WriteText(std::string_view text) = 0;
  // Everything written so far.
  virtual void GetText(std::string& text) = 0;
  virtual std::int32_t GetLevel() = 0;
  virtual void SetLevel(std::int32_t level) = 0;
  virtual std::int32_t GetCount(std::uint8_t index) = 0;
  virtual void AddCount(std::uint8_t index, std::int32_t amount) = 0;

  // FChannel: pass Channel().GetHandler() to the logger's SetOutput, or ConnectTo it from the
  // logger's Receiver() (under TLoggingLock).
  TAdvSignalChannel& Channel() noexcept { return *FChannel; }

 protected:
  // Frees the channel, which unlinks every peer; a derived destructor calls it first thing
  // after its own clean-up so no signal reaches a half-destroyed backend.
  void ReleaseChannel() noexcept;

 private:
  void HandleSetLevel(const TAdvSignalRec& signal);
  void HandleGetLevel(const TAdvSignalRec& signal);
  void HandleGetCount(const TAdvSignalRec& signal);
  void HandleAddCount(const TAdvSignalRec& signal);
  void HandleLogRecord(const TAdvSignalRec& signal);
  void HandleGetText(const TAdvSignalRec& signal);
  void HandleWriteText(const TAdvSignalRec& signal);

  std::unique_ptr<TAdvSignalChannel> FChannel;
};

// Turns a record into a line, replacing the line's previous content (the buffer is reused).
using TAdvLogFormatter = std::function<void(const TAdvLogRecord& record, std::string& line)>;

// Writes lines to a stream: a TStringStream in memory or a TFileStream. Registers itself with
// LoggerManager for rotation and trimming. Without a stream (after a failed reopening) output
// is dropped.
class TAdvLoggerStreamBackend : public TAdvLoggerBackend {
  ZEMLO_CLASS(TAdvLoggerStreamBackend, TAdvLoggerBackend)
 public:
  // Owns the stream (which may be null: output is dropped).
  explicit TAdvLoggerStreamBackend(std::unique_ptr<TStream> stream);
  // Writes to a stream it does not own, which must outlive it; never rotated.
  explicit TAdvLoggerStreamBackend(TStream* stream);
  ~TAdvLoggerStreamBackend() override;

  // Records below the level are dropped; on a formatting failure logs "Error <class> raised
  // with message: "<message>" while tried to format log: <record message>" at level 40 and
  // raises the failure again.
  void WriteRecord(const TAdvLogRecord& record) override;
  // Writes the text at the stream's position (a refused write is not reported), then
  // broadcasts SIG_LINE_WRITTEN with it.
  void WriteText(std::string_view text) override;
  // A memory stream's content; a file's content read from its start ("" for what cannot be
  // read back), the position staying at the end.
  void GetText(std::string& text) override;
  std::int32_t GetLevel() override { return FLevel; }
  void SetLevel(std::int32_t level) override { FLevel = level; }
  // Counter 0 counts every record written with a level from 1 to 255, counter L those of
  // level L.
  std::int32_t GetCount(std::uint8_t index) override { return FCounts[index]; }
  void AddCount(std::uint8_t index, std::int32_t amount) override { FCounts[index] += amount; }

  // The line format: "yyyy-mm-dd hh:nn:ss.zzz <channel> <level name>: <sender>: <message>",
  // then CR and the details when there are any, then CR LF.
  void FormatRecord(const TAdvLogRecord& record, std::string& line) const;

  const TAdvLogFormatter& Formatter() const noexcept { return FFormatter; }
  // An empty formatter restores FormatRecord.
  void SetFormatter(TAdvLogFormatter formatter);

  TStream* Stream() const noexcept { return FStream; }
  bool OwnsStream() const noexcept { return FOwnsStream; }
  // Takes `stream` as the new owned stream and frees the old one (rotation).
  void ReplaceStream(std::unique_ptr<TStream> stream);
  // Frees the stream after a rotation could not open `fileName`: output is dropped until
  // housekeeping manages to open that file.
  void LoseStream(std::string fileName);
  // The file that lost output waits to continue in; empty while the backend has its stream.
  const std::string& LostFileName() const noexcept { return FLostFileName; }

 private:
  void Register();
  void WriteFormatted(const TAdvLogRecord& record);
  void ReportFormatError(const std::exception& error, const TAdvLogRecord& record);
  // `text` as a string variant for SIG_LINE_WRITTEN, in one of FSharedLines.
  TVariant SharedCopy(std::string_view text);

  std::int32_t FLevel = 0;
  std::array<std::int32_t, 256> FCounts{};
  TStream* FStream = nullptr;
  std::unique_ptr<TStream> FOwnedStream;
  bool FOwnsStream = false;
  std::string FLostFileName;
  TAdvLogFormatter FFormatter;
  std::string FLine;  // reused for every record
  std::array<std::shared_ptr<std::string>, 4> FSharedLines;
  bool FReportingFormatError = false;
};

// Keeps the list of stream backends, counts records and every 51st record rotates large log
// files, prunes the log folder and trims the memory backends.
class TAdvLoggerManager : public TObject {
  ZEMLO_CLASS(TAdvLoggerManager, TObject)
 public:
  static constexpr std::int32_t DefaultMaxFileSize = 10 * MegaByte;
  static constexpr std::int32_t DefaultPruneMargin = 2 * MegaByte;
  static constexpr std::int32_t DefaultMaxMemorySize = 100 * KiloByte;
  // Housekeeping runs when a record arrives with Counter at this value.
  static constexpr std::int32_t HousekeepingInterval = 50;

  TAdvLoggerManager();
  ~TAdvLoggerManager() override;
  TAdvLoggerManager(const TAdvLoggerManager&) = delete;
  TAdvLoggerManager& operator=(const TAdvLoggerManager&) = delete;

  // A new backend on an empty TStringStream that it owns.
  std::unique_ptr<TAdvLoggerStreamBackend> CreateMemoryBackend();
  // Opens an existing file for writing (shared) or creates it, positioned at its end, and logs
  // "Opened logfile: <name>". On failure logs "AdvUtils: Failed to open logfile: <name>  Error
  // <class>: <message>" at level 40 and returns null; never raises.
  std::unique_ptr<TFileStream> OpenLogFile(const std::string& fileName);
  // ReopenLostFiles, then RotateFiles and PruneLogDir unless MaxFileSize is 0, then
  // TrimMemoryBackends unless MaxMemorySize is 0.
  void Housekeeping();
  // Continues each owned file stream of at least 80 % of MaxFileSize in "<base>--<N>.log". A
  // backend whose new file cannot be opened loses its output until ReopenLostFiles brings it
  // back; standard error says so, since the log itself cannot.
  void RotateFiles();
  // Opens the files that backends lost at a rotation (a log folder taken away, a full disk)
  // once they can be opened, and says so on standard error. Failures stay quiet: they were
  // reported when the output was lost.
  void ReopenLostFiles();
  // Deletes the oldest "*.log" files of the log folder until it is PruneMargin below
  // MaxFileSize; does nothing without a log folder. Files that cannot be deleted, and the files
  // this process's backends write, are skipped.
  void PruneLogDir();
  // When the memory backends hold MaxMemorySize together, each keeps its last 80 % from a
  // line start.
  void TrimMemoryBackends();

  // LogLocations' GetLogDir when set, else LogDir.
  std::string GetLogDir() const;

  TAdvSignalChannel& Channel() noexcept { return *FChannel; }
  // Every live stream backend, in creation order.
  const std::vector<TAdvLoggerStreamBackend*>& Backends() const noexcept { return FBackends; }
  void AddBackend(TAdvLoggerStreamBackend* backend);
  void RemoveBackend(TAdvLoggerStreamBackend* backend) noexcept;

  std::int32_t PruneMargin = DefaultPruneMargin;
  TZLocationProvider* LogLocations = nullptr;  // not owned
  std::string LogDir;
  std::int32_t MaxFileSize = DefaultMaxFileSize;      // 0 switches rotation and pruning off
  std::int32_t MaxMemorySize = DefaultMaxMemorySize;  // 0 switches trimming off
  std::int32_t Counter = 0;

 private:
  void HandleLogRecord(std::int32_t signal, const TVariant& param1, const TVariant& param2);
  void Rotate(TAdvLoggerStreamBackend& backend, const std::string& fileName);
  // OpenLogFile's opening without its records; raises EOSError.
  static std::unique_ptr<TFileStream> CreateLogStream(const std::string& fileName);
  // The files that the stream backends have open.
  std::set<platform::TFileId> OpenLogFiles() const;

  std::unique_ptr<TAdvSignalChannel> FChannel;
  std::vector<TAdvLoggerStreamBackend*> FBackends;
};

// The "--N" name that a rotated log file continues in.
std::string RotatedLogFileName(const std::string& fileName);

// The logging family's globals, set and cleared by TFoundationRuntime.
extern TAdvLogger* Logger;
extern TAdvLoggerManager* LoggerManager;
extern TAdvLoggerStreamBackend* DefaultBackend;

// The foundation's start-up and shutdown, created once by each program's main before anything
// logs: creates DescriptorList, LoggerManager, DefaultBackend (level DEBUG) and Logger in this
// order and frees them in reverse.
class TFoundationRuntime {
 public:
  TFoundationRuntime();
  ~TFoundationRuntime();
  TFoundationRuntime(const TFoundationRuntime&) = delete;
  TFoundationRuntime& operator=(const TFoundationRuntime&) = delete;

 private:
  void Shutdown() noexcept;

  std::unique_ptr<TAdvObjectDescriptorList> FDescriptorList;
  std::unique_ptr<TAdvLoggerManager> FLoggerManager;
  std::unique_ptr<TAdvLoggerStreamBackend> FDefaultBackend;
  std::unique_ptr<TAdvLogger> FLogger;
};

}  // namespace zemlo
