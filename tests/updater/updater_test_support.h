// Helpers shared by the updater's tests: temporary folders, files and environment variables, and
// the msiexec.exe test double.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/files.h"
#include "platform/sysutils.h"
#include "tests/support/temp_folder.h"

namespace zemlo::updater_test {

// The test double of the Windows Installer (see the script for the variables it obeys).
inline std::string MsiexecDouble() { return platform::JoinPath(MSIEXEC_DOUBLE_DIR, "msiexec.exe"); }

using test_support::TTempFolder;

inline std::string ReadFile(const std::string& path) {
  std::ostringstream content;
  content << std::ifstream(path, std::ios::binary).rdbuf();
  return content.str();
}

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Sets an environment variable (or removes it, given nothing) for the life of the object.
class TScopedEnv {
 public:
  TScopedEnv(std::string name, const std::optional<std::string>& value)
      : FName(std::move(name)), FSaved(platform::GetEnv(FName)) {
    Set(value);
  }
  ~TScopedEnv() { Set(FSaved); }
  TScopedEnv(const TScopedEnv&) = delete;
  TScopedEnv& operator=(const TScopedEnv&) = delete;

  void Set(const std::optional<std::string>& value) const {
    if (value) {
      platform::SetEnv(FName, *value);
    } else {
      platform::UnsetEnv(FName);
    }
  }

 private:
  std::string FName;
  std::optional<std::string> FSaved;
};

}  // namespace zemlo::updater_test
