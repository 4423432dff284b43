/*
 * Checks how a service runs under TServiceApplication, how its command line is read, and, on
 * POSIX, its stop signals, unit text and installation. TRecordingService logs its handlers as they
 * run and lets a test swap in actions; TRecordingApplication keeps the reported errors as text. A
 * run test arranges both, calls Run, which blocks until the service ends, then compares the exit
 * code, the handlers joined into one string and often the errors. Control may be called before Run
 * or from another thread. The install tests work on a temporary unit folder.
 */
#include "platform/services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/sysutils.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace zemlo::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test_support::TScopedEnv;
using test_support::TTempFolder;

// Turns a list into one text that is easy to compare: start, execute and stop become
// start,execute,stop. An empty list gives an empty text.
std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : ",") + word;
  return text;
}

// Records the handlers in the order they run; the actions let a test steer each one. Events is
// written on the service thread and read after Run has joined it.
class TRecordingService : public TService {
 public:
  std::vector<std::string> Events;
  std::function<bool()> StartAction = [] { return true; };
  std::function<void()> ExecuteAction = [] {};
  std::function<bool()> StopAction = [] { return true; };
  // The updater's loop (sleep, then look at requests without waiting), or the default one,
  // which waits for requests.
  bool PollsLikeTheUpdater = true;

 protected:
  bool DoStart() override {
    // The name is noted before the action runs, so a handler that throws or refuses is still in
    // the list.
    Events.push_back("start");
    return StartAction();
  }
  void DoExecute() override {
    Events.push_back("execute");
    ExecuteAction();
    if (!PollsLikeTheUpdater) {
      TService::DoExecute();
      return;
    }
    // A stop is seen at the next pass, roughly 10 ms later; one that DoStop refuses leaves
    // Terminated false and the loop goes on.
    while (!Terminated()) {
      std::this_thread::sleep_for(10ms);
      ProcessRequests(false);
    }
  }
  bool DoStop() override {
    Events.push_back("stop");
    return StopAction();
  }
  void DoShutdown() override { Events.push_back("shutdown"); }
};

// An application whose reported errors are kept as "<class name>: <message>".
struct TRecordingApplication {
  TRecordingApplication() {
    Application.SetErrorHandler([this](const std::exception& error) {
      Errors.push_back(ExceptionClassName(error) + ": " + error.what());
    });
  }

  TServiceApplication Application;
  std::vector<std::string> Errors;
};

TEST(ParseServiceCommandTest, ReadsTheSwitchesInAnyCaseAfterDashOrSlash) {
  struct TCase {
    std::vector<std::string> Arguments;
    TServiceCommand::TAction Action;
    bool Silent;
  };
  // The first argument is read as a possible switch like the others. Of -install and -uninstall
  // the last one wins, silent is independent of both, and words without exactly one leading dash
  // or slash, or with extra letters, are ignored.
  const TCase cases[] = {
      {{}, TServiceCommand::Run, false},
      {{"/usr/bin/zupdatersvc"}, TServiceCommand::Run, false},
      {{"-install"}, TServiceCommand::Install, false},
      {{"/INSTALL"}, TServiceCommand::Install, false},
      {{"-Uninstall", "/sIlEnT"}, TServiceCommand::Uninstall, true},
      {{"-SILENT"}, TServiceCommand::Run, true},
      {{"-install", "/uninstall"}, TServiceCommand::Uninstall, false},
      {{"/uninstall", "-install", "-silent"}, TServiceCommand::Install, true},
      {{"install", "uninstall"}, TServiceCommand::Run, false},
      {{"--install", "-installer", "-", "/", "+install"}, TServiceCommand::Run, false},
      {{"other", "-install", "more"}, TServiceCommand::Install, false},
  };
  for (const TCase& c : cases) {
    const TServiceCommand command = ParseServiceCommand(c.Arguments);
    EXPECT_EQ(command.Action, c.Action) << Joined(c.Arguments);
    EXPECT_EQ(command.Silent, c.Silent) << Joined(c.Arguments);
  }
}

TEST(ServiceRunTest, AStopFromAnotherThreadEndsTheServiceCleanly) {
  for (const bool polls : {true, false}) {
    TRecordingApplication app;
    TRecordingService service;
    service.PollsLikeTheUpdater = polls;
    // ExecuteAction fulfils the promise, so the stopper waits for DoExecute to begin. Run blocks
    // this thread, hence the second one.
    std::promise<void> executing;
    std::future<void> executed = executing.get_future();
    service.ExecuteAction = [&executing] { executing.set_value(); };
    std::thread stopper([&service, &executed] {
      executed.wait_for(30s);  // a service that never runs must not hang the test
      service.Control(TServiceControl::Stop);
    });
    EXPECT_EQ(app.Application.Run(service, {}), 0) << "polls: " << polls;
    stopper.join();
    EXPECT_EQ(Joined(service.Events), "start,execute,stop") << "polls: " << polls;
    EXPECT_TRUE(app.Errors.empty()) << Joined(app.Errors);
  }
}

TEST(ServiceRunTest, ARefusedStopLeavesTheServiceRunningUntilShutdown) {
  TRecordingApplication app;
  TRecordingService service;
  // With stops disallowed, Stop is turned away before DoStop, so no stop appears in the events.
  // The Shutdown sent next is what lets Run return.
  service.SetAllowStop(false);
  std::promise<void> executing;
  std::future<void> executed = executing.get_future();
  service.ExecuteAction = [&executing] { executing.set_value(); };
  std::thread controller([&service, &executed] {
    executed.wait_for(30s);
    service.Control(TServiceControl::Stop);
    service.Control(TServiceControl::Shutdown);
  });
  EXPECT_EQ(app.Application.Run(service, {}), 0);
  controller.join();
  EXPECT_EQ(Joined(service.Events), "start,execute,shutdown");
}

TEST(ServiceRunTest, AStopThatDoStopRefusesKeepsTheServiceRunning) {
  TRecordingApplication app;
  TRecordingService service;
  int stops = 0;
  // The first stop counts to 1 and is refused, the second counts to 2 and is accepted.
  service.StopAction = [&stops] { return ++stops == 2; };
  // Both requests are made before Run, so they must be kept until the service executes, and as
  // two, not merged into one.
  service.Control(TServiceControl::Stop);
  service.Control(TServiceControl::Stop);
  EXPECT_EQ(app.Application.Run(service, {}), 0);
  EXPECT_EQ(Joined(service.Events), "start,execute,stop,stop");
}

TEST(ServiceRunTest, AFailingHandlerEndsTheRunWithOneAndIsReported) {
  struct TCase {
    const char* Name;
    std::function<void(TRecordingService&)> Arrange;
    const char* Events;
    const char* Error;
  };
  const TCase cases[] = {
      {"start raises",
       [](TRecordingService& service) {
         // The return type is spelled out because a lambda that only throws would return void,
         // which does not fit a function returning bool.
         service.StartAction = []() -> bool { throw EConvertError("port 17001 is taken"); };
       },
       "start", "EConvertError: port 17001 is taken"},
      {"start refuses",
       [](TRecordingService& service) { service.StartAction = [] { return false; }; }, "start",
       "Exception: Service failed to start."},
      {"execute raises",
       [](TRecordingService& service) {
         service.ExecuteAction = [] { throw std::runtime_error("lost the channel"); };
       },
       "start,execute", "std::runtime_error: lost the channel"},
      {"stop raises",
       [](TRecordingService& service) {
         service.StopAction = []() -> bool { throw Exception("server would not stop"); };
         service.Control(TServiceControl::Stop);
       },
       "start,execute,stop", "Exception: server would not stop"},
      {"raises a non-exception",
       [](TRecordingService& service) { service.StartAction = []() -> bool { throw 42; }; },
       "start", "Exception: An exception of unknown type was raised"},
  };
  for (const TCase& c : cases) {
    TRecordingApplication app;
    TRecordingService service;
    c.Arrange(service);
    EXPECT_EQ(app.Application.Run(service, {}), 1) << c.Name;
    EXPECT_EQ(Joined(service.Events), c.Events) << c.Name;
    // Two reports would be joined by a comma, so equality also shows that the error was reported
    // once.
    EXPECT_EQ(Joined(app.Errors), c.Error) << c.Name;
  }
}

TEST(ServiceRunTest, WithoutAnErrorHandlerTheErrorGoesToStandardError) {
  TServiceApplication application;
  TRecordingService service;
  service.StartAction = []() -> bool { throw EConvertError("port 17001 is taken"); };
  testing::internal::CaptureStderr();
  const int code = application.Run(service, {});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "EConvertError: port 17001 is taken\n");
  EXPECT_EQ(code, 1);
}

#ifndef _WIN32
// Stop signals and systemd units are POSIX's. Windows stops a service through its service
// manager, which is tested end to end with the service program.

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Initialize blocks the stop signals in this thread for the rest of the test program: the
// service thread inherits the mask, and nothing else here expects these signals (processes the
// platform starts get a cleared mask). raise() aims at the calling thread, so the signal raised
// in DoStart waits, pending, until the service thread processes requests.
TEST(ServiceSignalTest, AStopSignalRaisedBeforeTheServiceRunsIsNotLost) {
  for (const int signal : {SIGTERM, SIGINT}) {
    TRecordingApplication app;
    app.Application.Initialize();
    TRecordingService service;
    // raise returns 0 on success, so a signal that could not be raised refuses the start and the
    // run ends with 1.
    service.StartAction = [signal] { return std::raise(signal) == 0; };
    EXPECT_EQ(app.Application.Run(service, {}), 0) << signal;
    EXPECT_EQ(Joined(service.Events), "start,execute,stop") << signal;
  }
}

// Serves a service that waits for requests until another process sends SIGTERM to this one,
// then prints the handlers that ran and returns the exit code.
int ServeUntilAnotherProcessSendsSigterm() {
  TServiceApplication application;
  application.Initialize();
  TRecordingService service;
  service.PollsLikeTheUpdater = false;
  std::optional<TProcess> sender;
  // PPID is the shell's parent, which has to be this process for the signal to arrive here. The
  // inner quotes keep the kill command one argument for sh.
  service.ExecuteAction = [&sender] { sender = TProcess::Start("sh -c \"kill -TERM $PPID\""); };
  const int code = application.Run(service, {});
  if (sender) sender->WaitFor(30s);
  // EXPECT_EXIT matches its pattern against the standard error of the child process, so the events
  // go there.
  std::fputs(Joined(service.Events).c_str(), stderr);
  return code;
}

// A signal sent to the process reaches any thread that does not block it, so this case runs
// in a fresh process of its own, where every thread starts after Initialize.
TEST(ServiceSignalTest, SigtermFromAnotherProcessStopsAWaitingService) {
  // The threadsafe style starts the test program anew for the statement below, instead of running
  // it in a mere fork of the current state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(ServeUntilAnotherProcessSendsSigterm()), testing::ExitedWithCode(0),
              "start,execute,stop");
}

TEST(ServiceUnitTextTest, WritesASimpleServiceStoppedBySigterm) {
  TRecordingService service;
  service.SetName("ZUpdaterSvc");
  service.SetDisplayName("Zemlo Updater Service");
  // No wait hint is set here, so the 5 seconds come from the service's default; the display name,
  // not the name, becomes the description.
  EXPECT_EQ(ServiceUnitText(service, "/opt/zemlo/bin/zupdatersvc"),
            "[Unit]\n"
            "Description=Zemlo Updater Service\n"
            "After=network.target\n"
            "\n"
            "[Service]\n"
            "Type=simple\n"
            "ExecStart=\"/opt/zemlo/bin/zupdatersvc\"\n"
            "KillSignal=SIGTERM\n"
            "TimeoutStopSec=5\n"
            "\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n");
}

TEST(ServiceUnitTextTest, QuotesWhatSystemdWouldInterpret) {
  struct TCase {
    const char* Executable;
    const char* ExecStart;
  };
  const TCase cases[] = {
      {"/opt/my zemlo/svc", "ExecStart=\"/opt/my zemlo/svc\"\n"},
      {"/opt/100%/svc", "ExecStart=\"/opt/100%%/svc\"\n"},
      {"/opt/$HOME/${X}", "ExecStart=\"/opt/$$HOME/$${X}\"\n"},
      {"/opt/say \"hi\"/svc", "ExecStart=\"/opt/say \\\"hi\\\"/svc\"\n"},
      {"/opt/back\\slash\\", "ExecStart=\"/opt/back\\\\slash\\\\\"\n"},
  };
  TRecordingService service;
  service.SetName("ZTestSvc");
  for (const TCase& c : cases) {
    EXPECT_NE(ServiceUnitText(service, c.Executable).find(c.ExecStart), std::string::npos)
        << c.Executable;
  }
}

TEST(ServiceUnitTextTest, DescriptionAndStopTimeoutFollowTheService) {
  struct TCase {
    const char* DisplayName;
    std::chrono::milliseconds WaitHint;
    const char* Description;
    const char* Timeout;
  };
  // The hint is rounded up to whole seconds and is at least 1: 1001 ms gives 2, while 0 and -5 ms
  // give 1. An empty display name falls back to the service name, and % is doubled as in
  // ExecStart.
  const TCase cases[] = {
      {"Zemlo", 5000ms, "Description=Zemlo\n", "TimeoutStopSec=5\n"},
      {"100% Zemlo", 1001ms, "Description=100%% Zemlo\n", "TimeoutStopSec=2\n"},
      {"", 0ms, "Description=ZTestSvc\n", "TimeoutStopSec=1\n"},
      {"Zemlo", -5ms, "Description=Zemlo\n", "TimeoutStopSec=1\n"},
  };
  for (const TCase& c : cases) {
    TRecordingService service;
    service.SetName("ZTestSvc");
    service.SetDisplayName(c.DisplayName);
    service.SetWaitHint(c.WaitHint);
    const std::string text = ServiceUnitText(service, "/bin/svc");
    EXPECT_NE(text.find(c.Description), std::string::npos) << text;
    EXPECT_NE(text.find(c.Timeout), std::string::npos) << text;
  }
}

TEST(ServiceUnitTextTest, RefusesTextThatWouldAddOrJoinLines) {
  TRecordingService service;
  service.SetName("ZTestSvc");
  // A line break would start a further directive in the unit; a carriage return and a tab are
  // refused as well.
  for (const char* executable : {"/opt/svc\nExecStartPre=/bin/evil", "/opt/svc\r", "/opt/\tsvc"}) {
    EXPECT_THROW(ServiceUnitText(service, executable), Exception) << executable;
  }
  // A backslash at the end of a line makes systemd join the next one to it, so a name ending in
  // one is refused.
  for (const char* name : {"Zemlo\n[Service]", "Zemlo\\"}) {
    service.SetDisplayName(name);
    EXPECT_THROW(ServiceUnitText(service, "/bin/svc"), Exception) << name;
  }
}

class ServiceInstallTest : public testing::Test {
 protected:
  ServiceInstallTest() {
    // Members are built before this body runs, so Guard is in place before the variable is
    // changed. From here units go to the temporary folder.
    SetEnv(ServiceUnitDirVariable, Folder.Path());
    Service.SetName("ZTestSvc");
    Service.SetDisplayName("Zemlo Test Service");
  }

  int Run(TServiceCommand::TAction action, bool silent = true) {
    return App.Application.Run(Service, {action, silent});
  }

  std::string UnitPath() const { return Folder.Path() + "/ZTestSvc.service"; }
  std::string LinkPath() const {
    // The folder where systemd finds the units that multi-user.target wants, matching WantedBy in
    // the unit text.
    return Folder.Path() + "/multi-user.target.wants/ZTestSvc.service";
  }

  TTempFolder Folder;
  TScopedEnv Guard{ServiceUnitDirVariable};
  TRecordingApplication App;
  TRecordingService Service;
};

TEST_F(ServiceInstallTest, InstallWritesAndEnablesTheUnitAndUninstallRemovesBoth) {
  EXPECT_EQ(ServiceUnitPath("ZTestSvc"), UnitPath());
  testing::internal::CaptureStderr();
  EXPECT_EQ(Run(TServiceCommand::Install, false), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Service installed successfully"),
            std::string::npos);
  EXPECT_EQ(ReadFile(UnitPath()), ServiceUnitText(Service, GetExecutablePath()));
  ASSERT_TRUE(fs::is_symlink(LinkPath()));
  // The target is relative to the folder of the link, so ../ leads back to the unit beside that
  // folder.
  EXPECT_EQ(fs::read_symlink(LinkPath()), "../ZTestSvc.service");
  EXPECT_TRUE(fs::exists(LinkPath()));  // the link resolves to the unit

  // Installing again replaces the unit and the link, silently, leaving no temporary file.
  Service.SetDisplayName("Zemlo Test Service 2");
  testing::internal::CaptureStderr();
  EXPECT_EQ(Run(TServiceCommand::Install), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(ReadFile(UnitPath()), ServiceUnitText(Service, GetExecutablePath()));
  EXPECT_EQ(fs::read_symlink(LinkPath()), "../ZTestSvc.service");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(Folder.Path())) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified, so the names are sorted; capital Z comes before small m.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(Joined(names), "ZTestSvc.service,multi-user.target.wants");

  testing::internal::CaptureStderr();
  EXPECT_EQ(Run(TServiceCommand::Uninstall, false), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Service uninstalled successfully"),
            std::string::npos);
  // symlink_status looks at the link itself. exists on the path would follow it and report false
  // for a link left dangling.
  EXPECT_FALSE(fs::exists(fs::symlink_status(LinkPath())));
  EXPECT_FALSE(fs::exists(UnitPath()));
  EXPECT_TRUE(App.Errors.empty()) << Joined(App.Errors);

  // A second uninstall finds no unit and fails; silent keeps back the success text, not the error
  // report.
  EXPECT_EQ(Run(TServiceCommand::Uninstall), 1);
  ASSERT_EQ(App.Errors.size(), 1u);
  EXPECT_NE(App.Errors[0].find("Service ZTestSvc is not installed: " + UnitPath()),
            std::string::npos)
      << App.Errors[0];
}

TEST_F(ServiceInstallTest, UninstallRemovesAUnitWhoseLinkIsAlreadyGone) {
  ASSERT_EQ(Run(TServiceCommand::Install), 0);
  // remove deletes the link and not the unit it points to, leaving a half-removed installation
  // that uninstall must still finish.
  fs::remove(LinkPath());
  EXPECT_EQ(Run(TServiceCommand::Uninstall), 0);
  EXPECT_FALSE(fs::exists(UnitPath()));
}

TEST_F(ServiceInstallTest, AFolderThatCannotBeWrittenIsReportedWithThePath) {
  const std::string blocker = Folder.Path() + "/not-a-folder";
  // A plain file where a folder is needed makes the path impossible to create, even for root, whom
  // missing permissions would not stop.
  std::ofstream(blocker) << "x";
  SetEnv(ServiceUnitDirVariable, blocker + "/units");
  EXPECT_EQ(Run(TServiceCommand::Install, false), 1);
  ASSERT_EQ(App.Errors.size(), 1u);
  // rfind from position 0 can match only at the start, so this asks whether the text begins with
  // the class name.
  EXPECT_EQ(App.Errors[0].rfind("EOSError: ", 0), 0u) << App.Errors[0];
  EXPECT_NE(App.Errors[0].find(blocker + "/units"), std::string::npos) << App.Errors[0];
}

TEST_F(ServiceInstallTest, RefusesNamesAndTextsThatWouldBreakTheUnit) {
  Service.SetDisplayName("Zemlo\nExecStartPre=/bin/evil");
  EXPECT_EQ(Run(TServiceCommand::Install), 1);
  Service.SetDisplayName("Zemlo");
  // As a file name this would put the unit outside the folder, one level up.
  Service.SetName("../ZTestSvc");
  EXPECT_EQ(Run(TServiceCommand::Install), 1);
  Service.SetName("");
  EXPECT_EQ(Run(TServiceCommand::Uninstall), 1);
  EXPECT_EQ(App.Errors.size(), 3u) << Joined(App.Errors);
  // Refusal comes before any writing: not even the folder for links is left.
  EXPECT_TRUE(fs::is_empty(Folder.Path()));
}

#endif

}  // namespace
}  // namespace zemlo::platform
