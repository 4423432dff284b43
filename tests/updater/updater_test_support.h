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

// The test double of the Windows Installer (see the script, or on Windows its program, for the
// variables it obeys).
inline std::string MsiexecDouble() { return platform::JoinPath(MSIEXEC_DOUBLE_DIR, "msiexec.exe"); }

// PATH with the double's folder first, then the system's folders.
inline std::string PathWithDouble() {
#ifdef _WIN32
  const std::string system = platform::GetEnv("PATH").value_or("");
#else
  const std::string system = "/usr/bin:/bin";  // where the script double finds its tools
#endif
  return std::string(MSIEXEC_DOUBLE_DIR) + platform::PathListSeparator + system;
}

// The variable that names the temporary folder: GetTempDir reads TMP on Windows.
#ifdef _WIN32
inline constexpr const char* TempFolderVariable = "TMP";
#else
inline constexpr const char* TempFolderVariable = "TMPDIR";
#endif

using test_support::TScopedEnv;
using test_support::TTempFolder;

inline std::string ReadFile(const std::string& path) {
  std::ostringstream content;
  content << std::ifstream(test_support::FsPath(path), std::ios::binary).rdbuf();
  return content.str();
}

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(test_support::FsPath(path), std::ios::binary) << content;
}

}  // namespace zemlo::updater_test
