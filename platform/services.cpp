// The service host: what every system shares, the service's life and requests and the
// command's switches.
#include "platform/services.h"

#include <cstdio>
#include <thread>
#include <utility>

#include "platform/dialogs.h"
#include "platform/sysutils.h"

namespace zemlo::platform {

// --- service ---

void TService::Control(TServiceControl code) {
  {
    std::lock_guard lock(FMutex);
    FRequests.push_back(code);
  }
  // Notifying after the lock's scope has closed keeps a woken thread from running straight into a
  // mutex still held here.
  FArrived.notify_one();
}

bool TService::Terminated() const noexcept { return FTerminated; }

void TService::ProcessRequests(bool waitForMessage) {
  QueueStopSignals();
  if (waitForMessage) WaitForRequest();
  // Works through the queue one request at a time until it is empty or one of them ends the
  // service. With Stop and then Shutdown queued, an accepted Stop ends the loop, so Shutdown stays
  // queued and DoShutdown is not called.
  while (!FTerminated) {
    const std::optional<TServiceControl> code = TakeRequest();
    if (!code) return;
    Handle(*code);
  }
}

void TService::DoExecute() {
  while (!Terminated()) ProcessRequests(true);
}

void TService::Live(const std::function<void()>& started) {
  // Clears the flag of an earlier life, without which DoExecute would return at once. Requests
  // already queued are kept and handled in this life.
  FTerminated = false;
  if (!DoStart()) throw Exception("Service failed to start.");
  if (started) started();
  DoExecute();
}

void TService::Handle(TServiceControl code) {
  switch (code) {
    case TServiceControl::Stop:
      // With AllowStop false, DoStop is not even called; a refused request is already off the
      // queue and is not tried again.
      if (AllowStop() && DoStop()) FTerminated = true;
      break;
    case TServiceControl::Shutdown:
      DoShutdown();
      // Set only after the handler, which therefore still sees Terminated() as false. If
      // DoShutdown raises, the flag stays unset and the exception leaves through ProcessRequests.
      FTerminated = true;
      break;
  }
}

std::optional<TServiceControl> TService::TakeRequest() {
  QueueStopSignals();
  // The lock is dropped on return, before the request is handled, so other threads can queue more
  // while a handler runs.
  std::lock_guard lock(FMutex);
  if (FRequests.empty()) return std::nullopt;
  const TServiceControl code = FRequests.front();
  FRequests.pop_front();
  return code;
}

// --- commands ---

TServiceCommand ParseServiceCommand(std::span<const std::string> arguments) {
  TServiceCommand command;
  for (const std::string& argument : arguments) {
    // The size test comes first, so argument[0] is not read from an empty string; a lone "-" is
    // skipped too.
    if (argument.size() < 2 || (argument[0] != '-' && argument[0] != '/')) continue;
    std::string word;
    for (const char c : std::string_view(argument).substr(1)) {
      // Folds ASCII letters only, whatever the locale: "/Install" gives "install". Just one lead
      // character is cut, so "--install" becomes "-install" and matches nothing.
      word += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (word == "install") {
      command.Action = TServiceCommand::Install;
    } else if (word == "uninstall") {
      command.Action = TServiceCommand::Uninstall;
    } else if (word == "silent") {
      command.Silent = true;
    }
  }
  return command;
}

// --- application ---

int TServiceApplication::ServeInForeground(TService& service) {
  std::exception_ptr failure;
  std::thread serviceThread([&service, &failure] {
    try {
      service.Live();
    } catch (...) {
      // An exception leaving a thread's function would end the process through std::terminate, so
      // it is carried over to the waiting thread.
      failure = std::current_exception();
    }
  });
  // The join must come before `failure` is read: it makes the service thread's write visible here.
  serviceThread.join();
  if (!failure) return 0;
  ReportFailure(failure);
  return 1;
}

int TServiceApplication::Install(const TService& service, bool silent) {
  try {
    Register(service);
  } catch (...) {
    ReportFailure(std::current_exception());
    return 1;
  }
  if (!silent) ShowMessage("Service installed successfully");
  return 0;
}

int TServiceApplication::Uninstall(const TService& service, bool silent) {
  try {
    Unregister(service);
  } catch (...) {
    ReportFailure(std::current_exception());
    return 1;
  }
  if (!silent) ShowMessage("Service uninstalled successfully");
  return 0;
}

int TServiceApplication::Run(TService& service, const TServiceCommand& command) {
  switch (command.Action) {
    case TServiceCommand::Install:
      return Install(service, command.Silent);
    case TServiceCommand::Uninstall:
      return Uninstall(service, command.Silent);
    case TServiceCommand::Run:
      break;
  }
  return Serve(service);
}

void TServiceApplication::ReportFailure(std::exception_ptr failure) const {
  try {
    // Rethrowing is the way to get at the type of the exception behind an exception_ptr.
    std::rethrow_exception(std::move(failure));
  } catch (const std::exception& error) {
    Report(error);
  } catch (...) {
    Report(Exception("An exception of unknown type was raised"));
  }
}

void TServiceApplication::Report(const std::exception& error) const {
  if (FErrorHandler) {
    FErrorHandler(error);
    return;
  }
  const std::string line = ExceptionClassName(error) + ": " + error.what() + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace zemlo::platform
