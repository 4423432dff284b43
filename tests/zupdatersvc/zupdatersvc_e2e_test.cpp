// The built zupdatersvc run as a process: its temporary, logs and data folders in a fresh
// folder, a trust policy of the test run's own CA and signer, the msiexec.exe test double first
// on PATH, called over HTTP on 127.0.0.1:17001 inside a network namespace of the test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <boost/asio.hpp>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "tests/rpc/rpc_test_client.h"
#include "tests/support/child_process.h"
#include "tests/support/log_text.h"
#include "tests/support/net_namespace.h"
#include "tests/support/rpc_reply.h"
#include "updater/zupdatersvc_version.h"

namespace zemlo {
namespace {

namespace fs = std::filesystem;
using test_support::ExpectErrorReply;
using test_support::ReadFile;
using test_support::TChildProcess;
using testing::AllOf;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using TJSON = nlohmann::json;
using test_support::LogLines;

// Why the tests cannot have a network namespace of their own; empty when they have one.
std::string NoNetworkNamespace;

constexpr std::uint16_t ServicePort = 17001;
constexpr std::chrono::seconds ProcessLimit{30};

bool PortAnswers() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code error;
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), ServicePort}, error);
  return !error;
}

// The signing material of the run (scripts/make-signing-material.sh): CA, signers, packages
// and a policy that trusts the CA's signer.
class TSigningMaterial {
 public:
  TSigningMaterial() {
    std::string pattern = (fs::temp_directory_path() / "zemlo-material-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FFolder = pattern;
    const std::string command = std::string("'") + PROJECT_SOURCE_DIR +
                                "/scripts/make-signing-material.sh' '" + FFolder.string() + "' >'" +
                                (FFolder / "material.log").string() + "' 2>&1";
    if (std::system(command.c_str()) != 0) FError = ReadFile(FFolder / "material.log");
  }
  ~TSigningMaterial() {
    std::error_code ignored;
    fs::remove_all(FFolder, ignored);
  }
  fs::path operator/(const std::string& name) const { return FFolder / name; }
  const std::string& Error() const { return FError; }

 private:
  fs::path FFolder;
  std::string FError;
};

TSigningMaterial* Material = nullptr;
// The product code of the material's package.
constexpr const char* MaterialProduct = "{5A1E0C2B-7F3D-4E21-9B8A-6C4D2E1F0A93}";

class ZUpdaterSvcTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (Material == nullptr) Material = new TSigningMaterial;
  }
  static void TearDownTestSuite() {
    delete Material;
    Material = nullptr;
  }

  ZUpdaterSvcTest() {
    std::string pattern = (fs::temp_directory_path() / "zemlo-zupdatersvc-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FRoot = pattern;
    fs::create_directories(Temp());
  }
  ~ZUpdaterSvcTest() override {
    FService.reset();
    std::error_code ignored;
    fs::remove_all(FRoot, ignored);
  }

  // The fixed port belongs to whatever else runs on the machine: without a namespace of their
  // own the tests would call (and install on) a service that is not theirs.
  void SetUp() override {
    if (!NoNetworkNamespace.empty()) {
      GTEST_SKIP() << "needs a network namespace of its own for port " << ServicePort << " ("
                   << NoNetworkNamespace << ")";
    }
    ASSERT_EQ(Material->Error(), "") << "the signing material cannot be made";
  }
  fs::path Temp() const { return FRoot / "tmp"; }
  fs::path Units() const { return FRoot / "units"; }
  fs::path LogDir() const { return Temp() / "logs"; }
  fs::path PackagesDir() const { return FRoot / "state" / "packages"; }
  fs::path Policy() const { return FRoot / "updater.ini"; }
  // A package of the material copied into the test's folder, as a caller would hand it over.
  std::string Package(const std::string& name) const {
    const fs::path path = FRoot / ("caller-" + name);
    fs::copy_file(*Material / name, path, fs::copy_options::overwrite_existing);
    return path.string();
  }
  // msiexec.exe ran (it records its arguments).
  bool MsiexecRan() const { return fs::exists(FRoot / "msiexec-runs"); }

  // Starts the program; `extra` adds or replaces environment variables, and `launcher` (a
  // program and its arguments) starts it when given.
  TChildProcess& Start(const std::vector<std::string>& arguments = {},
                       const std::map<std::string, std::string>& extra = {},
                       const std::vector<std::string>& launcher = {}) {
    std::map<std::string, std::string> variables = test_support::ProcessEnvironment();
    variables.erase("DISPLAY");
    variables.erase("WAYLAND_DISPLAY");
    variables["TMPDIR"] = Temp().string();
    variables["PATH"] = std::string(MSIEXEC_DOUBLE_DIR) + ":" + variables["PATH"];
    variables["ZEMLO_SYSTEMD_UNIT_DIR"] = Units().string();
    // The folders systemd gives a service: as root the service would use the system's own.
    variables["LOGS_DIRECTORY"] = LogDir().string();
    variables["STATE_DIRECTORY"] = (FRoot / "state").string();
    variables["ZEMLO_MSIEXEC_RECORD"] = (FRoot / "msiexec-runs").string();
    for (const auto& [name, value] : extra) variables[name] = value;
    if (!fs::exists(Policy())) fs::copy_file(*Material / "updater.ini", Policy());
    // The run's policy, unless the arguments name another (the last one counts).
    std::vector<std::string> withPolicy = {"-POLICY=" + Policy().string()};
    withPolicy.insert(withPolicy.end(), arguments.begin(), arguments.end());
    if (launcher.empty()) {
      FService = std::make_unique<TChildProcess>(ZUPDATERSVC_PATH, withPolicy, variables, FRoot);
    } else {
      std::vector<std::string> launched(launcher.begin() + 1, launcher.end());
      launched.push_back(ZUPDATERSVC_PATH);
      launched.insert(launched.end(), withPolicy.begin(), withPolicy.end());
      FService = std::make_unique<TChildProcess>(launcher[0], launched, variables, FRoot);
    }
    return *FService;
  }

  // Starts the service and waits until it listens.
  void StartServing(const std::map<std::string, std::string>& extra = {},
                    const std::vector<std::string>& launcher = {},
                    const std::vector<std::string>& arguments = {}) {
    Start(arguments, extra, launcher);
    const auto deadline = std::chrono::steady_clock::now() + ProcessLimit;
    while (!PortAnswers()) {
      ASSERT_FALSE(FService->Wait(std::chrono::milliseconds(20)))
          << "the service ended: " << FService->StdErr();
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the service does not listen";
    }
  }

  // The service log files (not the job logs) in the logs folder.
  std::vector<fs::path> ServiceLogs() const {
    std::vector<fs::path> logs;
    if (!fs::exists(LogDir())) return logs;
    for (const auto& entry : fs::directory_iterator(LogDir())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("zupdatersvc-") && !name.starts_with("zupdatersvc-job-")) {
        logs.push_back(entry.path());
      }
    }
    return logs;
  }
  std::string ServiceLog() const {
    const std::vector<fs::path> logs = ServiceLogs();
    return logs.size() == 1 ? ReadFile(logs[0]) : std::string();
  }

  static rpc_test::THTTPReply Get(const std::string& path) {
    return rpc_test::Exchange(ServicePort, rpc_test::Request(ServicePort, "GET", path, ""));
  }
  static TJSON Call(const std::string& method, const TJSON& params) {
    const TJSON request = {{"id", 1}, {"method", method}, {"params", params}};
    const rpc_test::THTTPReply reply = rpc_test::Exchange(
        ServicePort, rpc_test::Request(ServicePort, "POST", "/rpc/", request.dump()));
    EXPECT_EQ(reply.Status, 200) << reply.Raw;
    return TJSON::parse(reply.Body);
  }

  // Calls of a method that does not exist, each with a name of `size` characters, which the
  // service log records several times: log files grow by about 3 × size a call.
  static void CallsWithLongNames(int count, std::size_t size) {
    for (int call = 0; call < count; ++call) {
      const TJSON reply = Call(std::string(size, 'm'), TJSON::array());
      ASSERT_EQ(reply["error"]["cls"], "EAdvDispatcherUnknownMethod") << reply["error"]["cls"];
    }
  }

  fs::path FRoot;
  std::unique_ptr<TChildProcess> FService;
};

TEST_F(ZUpdaterSvcTest, ServesUntilSIGTERMAndLogsItsWholeLife) {
  StartServing();

  const rpc_test::THTTPReply welcome = Get("/");
  EXPECT_EQ(welcome.Status, 200);
  const std::string version = ZUpdaterSvcVersion;
  EXPECT_EQ(welcome.Header("server"), "zupatersvc-" + version);
  EXPECT_THAT(welcome.Body, HasSubstr("<h1>Welcome to Zemlo Updater Service " + version + "</h1>"));
  EXPECT_THAT(Get("/logs/").Body, AllOf(HasSubstr("<h1>Logs of Zemlo Updater Service " + version),
                                        HasSubstr("Server is running.")));

  const TJSON info = Call("serverinfo.get", TJSON::array())["result"];
  EXPECT_EQ(info["meta"], (TJSON{{"name", "zupdatersvc"},
                                 {"version", version},
                                 {"description", "Zemlo Updater Service"}}));
  EXPECT_EQ(Call("debug.echo", TJSON::parse(R"({"a": [1, 2]})"))["result"],
            TJSON::parse(R"({"a": [1, 2]})"));

  const TJSON install = Call("updater.install", TJSON::array({Package("signed.msi")}));
  ASSERT_TRUE(install["error"].is_null()) << install;
  const std::vector<std::string> jobLines = LogLines(install["result"]["logs"]);
  ASSERT_FALSE(jobLines.empty());
  EXPECT_THAT(jobLines.front(), EndsWith("install: Starting up..."));
  EXPECT_THAT(jobLines.back(), EndsWith("install: Cleaning up"));
  EXPECT_THAT(install["result"]["logs"].get<std::string>(),
              AllOf(HasSubstr("Package signer: O=Zemlo,CN=Zemlo Test Signer, SHA-256 thumbprint "),
                    HasSubstr("MSI Log: Product: " + PackagesDir().string())));

  FService->Signal(SIGTERM);
  EXPECT_EQ(FService->Wait(ProcessLimit), 0) << FService->StdErr();

  const std::vector<std::string> lines = LogLines(ServiceLog());
  ASSERT_GE(lines.size(), 4U);
  // The records written before the file existed come first, in order.
  EXPECT_THAT(lines[0], HasSubstr("Version 1.5 initialized."));
  EXPECT_THAT(lines[1], EndsWith("ZUpdaterSvc\"]: Zemlo Updater Service version ZUpdaterSvc-" +
                                 version + " is initializing..."));
  EXPECT_THAT(lines[2], HasSubstr("Channel has been changed to zupdatersvc."));
  EXPECT_THAT(lines[3], EndsWith("Server is initializing..."));
  EXPECT_THAT(ServiceLog(),
              AllOf(HasSubstr("Service is running."), HasSubstr("Service is stopping..."),
                    HasSubstr("Server has been stopped."), HasSubstr("install: Cleaning up")));
  EXPECT_THAT(lines.back(), EndsWith("Server has been shut down."));
}

TEST_F(ZUpdaterSvcTest, RunsJobsOneAtATime) {
  const fs::path runs = FRoot / "msiexec-runs";
  StartServing({{"ZEMLO_MSIEXEC_SLEEP", "1"}});
  auto first = std::async(std::launch::async, [package = Package("signed.msi")] {
    return Call("updater.install", TJSON::array({package}));
  });
  const auto deadline = std::chrono::steady_clock::now() + ProcessLimit;
  while (!fs::exists(runs) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ExpectErrorReply(Call("updater.install", TJSON::array({Package("signed.msi")})), "EUpdaterLocked",
                   "Updater Service is currently busy.", false);
  EXPECT_EQ(first.get()["result"]["result"], true);

  // The product the first job installed is the service's to remove.
  const TJSON uninstall = Call("updater.uninstall", TJSON::array({MaterialProduct}));
  EXPECT_THAT(uninstall["result"]["logs"].get<std::string>(),
              HasSubstr(std::string("msiexec.exe /uninstall \"") + MaterialProduct +
                        "\" /qn /passive /log"));
  ExpectErrorReply(Call("updater.install", TJSON::array({"/p/a\" /qn \"b.msi"})),
                   "EInstallationFailed",
                   "Failed: Exception: The packagepath must not contain a double quote or a "
                   "control character, or end with a backslash: /p/a\" /qn \"b.msi",
                   true);
  // msiexec ran for the first install and the uninstall only; it records one argument a line.
  std::istringstream recorded(ReadFile(runs));
  std::vector<std::string> actions;
  for (std::string line; std::getline(recorded, line);) {
    if (line == "/i" || line == "/uninstall") actions.push_back(line);
  }
  EXPECT_THAT(actions, testing::ElementsAre("/i", "/uninstall"));
}

TEST_F(ZUpdaterSvcTest, AFailingInstallerFailsTheJobWithItsLog) {
  StartServing({{"ZEMLO_MSIEXEC_EXIT", "3"}});
  const TJSON reply = Call("updater.install", TJSON::array({Package("signed.msi")}));
  ExpectErrorReply(reply, "EInstallationFailed",
                   "Installation failed, msiexec returned exit code: 3", true);
  EXPECT_THAT(reply["error"]["dict"]["logs"].get<std::string>(),
              AllOf(HasSubstr("install: Starting up..."),
                    HasSubstr(".msi \u2013 Installation operation failed."),
                    EndsWith("install: Cleaning up\r\n")));
}

std::string Thumbprint(const std::string& name) {
  std::string text = ReadFile(*Material / (name + ".thumbprint"));
  std::string hex;
  for (const char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
  }
  return hex;
}

// What a local caller cannot make the service install: each refusal names its reason, comes
// before the installer starts, and leaves no copy behind.
TEST_F(ZUpdaterSvcTest, InstallsOnlyWhatATrustedPublisherSignedUnchanged) {
  std::string changed = ReadFile(*Material / "signed.msi");
  changed[changed.find("ZemloSignatureTestMaker")] = 'X';
  const fs::path changedPath = FRoot / "changed.msi";
  std::ofstream(changedPath, std::ios::binary) << changed;
  const std::string subject = "O=Zemlo,CN=Zemlo Test Signer";
  const std::string writable = (FRoot / "writable.ini").string();
  fs::copy_file(*Material / "updater.ini", writable);
  fs::permissions(writable, fs::perms::others_write, fs::perm_options::add);
  const struct {
    const char* Name;
    std::string Package;
    std::string Policy;  // empty: the run's policy
    std::string Reason;
    std::string Logged;  // a record of the job log
  } cases[] = {
      {"unsigned", Package("package.msi"), "", "no signature", "Checking the package"},
      {"changed after signing", changedPath.string(), "", "package changed after signing",
       "Package signer: " + subject},
      {"signed by a rogue CA's signer of the same name", Package("rogue.msi"), "",
       "signer not trusted: " + subject + " " + Thumbprint("rogue"), "Why: "},
      {"signed by the CA's unlisted signer", Package("unlisted.msi"), "",
       "signer not trusted: O=Zemlo,CN=Unlisted Signer " + Thumbprint("unlisted"),
       "Why: the signer is not in the trusted set"},
      {"no policy", Package("signed.msi"), (FRoot / "missing.ini").string(), "no trust policy",
       "0 trusted publishers"},
      {"a policy others can write", Package("signed.msi"), writable, "no trust policy",
       "Trust policy refused: \"" + writable + "\" is writable by others"},
      {"a folder", FRoot.string(), "", "not a regular file", "Installing package"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    StartServing(
        {}, {}, c.Policy.empty() ? std::vector<std::string>{} : std::vector{"-POLICY=" + c.Policy});
    const TJSON reply = Call("updater.install", TJSON::array({c.Package}));
    ExpectErrorReply(reply, "EPackageNotTrusted", "Package not trusted: " + c.Reason, true);
    EXPECT_THAT(reply["error"]["dict"]["logs"].get<std::string>(), HasSubstr(c.Logged));
    FService->Signal(SIGTERM);
    EXPECT_EQ(FService->Wait(ProcessLimit), 0) << FService->StdErr();
    EXPECT_FALSE(MsiexecRan());
    EXPECT_TRUE(fs::is_empty(PackagesDir()));
  }
}

// The caller's file swapped for another while the job runs changes nothing: the installer
// reads the copy that was checked.
TEST_F(ZUpdaterSvcTest, APackageSwappedAfterTheCallBeganIsNotInstalled) {
  const fs::path installed = FRoot / "installed.msi";
  StartServing({{"ZEMLO_MSIEXEC_SLEEP", "1"}, {"ZEMLO_MSIEXEC_KEEP", installed.string()}});
  const std::string package = Package("signed.msi");
  auto job = std::async(std::launch::async,
                        [&package] { return Call("updater.install", TJSON::array({package})); });
  const auto deadline = std::chrono::steady_clock::now() + ProcessLimit;
  while (!MsiexecRan() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const fs::path swapped = FRoot / "swapped.msi";
  fs::copy_file(*Material / "package.msi", swapped);
  fs::rename(swapped, package);
  EXPECT_TRUE(job.get()["error"].is_null());
  EXPECT_EQ(ReadFile(installed), ReadFile(*Material / "signed.msi"));
  EXPECT_TRUE(fs::is_empty(PackagesDir()));
}

// Uninstall removes what the service installed, and what the policy lists; nothing else.
TEST_F(ZUpdaterSvcTest, UninstallsOnlyItsOwnProductsAndThoseThePolicyLists) {
  const std::string listed = "{3C9E5A71-0B2D-4F6E-8A1C-7D5B9E3F2A60}";
  fs::copy_file(*Material / "updater.ini", Policy());
  std::ofstream(Policy(), std::ios::app) << "RemovableProducts=" << listed << "\n";
  StartServing();
  const auto uninstall = [](const std::string& product) {
    return Call("updater.uninstall", TJSON::array({product}));
  };
  const std::string foreign = "{00000000-1111-2222-3333-444444444444}";
  ExpectErrorReply(uninstall(foreign), "EProductNotRemovable",
                   "Product " + foreign +
                       " was not installed by this service, and the trust policy does not list "
                       "it as removable.",
                   true);
  ExpectErrorReply(uninstall(MaterialProduct), "EProductNotRemovable",
                   std::string("Product ") + MaterialProduct +
                       " was not installed by this service, and the trust policy does not list "
                       "it as removable.",
                   true);
  EXPECT_FALSE(MsiexecRan());

  ASSERT_TRUE(Call("updater.install", TJSON::array({Package("signed.msi")}))["error"].is_null());
  // Letter case does not matter to Windows Installer, nor here.
  std::string lower = MaterialProduct;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_TRUE(uninstall(lower)["error"].is_null());
  EXPECT_TRUE(uninstall(listed)["error"].is_null());
  // Removed, the product is no longer the service's.
  EXPECT_EQ(uninstall(MaterialProduct)["error"]["cls"], "EProductNotRemovable");
  // The record survives a restart.
  ASSERT_TRUE(Call("updater.install", TJSON::array({Package("signed.msi")}))["error"].is_null());
  FService->Signal(SIGTERM);
  ASSERT_EQ(FService->Wait(ProcessLimit), 0);
  StartServing();
  EXPECT_TRUE(uninstall(MaterialProduct)["error"].is_null());
}

// A logs folder that someone else made first, or a link, is not written into: the service logs
// into a fresh private folder and says why on standard error.
TEST_F(ZUpdaterSvcTest, ALogsFolderOthersCouldChangeIsNotUsed) {
  const fs::path elsewhere = FRoot / "elsewhere";
  fs::create_directories(elsewhere);
  const fs::path link = FRoot / "link";
  fs::create_directory_symlink(elsewhere, link);
  const fs::path loose = FRoot / "loose";
  fs::create_directories(loose);
  fs::permissions(loose, fs::perms::all);
  struct TCase {
    const char* Name;
    fs::path Folder;
    std::string Fault;
  };
  std::vector<TCase> cases = {{"a link", link, "is a link"},
                              {"writable by others", loose, "is writable by others"}};
  if (geteuid() == 0) {
    // Made first by another user in a folder all may write, as /tmp is.
    const fs::path shared = FRoot / "shared";
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    fs::permissions(FRoot, fs::perms::others_exec, fs::perm_options::add);
    const fs::path planted = shared / "logs";
    const std::string command =
        "setpriv --reuid=65534 --regid=65534 --clear-groups mkdir -m 755 '" + planted.string() +
        "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    cases.push_back({"made by another user", planted, "is owned by user 65534"});
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    StartServing({{"LOGS_DIRECTORY", c.Folder.string()}});
    EXPECT_TRUE(Call("debug.echo", TJSON::array({1}))["error"].is_null());
    FService->Signal(SIGTERM);
    ASSERT_EQ(FService->Wait(ProcessLimit), 0) << FService->StdErr();
    EXPECT_THAT(FService->StdErr(),
                HasSubstr("Logs folder not used: \"" + c.Folder.string() + "\" " + c.Fault +
                          "; logging to " + Temp().string() + "/zupdatersvc-logs-"));
    EXPECT_TRUE(fs::is_empty(c.Folder));
  }
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(ZUpdaterSvcTest, KeepsServingWhenItsFilesCannotGrow) {
  // A file size limit stands in for a full disk: the service log, the job logs and the
  // installer's log all stop growing after a few records.
  StartServing({}, {"/usr/bin/prlimit", "--fsize=4096"});
  for (int call = 0; call < 50; ++call) {
    ASSERT_EQ(Call("serverinfo.get", TJSON())["result"]["meta"]["name"], "zupdatersvc");
  }
  for (int job = 0; job < 2; ++job) {
    const TJSON reply = Call("updater.install", TJSON::array({Package("signed.msi")}));
    // Whatever the job made of it, the lock was released: never refused as busy.
    EXPECT_TRUE(reply["error"].is_null() || reply["error"]["cls"] == "EInstallationFailed")
        << reply;
  }
  EXPECT_EQ(Call("debug.echo", TJSON::array({1}))["result"], TJSON::array({1}));
  FService->Signal(SIGTERM);
  EXPECT_EQ(FService->Wait(ProcessLimit), 0) << FService->StdErr();
}

// The .log files of the logs folder, by name, with their sizes.
std::map<std::string, std::uintmax_t> LogFileSizes(const fs::path& folder) {
  std::map<std::string, std::uintmax_t> sizes;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".log") sizes[entry.path().filename()] = entry.file_size();
  }
  return sizes;
}

TEST_F(ZUpdaterSvcTest, ALogLostWhileItsFolderIsGoneComesBackAndStandardErrorSaysSo) {
  StartServing();
  fs::remove_all(LogDir());
  CallsWithLongNames(30, 200000);  // past a rotation, which finds no folder
  EXPECT_THAT(FService->StdErr(),
              AllOf(HasSubstr("Log output lost: "), HasSubstr("--2.log cannot be opened")));

  fs::create_directories(LogDir());
  for (int call = 0; call < 60; ++call) Call("serverinfo.get", TJSON());

  EXPECT_THAT(FService->StdErr(),
              AllOf(HasSubstr("Log output restored: "), HasSubstr("--2.log\n")));
  const std::map<std::string, std::uintmax_t> logs = LogFileSizes(LogDir());
  ASSERT_EQ(logs.size(), 1U);
  EXPECT_THAT(logs.begin()->first, EndsWith("--2.log"));
  EXPECT_THAT(Get("/logs/").Body, HasSubstr("Received request from 127.0.0.1: POST"));
  FService->Signal(SIGTERM);
  EXPECT_EQ(FService->Wait(ProcessLimit), 0) << FService->StdErr();
  EXPECT_THAT(
      ReadFile(LogDir() / logs.begin()->first),
      AllOf(HasSubstr("AdvUtils: Opened logfile: "), EndsWith("Server has been shut down.\r\n")));
}

// A service logs every request for months: its old logs are pruned, so the folder stays near
// the log manager's 10 MiB whatever goes through it.
TEST_F(ZUpdaterSvcTest, ItsLogsFolderStaysBoundedAsTheLogsRotate) {
  StartServing();
  CallsWithLongNames(150, 100000);  // about 45 MB of log lines

  const std::map<std::string, std::uintmax_t> logs = LogFileSizes(LogDir());
  std::uintmax_t total = 0;
  for (const auto& [name, size] : logs) total += size;
  EXPECT_LT(total, std::uintmax_t{16} << 20);
  // The rotations went on: the service log reached its fourth file at least.
  const auto newest = std::max_element(logs.begin(), logs.end(), [](const auto& a, const auto& b) {
    return a.first.size() < b.first.size() ||
           (a.first.size() == b.first.size() && a.first < b.first);
  });
  ASSERT_NE(newest, logs.end());
  EXPECT_THAT(newest->first, testing::MatchesRegex(".*--([4-9]|[1-9][0-9]+)\\.log"));
}

TEST_F(ZUpdaterSvcTest, SIGINTStopsItCleanlyToo) {
  StartServing();
  FService->Signal(SIGINT);
  EXPECT_EQ(FService->Wait(ProcessLimit), 0) << FService->StdErr();
  EXPECT_THAT(LogLines(ServiceLog()).back(), EndsWith("Server has been shut down."));
}

TEST_F(ZUpdaterSvcTest, InstallAndUninstallWriteAndRemoveTheUnit) {
  const fs::path unit = Units() / "ZUpdaterSvc.service";
  TChildProcess& install = Start({"-INSTALL"});
  ASSERT_EQ(install.Wait(ProcessLimit), 0) << install.StdErr();
  EXPECT_THAT(install.StdErr(), HasSubstr("Service installed successfully"));
  EXPECT_THAT(ReadFile(unit), AllOf(HasSubstr("Description=Zemlo Updater Service\n"),
                                    HasSubstr(std::string("ExecStart=\"") + ZUPDATERSVC_PATH)));
  // Both modules were created, so the installation has its own service log.
  EXPECT_EQ(ServiceLogs().size(), 1U);

  TChildProcess& uninstall = Start({"/uninstall", "/Silent"});
  ASSERT_EQ(uninstall.Wait(ProcessLimit), 0) << uninstall.StdErr();
  EXPECT_EQ(uninstall.StdErr(), "");
  EXPECT_FALSE(fs::exists(unit));
}

TEST_F(ZUpdaterSvcTest, NeverServesHalfCreatedOrUnstarted) {
  // The port is taken: the service does not start.
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor taken(io,
                                         {boost::asio::ip::make_address("127.0.0.1"), ServicePort});
    TChildProcess& service = Start();
    const std::optional<int> exitCode = service.Wait(ProcessLimit);
    ASSERT_TRUE(exitCode.has_value());
    EXPECT_NE(*exitCode, 0);
    EXPECT_THAT(service.StdErr(), HasSubstr("EZHTTPBindError: "));
    EXPECT_THAT(ServiceLog(),
                AllOf(HasSubstr("Server is starting up..."), HasSubstr("EZHTTPBindError: "),
                      Not(HasSubstr("Server is running."))));
  }
  // The logs folder cannot be made: nothing is created, nothing served.
  const fs::path file = FRoot / "a-file";
  std::ofstream(file) << "x";
  TChildProcess& service = Start({}, {{"LOGS_DIRECTORY", (file / "logs").string()}});
  const std::optional<int> exitCode = service.Wait(ProcessLimit);
  ASSERT_TRUE(exitCode.has_value());
  EXPECT_NE(*exitCode, 0);
  EXPECT_THAT(service.StdErr(),
              StartsWith("EUpdaterError: Failed to create logs directory: " + file.string()));
}

}  // namespace
}  // namespace zemlo

// Enters the namespace before any test (and so any thread) starts.
int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  zemlo::NoNetworkNamespace = zemlo::test_support::EnterOwnNetworkNamespace();
  return RUN_ALL_TESTS();
}
