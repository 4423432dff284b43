// Helpers shared by the updater's tests: temporary folders, files and environment variables, and
// the msiexec.exe test double.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/files.h"
#include "platform/sysutils.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace zemlo::updater_test {

// The test double of the Windows Installer (see the script for the variables it obeys).
inline std::string MsiexecDouble() { return platform::JoinPath(MSIEXEC_DOUBLE_DIR, "msiexec.exe"); }

using test_support::TScopedEnv;
using test_support::TTempFolder;

inline std::string ReadFile(const std::string& path) {
  std::ostringstream content;
  content << std::ifstream(path, std::ios::binary).rdbuf();
  return content.str();
}

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

}  // namespace zemlo::updater_test
