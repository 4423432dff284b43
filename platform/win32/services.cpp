// The Win32 service host: the service control manager's dispatcher, control handler and status
// reports, CreateServiceW and DeleteService, and the Application event log.
#include "platform/services.h"

#include <windows.h>

#include <atomic>
#include <memory>

#include "platform/dialogs.h"
#include "platform/sysutils.h"
#include "platform/win32/text.h"

namespace zemlo::platform {
namespace {

using win32::Widen;

struct TServiceHandleCloser {
  void operator()(SC_HANDLE handle) const noexcept { CloseServiceHandle(handle); }
};
using TServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, TServiceHandleCloser>;

[[noreturn]] void RaiseLastError() { throw EOSError(static_cast<int>(GetLastError())); }

TServiceHandle OpenServiceManager(DWORD access) {
  TServiceHandle manager(OpenSCManagerW(nullptr, nullptr, access));
  if (!manager) RaiseLastError();
  return manager;
}

// The service a process serves under the service manager, and what the manager knows of it.
// ServiceMain and the control handler take no context from the dispatcher, so the one service
// of the process is reached through ActiveHost.
struct TServiceHost {
  TService* Service = nullptr;
  std::function<void(const std::function<void()>& started)> Live;
  std::wstring Name;
  SERVICE_STATUS_HANDLE StatusHandle = nullptr;
  std::mutex StatusLock;  // the service thread and the dispatcher's thread both report
  SERVICE_STATUS Status{};
  std::exception_ptr Failure;
};

TServiceHost* ActiveHost = nullptr;

DWORD AcceptedControls(const TServiceHost& host, DWORD state) {
  if (state != SERVICE_RUNNING) return 0;
  return SERVICE_ACCEPT_SHUTDOWN | (host.Service->AllowStop() ? SERVICE_ACCEPT_STOP : 0);
}

// Tells the manager the service's state; a pending state counts its checkpoint up, so the
// manager sees progress, and asks for the service's wait hint.
void ReportState(TServiceHost& host, DWORD state, bool failed = false) {
  std::lock_guard lock(host.StatusLock);
  SERVICE_STATUS& status = host.Status;
  const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = AcceptedControls(host, state);
  status.dwCheckPoint = pending ? status.dwCheckPoint + 1 : 0;
  status.dwWaitHint = pending ? static_cast<DWORD>(host.Service->WaitHint().count()) : 0;
  status.dwWin32ExitCode = failed ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR;
  status.dwServiceSpecificExitCode = failed ? 1 : 0;
  SetServiceStatus(host.StatusHandle, &status);
}

void ReportCurrentState(TServiceHost& host) {
  std::lock_guard lock(host.StatusLock);
  SetServiceStatus(host.StatusHandle, &host.Status);
}

// Runs on the dispatcher's thread, which must not wait for the service: the request is queued
// for the service thread.
DWORD WINAPI HandleControl(DWORD control, DWORD, void*, void* context) {
  auto& host = *static_cast<TServiceHost*>(context);
  switch (control) {
    case SERVICE_CONTROL_STOP:
      host.Service->Control(TServiceControl::Stop);
      return NO_ERROR;
    case SERVICE_CONTROL_SHUTDOWN:
      host.Service->Control(TServiceControl::Shutdown);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      ReportCurrentState(host);
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

std::string FailureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return ExceptionClassName(error) + ": " + error.what();
  } catch (...) {
    return "An exception of unknown type was raised";
  }
}

// An administrator looks for a service's failures in the event log, whatever else reports them.
void ReportToEventLog(const std::wstring& source, const std::string& text) noexcept {
  try {
    const HANDLE eventLog = RegisterEventSourceW(nullptr, source.c_str());
    if (eventLog == nullptr) return;
    const std::wstring message = Widen(text);
    const wchar_t* strings[] = {message.c_str()};
    ReportEventW(eventLog, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(eventLog);
  } catch (...) {
    // Out of memory for the wide text: the error handler still gets the failure.
  }
}

// The service thread the manager starts: the service's whole life, reported as it goes.
void WINAPI ServiceMain(DWORD, wchar_t**) {
  TServiceHost& host = *ActiveHost;
  host.StatusHandle = RegisterServiceCtrlHandlerExW(host.Name.c_str(), HandleControl, &host);
  if (host.StatusHandle == nullptr) {
    host.Failure = std::make_exception_ptr(EOSError(static_cast<int>(GetLastError())));
    return;
  }
  ReportState(host, SERVICE_START_PENDING);
  try {
    host.Live([&host] { ReportState(host, SERVICE_RUNNING); });
  } catch (...) {
    host.Failure = std::current_exception();
    ReportToEventLog(host.Name, FailureText(host.Failure));
  }
  ReportState(host, SERVICE_STOP_PENDING);
  ReportState(host, SERVICE_STOPPED, host.Failure != nullptr);
}

// The service run from a console: Ctrl+C, Ctrl+Break and closing the console stop it.
std::atomic<TService*> ForegroundService = nullptr;

BOOL WINAPI HandleConsoleControl(DWORD) {
  TService* service = ForegroundService.load();
  if (service == nullptr) return FALSE;
  service->Control(TServiceControl::Stop);
  return TRUE;
}

// Serves in the foreground with the console's stop keys as stop requests.
int ServeUntilConsoleStop(TService& service, const std::function<int()>& serve) {
  ForegroundService = &service;
  SetConsoleCtrlHandler(HandleConsoleControl, TRUE);
  const int exitCode = serve();
  SetConsoleCtrlHandler(HandleConsoleControl, FALSE);
  ForegroundService = nullptr;
  return exitCode;
}

std::wstring QuotedExecutablePath() { return L"\"" + Widen(GetExecutablePath()) + L"\""; }

}  // namespace

void TService::QueueStopSignals() {}

void TService::WaitForRequest() {
  std::unique_lock lock(FMutex);
  FArrived.wait(lock, [this] { return !FRequests.empty(); });
}

void TServiceApplication::Initialize() {}

void TServiceApplication::ReturnLargeBlocksToTheSystem() {}

int TServiceApplication::Serve(TService& service) {
  // A program started from a desktop serves in the foreground: the service manager starts its
  // services on a window station of their own, without a display. Asking the dispatcher first
  // would not do: outside the manager it fails only after seconds (half a minute under wine).
  if (HasDisplay()) {
    return ServeUntilConsoleStop(service, [this, &service] { return ServeInForeground(service); });
  }
  TServiceHost host;
  host.Service = &service;
  host.Live = [&service](const std::function<void()>& started) { service.Live(started); };
  host.Name = Widen(service.Name());
  ActiveHost = &host;
  SERVICE_TABLE_ENTRYW services[] = {{host.Name.data(), ServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(services)) {
    host.Failure = std::make_exception_ptr(EOSError(static_cast<int>(GetLastError())));
  }
  ActiveHost = nullptr;
  if (!host.Failure) return 0;
  ReportFailure(host.Failure);
  return 1;
}

void TServiceApplication::Register(const TService& service) {
  const TServiceHandle manager = OpenServiceManager(SC_MANAGER_CREATE_SERVICE);
  const std::wstring name = Widen(service.Name());
  const std::wstring displayName = Widen(service.DisplayName());
  const std::wstring binary = QuotedExecutablePath();
  const TServiceHandle created(
      CreateServiceW(manager.get(), name.c_str(), win32::OrNull(displayName), SERVICE_ALL_ACCESS,
                     SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                     binary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
  if (!created) RaiseLastError();
}

void TServiceApplication::Unregister(const TService& service) {
  const TServiceHandle manager = OpenServiceManager(SC_MANAGER_CONNECT);
  const TServiceHandle installed(
      OpenServiceW(manager.get(), Widen(service.Name()).c_str(), DELETE));
  if (!installed || !DeleteService(installed.get())) RaiseLastError();
}

}  // namespace zemlo::platform
