// The service host: a service module with start, execute, stop and shutdown handlers, run by a
// service application that either serves it or registers it with the system's service manager.
//
// On POSIX the service runs in the foreground: the application's thread starts a service
// thread, which runs the start handler and then the execute handler; SIGTERM and SIGINT are
// stop requests that reach the service thread when it next processes requests. Registering
// writes a systemd unit for the running program (and enables it, as `systemctl enable` would);
// unregistering removes both.
//
// On Windows the service runs under the service control manager: the application's thread
// becomes its control dispatcher, and the service thread is the one the manager starts the
// service on. The manager's stop and shutdown controls are the requests, and the service's
// state (start pending, running, stop pending, stopped) is reported to it as the life goes on.
// Registering creates the service in the manager, unregistering deletes it. A failed start and
// a handler's error also go to the Application event log, under the service's name.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/object.h"

namespace zemlo::platform {

// A request of the service manager.
enum class TServiceControl { Stop, Shutdown };

// A service module. The handlers run on the service thread, in the order of a service's life:
// DoStart, then (when it started) DoExecute, which processes requests (DoStop, DoShutdown)
// until the thread is told to end.
class TService : public TComponent {
  ZEMLO_CLASS(TService, TComponent)
 public:
  explicit TService(TComponent* owner = nullptr) : TComponent(owner) {}

  // What the service manager shows; the component's Name is the service's key name.
  const std::string& DisplayName() const noexcept { return FDisplayName; }
  void SetDisplayName(std::string name) { FDisplayName = std::move(name); }
  // A stop request is refused when false.
  bool AllowStop() const noexcept { return FAllowStop; }
  void SetAllowStop(bool allow) noexcept { FAllowStop = allow; }
  // How long the service manager waits for a start or stop to complete.
  std::chrono::milliseconds WaitHint() const noexcept { return FWaitHint; }
  void SetWaitHint(std::chrono::milliseconds hint) noexcept { FWaitHint = hint; }

  // Any thread: queues a request for the service thread.
  void Control(TServiceControl code);

  // Service thread: true once the thread has been told to end (an accepted stop, a shutdown).
  bool Terminated() const noexcept;
  // Service thread: handles the requests that have arrived, stop signals included. With
  // `waitForMessage` it first waits until one arrives.
  void ProcessRequests(bool waitForMessage);

 protected:
  // Returns whether the service started; an exception also means it did not.
  virtual bool DoStart() { return true; }
  // Runs the service. The default processes requests until the thread is told to end.
  virtual void DoExecute();
  // Returns whether the stop is accepted; an accepted stop ends the thread.
  virtual bool DoStop() { return true; }
  // The system is shutting down; the thread ends afterwards.
  virtual void DoShutdown() {}

 private:
  friend class TServiceApplication;

  // The service's life on the service thread: DoStart, then `started` (which tells the
  // service manager), then DoExecute. Raises when the service did not start, and lets the
  // handlers' exceptions through.
  void Live(const std::function<void()>& started = {});
  void Handle(TServiceControl code);
  // Moves the stop signals that are pending into the request queue (POSIX; Windows has none,
  // its stop requests come through Control).
  void QueueStopSignals();
  // Returns once a request is queued or a stop signal has been taken.
  void WaitForRequest();
  std::optional<TServiceControl> TakeRequest();

  std::string FDisplayName;
  bool FAllowStop = true;
  std::chrono::milliseconds FWaitHint{5000};
  bool FTerminated = false;  // service thread only
  mutable std::mutex FMutex;
  std::condition_variable FArrived;
  std::deque<TServiceControl> FRequests;
};

// What the command line asks of the service application.
struct TServiceCommand {
  enum TAction { Run, Install, Uninstall } Action = Run;
  bool Silent = false;
};

// Reads the switches "INSTALL", "UNINSTALL" and "SILENT", each led by "-" or "/", in any letter
// case; other arguments are ignored. When both INSTALL and UNINSTALL appear, the last wins.
TServiceCommand ParseServiceCommand(std::span<const std::string> arguments);

#ifndef _WIN32
// The environment variable naming the folder the systemd unit goes to (tests, or a user unit
// folder); /etc/systemd/system when unset or empty.
inline constexpr const char* ServiceUnitDirVariable = "ZEMLO_SYSTEMD_UNIT_DIR";

// The systemd unit file of a service: "<unit folder>/<key name>.service".
std::string ServiceUnitPath(std::string_view keyName);

// The text of a systemd unit that runs `executable` (quoted for systemd) as the service: a
// simple service stopped with SIGTERM within the wait hint, wanted by multi-user.target.
std::string ServiceUnitText(const TService& service, std::string_view executable);
#endif

// Runs a service module's life on this platform.
class TServiceApplication {
 public:
  // Reports an error the application caught (a failed start, a failed registration). The
  // default writes "<class name>: <message>" to standard error.
  using TErrorHandler = std::function<void(const std::exception& error)>;

  // Blocks of this size and larger are given back to the system as soon as they are freed.
  static constexpr int LargeBlockSize = 512 * 1024;

  // On POSIX makes SIGTERM and SIGINT stop requests: blocks them in the calling thread and so
  // in every thread started after it. Ignores SIGPIPE and SIGXFSZ, so writes to a closed
  // standard error or past a file size limit fail instead of ending the service. Makes freed
  // large blocks go back to the system, so a service that runs for months keeps no memory of
  // its largest moments (the Windows heap does so by itself: nothing to do there). Call first
  // thing in main, before any thread exists.
  void Initialize();

  void SetErrorHandler(TErrorHandler handler) { FErrorHandler = std::move(handler); }

  // Does what the command asks and returns the process's exit code:
  // - Run: serves the service on a service thread until it ends; 0 after a clean stop, 1 when
  //   it did not start or a handler raised (the error goes to the error handler, on this
  //   thread once the service thread has ended). On Windows a program started on a desktop
  //   (HasDisplay), not by the service manager, serves in the foreground as on POSIX, Ctrl+C
  //   and Ctrl+Break being its stop requests.
  // - Install: writes the unit (replacing it atomically) and enables it, or on Windows creates
  //   an automatically started own-process service running this executable; "Service installed
  //   successfully" through the message box unless silent; 0, or 1 with the error reported.
  // - Uninstall: removes the unit and its enabling link, or deletes the Windows service;
  //   "Service uninstalled successfully" unless silent; 0, or 1 with the error reported (a
  //   service that is not installed included).
  int Run(TService& service, const TServiceCommand& command);

 private:
  static void ReturnLargeBlocksToTheSystem();
  int Serve(TService& service);
  // Runs the service's life on a thread of its own and waits for its end.
  int ServeInForeground(TService& service);
  int Install(const TService& service, bool silent);
  int Uninstall(const TService& service, bool silent);
  // Registers the service with the system's service manager, or removes it; raises on failure.
  static void Register(const TService& service);
  static void Unregister(const TService& service);
  void Report(const std::exception& error) const;
  // Reports a caught exception of any type.
  void ReportFailure(std::exception_ptr failure) const;

  TErrorHandler FErrorHandler;
};

}  // namespace zemlo::platform
