// The current folder changed for one test and put back as it was afterwards.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/temp_folder.h"

namespace zemlo::test_support {

class TScopedCurrentFolder {
 public:
  explicit TScopedCurrentFolder(const std::string& folder)
      : FSaved(std::filesystem::current_path()) {
    std::filesystem::current_path(FsPath(folder));
  }
  // Leaving the folder first also lets it be removed, which Windows refuses for the current one.
  ~TScopedCurrentFolder() { std::filesystem::current_path(FSaved); }
  TScopedCurrentFolder(const TScopedCurrentFolder&) = delete;
  TScopedCurrentFolder& operator=(const TScopedCurrentFolder&) = delete;

 private:
  std::filesystem::path FSaved;
};

}  // namespace zemlo::test_support
