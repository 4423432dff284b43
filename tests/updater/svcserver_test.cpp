#include "updater/svcserver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <sstream>
#include <thread>

#include "foundation/advlogger.h"
#include "tests/rpc/rpc_test_client.h"
#include "tests/support/current_folder.h"
#include "tests/support/log_text.h"
#include "tests/support/rpc_reply.h"
#include "updater/svcutils.h"
#include "updater/zupdatersvc_version.h"
#include "updater_test_support.h"

namespace zemlo {
namespace {

namespace fs = std::filesystem;
using testing::AllOf;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;
using TJSON = nlohmann::json;
using test_support::LogLines;
using updater_test::MsiexecDouble;
using updater_test::ReadFile;
using updater_test::TScopedEnv;
using updater_test::TTempFolder;

// The lines of a log text (CR LF line breaks).

// The message part of a log line: what follows "<level>: <sender>: ".
std::string SenderAndMessage(const std::string& line) {
  const std::size_t level = line.find(' ', line.find(' ', line.find(' ') + 1) + 1);
  return line.substr(line.find(": ", level) + 2);
}

std::vector<std::string> JobLogFiles(const std::string& logDir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(logDir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("zupdatersvc-job-") && !name.ends_with("-wininstaller.log")) {
      names.push_back(name);
    }
  }
  return names;
}

// An updater server in-process on a free port, with its temporary folder (and so its logs
// folder) in a fresh folder and the msiexec.exe test double first on PATH.
//
// On Windows PATH is not enough: a command line started without a program path is looked up in
// the starting program's folder, the current folder and the system folder before PATH, so the
// system's own msiexec.exe would win. The double's folder becomes the current folder instead
// (wine 8 follows the same order), which leaves the service's own lookup as it is.
class UpdaterServerTest : public testing::Test {
 protected:
  UpdaterServerTest()
      : FTmp(updater_test::TempFolderVariable, FTemp.Path()),
        FPath("PATH", updater_test::PathWithDouble()),
        FExit("ZEMLO_MSIEXEC_EXIT", std::nullopt),
        FSleep("ZEMLO_MSIEXEC_SLEEP", std::nullopt),
        FRecord("ZEMLO_MSIEXEC_RECORD", FTemp / "msiexec-arguments"),
        FLogs("LOGS_DIRECTORY", platform::ExcludeTrailingPathDelimiter(LogDir())) {}

  void Start() {
    Server().RpcServer()->Bindings()[0].Port = 0;
    Server().StartServer();
  }
  TZUpdaterServer& Server() {
    if (!FServer) {
      FServer = std::make_unique<TZUpdaterServer>();
      FServer->SetServiceDataDir(FTemp / "state");
      FServer->SetPolicyFile(FTemp / "updater.ini");
      // These tests are about the jobs, not signatures: every package passes.
      FServer->SetPackageChecker([](const platform::TPackageCopy&, const platform::TPackageTrust&) {
        platform::TPackageSignature trusted;
        trusted.Verdict = platform::TSignatureVerdict::Trusted;
        return trusted;
      });
    }
    return *FServer;
  }
  std::string LogDir() const {
    return FTemp.Path() + platform::PathDelim + platform::PathDelim + "logs" + platform::PathDelim;
  }
  bool MsiexecRan() const { return fs::exists(FTemp / "msiexec-arguments"); }
  std::string PackagesDir() const {
    return FTemp / "state" + platform::PathDelim + "packages" + platform::PathDelim;
  }
  // A package file in the test's folder (its content does not matter to the jobs).
  std::string Package(const std::string& name) const {
    const std::string path = FTemp / name;
    updater_test::WriteFile(path, "package " + name);
    return path;
  }
  // The service log as its file holds it, read through the logger: Windows lets no other reader
  // into the file while the service writes it.
  std::string ServiceLogText() const {
    std::string text;
    TLoggingLock lock;
    Logger->GetOutput()({SIG_GET_TEXT, TVariant::FromPointer(&text), {}});
    return text;
  }

  TJSON Call(const std::string& method, const TJSON& params) {
    const TJSON request = {{"id", 7}, {"method", method}, {"params", params}};
    const std::uint16_t port = FServer->RpcServer()->BoundPort();
    const rpc_test::THTTPReply reply =
        rpc_test::Exchange(port, rpc_test::Request(port, "POST", "/rpc/", request.dump()));
    EXPECT_EQ(reply.Status, 200) << reply.Raw;
    return TJSON::parse(reply.Body);
  }
  TJSON Install(const std::string& packagePath) {
    return Call("updater.install", TJSON::array({packagePath}));
  }

  TTempFolder FTemp;
  TScopedEnv FTmp, FPath, FExit, FSleep, FRecord, FLogs;
#ifdef _WIN32
  test_support::TScopedCurrentFolder FCurrent{MSIEXEC_DOUBLE_DIR};
#endif
  TFoundationRuntime FRuntime;
  std::unique_ptr<TZUpdaterServer> FServer;
};

// Error replies: the class, the message and whether the job log came back.
void ExpectFailure(const TJSON& reply, const std::string& cls, const std::string& message,
                   bool withLogs) {
  test_support::ExpectErrorReply(reply, cls, message, withLogs);
  if (withLogs && reply["error"]["dict"].contains("logs")) {
    const std::vector<std::string> lines = LogLines(reply["error"]["dict"]["logs"]);
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines.front(), EndsWith("Starting up..."));
    EXPECT_THAT(lines.back(), EndsWith("Cleaning up"));
  }
}

TEST_F(UpdaterServerTest, IsTheUpdatersEndpointAndLogsToItsOwnFile) {
  const TZAdvRPCServer& rpc = *Server().RpcServer();
  ASSERT_EQ(rpc.Bindings().size(), 1U);
  EXPECT_EQ(rpc.Bindings()[0].IP, "127.0.0.1");
  EXPECT_EQ(rpc.Bindings()[0].Port, 17001);
  std::vector<std::string> names;
  for (int i = 0; i < rpc.Methods()->Count(); ++i) names.push_back(rpc.Methods()->Items(i)->Name());
  EXPECT_THAT(names,
              ElementsAre("debug.echo", "serverinfo.get", "updater.install", "updater.uninstall"));
  EXPECT_FALSE(rpc.VerboseLogging());
  EXPECT_FALSE(rpc.Active());
  EXPECT_EQ(rpc.ServerSoftware(), std::string("zupatersvc-") + ZUpdaterSvcVersion);
  EXPECT_EQ(rpc.ServerName(), "Updater Service Tester");

  const std::string name = fs::path(Server().LogFileName()).filename().string();
  EXPECT_THAT(name, AllOf(StartsWith("zupdatersvc-"), EndsWith(".log")));
  EXPECT_EQ(name.size(), std::string("zupdatersvc-yyyymmdd-hhmmss.log").size());
  EXPECT_EQ(fs::path(Server().LogFileName()).parent_path(), fs::path(LogDir()).parent_path());
  // The file begins with what was logged before it existed.
  const std::vector<std::string> lines = LogLines(ServiceLogText());
  ASSERT_GE(lines.size(), 3U);
  EXPECT_THAT(lines[0], HasSubstr("Version 1.5 initialized."));
  EXPECT_THAT(lines[lines.size() - 2], HasSubstr("Channel has been changed to zupdatersvc."));
  EXPECT_THAT(lines.back(), AllOf(HasSubstr(" zupdatersvc INFO: "),
                                  EndsWith("ZUpdaterServer\"]: Server is initializing...")));
}

TEST_F(UpdaterServerTest, AnswersServerInfoAndEcho) {
  Start();
  const TJSON info = Call("serverinfo.get", {{"ignored", true}})["result"];
  TJSON expected = TJSON::parse(R"({"meta": {"name": "zupdatersvc",
                                              "description": "Updater Service Tester"},
                                     "instance": {"kind": "service", "name": null, "url": null},
                                     "host": {"name": null, "os": null}})");
  expected["meta"]["version"] = ZUpdaterSvcVersion;
  EXPECT_EQ(info, expected);
  for (const TJSON& params : {TJSON::parse(R"({"a": [1, 2]})"), TJSON(), TJSON::array({1, "x"})}) {
    EXPECT_EQ(Call("debug.echo", params)["result"], params) << params;
  }
}

TEST_F(UpdaterServerTest, InstallReturnsTheJobLogWithTheInstallersLines) {
  Start();
  const std::string package = Package("client 2.msi");
  const TJSON reply = Install(package);
  ASSERT_TRUE(reply["error"].is_null()) << reply;
  EXPECT_EQ(reply["result"]["result"], true);
  const std::vector<std::string> lines = LogLines(reply["result"]["logs"].get<std::string>());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(SenderAndMessage(lines.front()), "install: Starting up...");
  EXPECT_EQ(SenderAndMessage(lines.back()), "install: Cleaning up");
  const std::string logs = reply["result"]["logs"];
  EXPECT_THAT(logs, HasSubstr("Installing package " + package));
  // The installer gets the service's private copy, never the caller's file.
  EXPECT_THAT(logs, HasSubstr("Executing process: msiexec.exe /i \"" + PackagesDir()));
  EXPECT_THAT(logs, HasSubstr("Execution of msiexec finished with exit code: 0"));
  EXPECT_THAT(logs, AllOf(HasSubstr(" DEBUG: MSI Log: Product: " + PackagesDir()),
                          HasSubstr(".msi \u2013 Installation completed successfully.")));
  EXPECT_THAT(logs, HasSubstr("install: Finished."));

  // msiexec got the copy as one argument and its log path in the logs folder; the copy is gone.
  std::vector<std::string> arguments;
  std::istringstream record(ReadFile(FTemp / "msiexec-arguments"));
  for (std::string line; std::getline(record, line);) arguments.push_back(line);
  ASSERT_EQ(arguments.size(), 5U);
  EXPECT_THAT(arguments[1], AllOf(StartsWith(PackagesDir()), EndsWith(".msi")));
  EXPECT_THAT(arguments[4], AllOf(StartsWith(LogDir() + "zupdatersvc-job-"),
                                  EndsWith("-install-wininstaller.log")));
  EXPECT_TRUE(fs::is_empty(PackagesDir()));
  const std::vector<std::string> jobLogs = JobLogFiles(LogDir());
  ASSERT_EQ(jobLogs.size(), 1U);
  EXPECT_THAT(jobLogs[0], EndsWith("-install.log"));
  // The service log has the job's records too.
  EXPECT_THAT(ServiceLogText(), HasSubstr("install: Cleaning up"));
}

TEST_F(UpdaterServerTest, UninstallRunsMsiexecWithTheProductIdOfAProductItInstalled) {
  Start();
  const std::string product = "{0F2C81E5-5D0B-4B53-8E4F-2A6F1D3C7B90}";
  TZInstalledProducts(Server().InstalledProductsFile()).Add(product);
  const TJSON reply = Call("updater.uninstall", TJSON::array({product, "ignored"}));
  ASSERT_TRUE(reply["error"].is_null()) << reply;
  EXPECT_THAT(reply["result"]["logs"].get<std::string>(),
              AllOf(HasSubstr("Executing process: msiexec.exe /uninstall \"" + product +
                              "\" /qn /passive /log \""),
                    HasSubstr("uninstall: Starting up..."),
                    HasSubstr("MSI Log: Product: " + product + " \u2013 Removal completed")));
  EXPECT_THAT(JobLogFiles(LogDir()), ElementsAre(EndsWith("-uninstall.log")));
  // Removed, it is no longer the service's to remove.
  EXPECT_FALSE(TZInstalledProducts(Server().InstalledProductsFile()).Contains(product));
  ExpectFailure(Call("updater.uninstall", TJSON::array({product})), "EProductNotRemovable",
                "Product " + product +
                    " was not installed by this service, and the trust policy does not list it "
                    "as removable.",
                true);
}

TEST_F(UpdaterServerTest, NonZeroExitCodesFailTheJobWithItsLog) {
  Start();
  FExit.Set("5");
  ExpectFailure(Install(Package("a.msi")), "EInstallationFailed",
                "Installation failed, msiexec returned exit code: 5", true);
  // Codes beyond what a POSIX process can return, and the restart-required success code.
  for (const std::uint32_t code : {1603U, 3010U}) {
    Server().SetProcessRunner(
        [code](const std::string&, std::chrono::milliseconds) { return code; });
    ExpectFailure(Install(Package("a.msi")), "EInstallationFailed",
                  "Installation failed, msiexec returned exit code: " + std::to_string(code), true);
  }
}

TEST_F(UpdaterServerTest, ExitCodeCountsEvenWithoutAnInstallerLog) {
  Start();
  std::atomic<std::uint32_t> code = 1;
  Server().SetProcessRunner(
      [&code](const std::string&, std::chrono::milliseconds) { return code.load(); });
  ExpectFailure(Install(Package("a.msi")), "EInstallationFailed",
                "Installation failed, msiexec returned exit code: 1", true);
  code = 0;
  EXPECT_EQ(Install(Package("a.msi"))["result"]["result"], true);
}

TEST_F(UpdaterServerTest, FailuresInsideTheJobBecomeInstallationFailed) {
  Start();
  const struct {
    const char* Name;
    std::function<void()> Arrange;
    std::string PackagePath;
    std::string Message;
    bool StartsMsiexec;
  } cases[] = {
      {"double quote", [] {}, "/p/a\" /qn \"b.msi",
       "Failed: Exception: The packagepath must not contain a double quote or a control "
       "character, or end with a backslash: /p/a\" /qn \"b.msi",
       false},
      {"trailing backslash", [] {}, "C:\\packages\\",
       "Failed: Exception: The packagepath must not contain a double quote or a control "
       "character, or end with a backslash: C:\\packages\\",
       false},
      // msiexec would receive the text up to the NUL: a path ending in a backslash.
      {"NUL", [] {}, std::string("a.msi\\\0", 7),
       "Failed: Exception: The packagepath must not contain a double quote or a control "
       "character, or end with a backslash: a.msi\\\\x00",
       false},
      {"line break and escape", [] {}, "a.msi\r\n\x1B[2J",
       "Failed: Exception: The packagepath must not contain a double quote or a control "
       "character, or end with a backslash: a.msi\\r\\n\\x1B[2J",
       false},
#ifndef _WIN32  // Windows always finds its own msiexec.exe in the system folder
      {"msiexec missing", [&] { FPath.Set("/nonexistent"); }, Package("a.msi"),
       "Failed: Exception: Failed to start process: No such file or directory", false},
#endif
      {"timed out",
       [&] {
         FPath.Set(updater_test::PathWithDouble());
         FSleep.Set("3");
         Server().SetProcessRunner([](const std::string& commandLine, std::chrono::milliseconds) {
           return RunProcess(commandLine, std::chrono::milliseconds(100));
         });
       },
       Package("slow.msi"), "Failed: Exception: Waiting for process to finish has timed out.",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Arrange();
    // The log that came back ends before the "Failed" records (see ExpectFailure).
    ExpectFailure(Install(c.PackagePath), "EInstallationFailed", c.Message, true);
    EXPECT_TRUE(c.StartsMsiexec || !MsiexecRan());
  }
  // Every failure released the lock.
  FPath.Set(updater_test::PathWithDouble());
  FSleep.Set(std::nullopt);
  Server().SetProcessRunner([](const std::string& commandLine, std::chrono::milliseconds limit) {
    return RunProcess(commandLine, limit);
  });
  EXPECT_EQ(Install(Package("a.msi"))["result"]["result"], true);
}

// The installer log path of an install command line: the text between its last two quotes.
std::string InstallerLogOf(const std::string& commandLine) {
  const std::size_t end = commandLine.rfind('"');
  const std::size_t start = commandLine.rfind('"', end - 1) + 1;
  return commandLine.substr(start, end - start);
}

// An installer log larger than any the service used to accept, with lines that try to pose as
// records of the service. The job succeeds on its exit code; its log file is never rotated away
// from under it, so the reply still starts with the job's first record; and the reply carries
// the start and the end of the job log, not all of it.
TEST_F(UpdaterServerTest, AnInstallerLogOfAnySizeIsCopiedAndTheReplyKeepsItsStartAndEnd) {
  Start();
  const std::u16string filler(4000, u'.');
  Server().SetProcessRunner([&](const std::string& commandLine, std::chrono::milliseconds) {
    std::u16string text = u"\uFEFFforged\r\n2026-01-01 00:00:00.000 zupdatersvc INFO: x\x1B[2J\r\n";
    while (text.size() * 2 < (std::size_t{34} << 20)) text += u"Action " + filler + u"\r\n";
    text += u"=== Logging stopped ===\r\n";
    updater_test::WriteFile(
        InstallerLogOf(commandLine),
        std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2));
    return 0U;
  });

  const TJSON reply = Install(Package("large.msi"));

  ASSERT_TRUE(reply["error"].is_null()) << reply["error"];
  const std::string logs = reply["result"]["logs"];
  EXPECT_LE(logs.size(), std::size_t{TZUpdaterServer::MaxReturnedLogSize} + 1024);
  const std::vector<std::string> lines = LogLines(logs);
  EXPECT_EQ(SenderAndMessage(lines.front()), "install: Starting up...");
  EXPECT_EQ(SenderAndMessage(lines.back()), "install: Cleaning up");
  EXPECT_THAT(logs, HasSubstr("MSI Log: 2026-01-01 00:00:00.000 zupdatersvc INFO: x\\x1B[2J\r\n"));
  EXPECT_THAT(logs, HasSubstr("MSI Log: === Logging stopped ===\r\n"));
  const std::string leftOut =
      " bytes of the job log left out here; the whole log is " + LogDir() + "zupdatersvc-job-";
  const auto marker = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.starts_with("[... ") && line.find(leftOut) != std::string::npos;
  });
  EXPECT_NE(marker, lines.end());
  EXPECT_EQ(JobLogFiles(LogDir()).size(), 1U);
}

TEST_F(UpdaterServerTest, ParamsWithoutAParameterAreRefusedBeforeAnyJob) {
  Start();
  const struct {
    const char* Method;
    TJSON Params;
    const char* Message;
  } cases[] = {
      {"updater.install", TJSON(), "Invalid params: expected an array holding the packagepath."},
      {"updater.install", TJSON::array(),
       "Invalid params: expected an array holding the packagepath."},
      {"updater.install",
       {{"packagepath", "/p/a.msi"}},
       "Invalid params: expected an array holding the packagepath."},
      {"updater.uninstall", TJSON::array(),
       "Invalid params: expected an array holding the productid."},
  };
  for (const auto& c : cases)
    ExpectFailure(Call(c.Method, c.Params), "EUpdaterError", c.Message, false);
  EXPECT_TRUE(JobLogFiles(LogDir()).empty());
  // A value that is not a string is taken as its JSON text.
  EXPECT_THAT(
      Call("updater.install", TJSON::array({42}))["error"]["dict"]["logs"].get<std::string>(),
      HasSubstr("Installing package 42\r\n"));
}

TEST_F(UpdaterServerTest, ASecondJobIsTurnedAwayAtOnceWhileOneRuns) {
  Start();
  FSleep.Set("2");
  auto first = std::async(std::launch::async, [this] { return Install(Package("first.msi")); });
  // Wait until the first job runs msiexec.
  const auto deadline = std::chrono::steady_clock::now() + rpc_test::ServerLimit;
  while (!MsiexecRan() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(MsiexecRan());
  ExpectFailure(Call("updater.uninstall", TJSON::array({"{X}"})), "EUpdaterLocked",
                "Updater Service is currently busy.", false);
  const TJSON reply = first.get();
  EXPECT_EQ(reply["result"]["result"], true) << reply;
  // The refusal happened during the job, so its record is in the job's log.
  EXPECT_THAT(reply["result"]["logs"].get<std::string>(),
              HasSubstr("uninstall: EUpdaterLocked: Updater Service is currently busy."));
  EXPECT_THAT(JobLogFiles(LogDir()), ElementsAre(EndsWith("-install.log")));
}

#ifndef _WIN32  // Windows cannot take the logs folder away while the service log in it is open
TEST_F(UpdaterServerTest, JobLogThatCannotBeOpenedFailsWithoutLogsAndTheServiceGoesOn) {
  Start();
  fs::remove_all(LogDir());
  const TJSON reply = Install(Package("a.msi"));
  EXPECT_EQ(reply["error"]["cls"], "EUpdaterError");
  EXPECT_THAT(reply["error"]["dict"]["message"].get<std::string>(),
              AllOf(StartsWith("Failed to open job logfile: " + LogDir() + "zupdatersvc-job-"),
                    EndsWith("-install.log")));
  EXPECT_FALSE(reply["error"]["dict"].contains("logs"));
  EXPECT_FALSE(MsiexecRan());
  // The lock was released and the service answers on.
  fs::create_directories(LogDir());
  EXPECT_EQ(Install(Package("a.msi"))["result"]["result"], true);
  EXPECT_EQ(Call("serverinfo.get", TJSON())["result"]["meta"]["name"], "zupdatersvc");
}
#endif

}  // namespace
}  // namespace zemlo
