// The launcher's spine: which server, which client, which version, and the start of that
// client; every failure ends in one message for the user.
//
// The decision flow of Run:
//  1. parse the process command line (options server, zsys, mode, authtoken);
//  2. open the servers file in the user's product data folder, creating its folder;
//  3. mode and token from the command line;
//  4. the server: --server, else a system file from --zsys, else one from the first
//     positional argument;
//  5. read the system file ([server] url, name, mode, authtoken; mode and token only where the
//     command line gave none) and remember a new server in the servers file;
//  6. no server yet: the servers file's [general] default, as stored;
//  7. the client code, mode and token from the server's section of the servers file;
//  8. rescan the client repository;
//  9. a client code that is not installed becomes "tulo";
// 10. its newest version;
// 11. the arguments " --server URL --mode MODE --authtoken TOKEN" (those that are known; none
//     at all for "zsysmgr"; a value that looks like an option as " --mode=\"-x\"");
// 12. start the client, which must survive its first 500 ms.
#pragma once

#include <memory>
#include <string>

#include "platform/object.h"
#include "platform/sysutils.h"

namespace zemlo {

class TAdvClientManager;
class TCommandLineReader;
class TZLauncherLocationProvider;
namespace platform {
class TIniFile;
}

// What the launcher passes from step to step; an empty string is an absent value.
struct TServerInfoRec {
  std::string MetaName;     // client code: the client program to start
  std::string Version;      // version of that client
  std::string InstanceUrl;  // server URL; once normalised it ends with exactly one "/"
  std::string Mode;         // run mode for the client
  std::string AuthToken;    // authentication token for the client

  bool operator==(const TServerInfoRec&) const = default;
};

// A failure whose message is a finished sentence for the user, shown unchanged.
class EErrorMessage : public Exception {
  ZEMLO_CLASS(EErrorMessage, Exception)
 public:
  using Exception::Exception;
};

// The client version that Run starts, and its argument string.
struct TClientLaunch {
  TServerInfoRec Info;
  std::string Arguments;
};

class TZLRCore : public TObject {
  ZEMLO_CLASS(TZLRCore, TObject)
 public:
  // The client repository of the launcher's own folder (not scanned yet) and the command-line
  // reader with its four options; the reader shows its own message on a syntax error.
  TZLRCore();
  // The same over other locations (another repository or data folder).
  explicit TZLRCore(std::unique_ptr<TZLauncherLocationProvider> locations);
  ~TZLRCore() override;
  TZLRCore(const TZLRCore&) = delete;
  TZLRCore& operator=(const TZLRCore&) = delete;

  // The whole decision flow, ending with the client started. Raises on every failure:
  // ECommandLineParseException, EErrorMessage for a missing system file,
  // EAdvClientManagerError when no version is installed or the client does not start,
  // ELoggedError without a home folder, and the errors of the INI files.
  void Run();
  // Everything Run does before it starts the client (steps 1 to 11), with the same errors.
  TClientLaunch PrepareLaunch();

  // Trims blanks and control characters and ends the URL with exactly one "/"; "" stays ""
  // and so does a URL of slashes only, except a single "/".
  static std::string NormalizeServerUrl(const std::string& url);
  // The client's argument string: " --server URL", " --mode MODE", " --authtoken TOKEN" for
  // the values that are set, each quoted by the command-line rules when it holds a blank,
  // tab or double quote; "" for the client "zsysmgr". A value starting with "-" or "/" is
  // written " --mode=\"VALUE\"", so that no reading of the client's command line takes it
  // for an option of its own.
  static std::string ClientArguments(const TServerInfoRec& info);

 private:
  // The server's record from its section of the servers file: the client code, and the
  // section's mode and token where it has those keys (even empty), else the given ones. A
  // server without a section keeps the given mode and token and has no client code.
  TServerInfoRec ReadServerInfo(const std::string& url, const std::string& mode,
                                const std::string& authToken) const;
  // Writes a section for a server the servers file does not know yet, named by its URL, with
  // meta_name and instance_url; needs both the URL and the client code. A known server is
  // never changed.
  void RememberServer(const TServerInfoRec& info);
  void OpenServersFile();
  // Steps 3 to 5: the record as the command line and a system file give it.
  TServerInfoRec InfoFromCommandLine();
  void ReadSystemFile(const std::string& path, TServerInfoRec& info);

  std::unique_ptr<TAdvClientManager> FClientManager;
  std::unique_ptr<TZLauncherLocationProvider> FLocations;
  std::unique_ptr<platform::TIniFile> FServers;
  std::unique_ptr<TCommandLineReader> FCommandLine;
};

// The one core while the launcher runs; null otherwise.
extern TZLRCore* LauncherCore;

// Creates the core, runs it and frees it. A failure is shown in one message box: an
// EErrorMessage's own text, any other error as "Error: Failed to load application:
// <class>: <message>". Never raises.
void RunLauncher();

}  // namespace zemlo
