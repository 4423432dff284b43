// A fresh folder under the temporary folder for one test, removed with everything in it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/files.h"

namespace zemlo::test_support {

class TTempFolder {
 public:
  // `prefix` names the folder, so a folder left by a killed test says whose it is.
  explicit TTempFolder(std::string_view prefix = "zemlo-test") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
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
  std::string FPath;
};

}  // namespace zemlo::test_support
