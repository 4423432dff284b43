#include "launcher/zlrcore.h"

#include <string_view>
#include <vector>

#include "foundation/urformat.h"
#include "launcher/advclients.h"
#include "launcher/zcmdline.h"
#include "launcher/zlrlocations.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/inifiles.h"

namespace zemlo {

TZLRCore* LauncherCore = nullptr;

namespace {

// The client that serves a server whose own client is not installed.
constexpr const char* FallbackClient = "tulo";
// The client that is started without arguments.
constexpr const char* ArgumentlessClient = "zsysmgr";

constexpr std::string_view ServerSection = "server";
constexpr std::string_view GeneralSection = "general";

// Blanks and control characters, which surround a URL typed or pasted by hand.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// A value the client's reader would take for an option: "-" always, "/" where slash options are
// read (Windows).
bool LooksLikeOption(std::string_view value) {
  return value.starts_with('-') || value.starts_with('/');
}

// One argument for the client, quoted (when it must be, or when `always`) so that the
// command-line rules split it back whole: inside the quotes a quote is escaped by a backslash,
// and backslashes are doubled where they stand before a quote or the closing quote.
std::string QuoteArgument(std::string_view value, bool always) {
  if (!always && value.find_first_of(" \t\"") == std::string_view::npos) {
    return std::string(value);
  }
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : value) {
    if (c == '\\') {
      ++backslashes;
    } else {
      if (c == '"') quoted.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    quoted += c;
  }
  quoted.append(backslashes, '\\');
  return quoted + "\"";
}

// A value that looks like an option is joined to its option by "=" and quoted: the client's
// reader then takes it as the value whether it reads the command line as one text (the quotes
// make it a value) or as the arguments split from it (the "=" keeps it in its option's
// argument, where the quotes are gone).
void AppendArgument(std::string& arguments, std::string_view option, std::string_view value) {
  if (value.empty()) return;
  arguments += " --";
  arguments += option;
  const bool optionLike = LooksLikeOption(value);
  arguments += optionLike ? '=' : ' ';
  arguments += QuoteArgument(value, optionLike);
}

}  // namespace

TZLRCore::TZLRCore() : TZLRCore(std::make_unique<TZLauncherLocationProvider>()) {}

TZLRCore::TZLRCore(std::unique_ptr<TZLauncherLocationProvider> locations)
    : FLocations(std::move(locations)) {
  FClientManager = std::make_unique<TAdvClientManager>(FLocations->GetRepositoryDir(), false);
  FCommandLine = std::make_unique<TCommandLineReader>();
  FCommandLine->AutoShowErrors = true;
  FCommandLine->AddStringOption("server", "Server URL", "");
  FCommandLine->AddStringOption("zsys", "Zemlo System File", "");
  FCommandLine->AddStringOption("mode", "Custom run mode", "");
  FCommandLine->AddStringOption("authtoken", "Authentication token", "");
}

TZLRCore::~TZLRCore() = default;

void TZLRCore::Run() {
  const TClientLaunch launch = PrepareLaunch();
  FClientManager->ExecuteClient(launch.Info.MetaName, launch.Info.Version, launch.Arguments);
}

TClientLaunch TZLRCore::PrepareLaunch() {
  FCommandLine->ParseCommandLine();
  OpenServersFile();
  TServerInfoRec info = InfoFromCommandLine();
  if (info.InstanceUrl.empty()) {
    info.InstanceUrl = FServers->ReadString(GeneralSection, "default", "");
  }
  info = ReadServerInfo(info.InstanceUrl, info.Mode, info.AuthToken);
  FClientManager->Refresh();
  if (!FClientManager->ClientExist(info.MetaName)) info.MetaName = FallbackClient;
  info.Version = FClientManager->GetLatestVersion(info.MetaName);
  return {info, ClientArguments(info)};
}

void TZLRCore::OpenServersFile() {
  const std::string fileName = FLocations->GetServersIniFile();
  // A folder that cannot be created shows later, when the servers file is written; until
  // then the launcher reads defaults and can still start a client.
  platform::ForceDirectories(platform::ExtractFilePath(fileName));
  FServers = std::make_unique<TIniFile>(fileName);
}

TServerInfoRec TZLRCore::InfoFromCommandLine() {
  TServerInfoRec info;
  if (FCommandLine->HasOption("mode")) info.Mode = FCommandLine->OptionValue("mode");
  if (FCommandLine->HasOption("authtoken")) {
    info.AuthToken = FCommandLine->OptionValue("authtoken");
  }
  std::string systemFile;
  if (FCommandLine->HasOption("server")) {
    info.InstanceUrl = NormalizeServerUrl(FCommandLine->OptionValue("server"));
  } else if (FCommandLine->HasOption("zsys")) {
    systemFile = FCommandLine->OptionValue("zsys");
  } else if (!FCommandLine->PositionalArguments().empty()) {
    systemFile = FCommandLine->PositionalArguments().front();
  }
  if (!systemFile.empty()) ReadSystemFile(systemFile, info);
  return info;
}

void TZLRCore::ReadSystemFile(const std::string& path, TServerInfoRec& info) {
  if (!platform::FileExists(path)) {
    throw EErrorMessage(
        Format("Zemlo System File specified with --zsys switch not found: %s", {path}));
  }
  const TIniFile systemFile(path);
  info.InstanceUrl = NormalizeServerUrl(systemFile.ReadString(ServerSection, "url", ""));
  info.MetaName = systemFile.ReadString(ServerSection, "name", "");
  if (info.Mode.empty()) info.Mode = systemFile.ReadString(ServerSection, "mode", "");
  if (info.AuthToken.empty()) {
    info.AuthToken = systemFile.ReadString(ServerSection, "authtoken", "");
  }
  RememberServer(info);
}

std::string TZLRCore::NormalizeServerUrl(const std::string& url) {
  std::string_view trimmed = TrimBlanks(url);
  if (trimmed.empty()) return {};
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  return std::string(trimmed) + "/";
}

TServerInfoRec TZLRCore::ReadServerInfo(const std::string& url, const std::string& mode,
                                        const std::string& authToken) const {
  TServerInfoRec info;
  info.InstanceUrl = url;
  info.Mode = mode;
  info.AuthToken = authToken;
  if (url.empty() || !FServers->SectionExists(url)) return info;
  info.MetaName = FServers->ReadString(url, "meta_name", "");
  info.Mode = FServers->ReadString(url, "mode", mode);
  info.AuthToken = FServers->ReadString(url, "authtoken", authToken);
  return info;
}

void TZLRCore::RememberServer(const TServerInfoRec& info) {
  if (info.InstanceUrl.empty() || info.MetaName.empty()) return;
  if (FServers->SectionExists(info.InstanceUrl)) return;
  FServers->WriteString(info.InstanceUrl, "meta_name", info.MetaName);
  FServers->WriteString(info.InstanceUrl, "instance_url", info.InstanceUrl);
}

std::string TZLRCore::ClientArguments(const TServerInfoRec& info) {
  std::string arguments;
  if (info.MetaName == ArgumentlessClient) return arguments;
  AppendArgument(arguments, "server", info.InstanceUrl);
  AppendArgument(arguments, "mode", info.Mode);
  AppendArgument(arguments, "authtoken", info.AuthToken);
  return arguments;
}

namespace {

void ShowFailure(const std::exception& error) {
  if (const auto* message = dynamic_cast<const EErrorMessage*>(&error)) {
    platform::ShowMessage(message->Message());
    return;
  }
  platform::ShowMessage(Format("Error: Failed to load application: %s: %s",
                               {platform::ExceptionClassName(error), error.what()}));
}

}  // namespace

void RunLauncher() {
  std::unique_ptr<TZLRCore> core;
  try {
    core = std::make_unique<TZLRCore>();
    LauncherCore = core.get();
    core->Run();
  } catch (const std::exception& error) {
    ShowFailure(error);
  } catch (...) {
    platform::ShowMessage("Error: Failed to load application: unknown error");
  }
  LauncherCore = nullptr;
  core.reset();
}

}  // namespace zemlo
