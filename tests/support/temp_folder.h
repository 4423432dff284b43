// A fresh folder under the temporary folder for one test, removed with everything in it.
#pragma once

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/files.h"

namespace zemlo::test_support {

// A UTF-8 path as the standard library's path: a plain string would be read in the ANSI code
// page on Windows.
inline std::filesystem::path FsPath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The standard library's path as UTF-8.
inline std::string Utf8Path(const std::filesystem::path& path) {
  const std::u8string utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
}

class TTempFolder {
 public:
  // `prefix` names the folder, so a folder left by a killed test says whose it is.
  explicit TTempFolder(std::string_view prefix = "zemlo-test") {
    // create_directory fails on a name that exists, so a name taken by a parallel test is
    // never shared: the next one is tried.
    std::random_device seed;
    std::mt19937_64 random(seed());
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::filesystem::path candidate = base / (std::string(prefix) + "-" + RandomSuffix(random));
      std::error_code error;
      if (std::filesystem::create_directory(candidate, error)) {
        FPath = Utf8Path(candidate);
        return;
      }
    }
    throw std::runtime_error("no temporary folder could be created");
  }
  ~TTempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  // The path of `name` in the folder.
  std::string operator/(const std::string& name) const { return platform::JoinPath(FPath, name); }
  const std::string& Path() const { return FPath; }

 private:
  static std::string RandomSuffix(std::mt19937_64& random) {
    constexpr std::string_view Letters = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix(8, ' ');
    for (char& c : suffix) c = Letters[random() % Letters.size()];
    return suffix;
  }

  std::string FPath;
};

}  // namespace zemlo::test_support
