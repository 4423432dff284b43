// An environment variable set (or removed) for one test and put back as it was afterwards.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/sysutils.h"

namespace zemlo::test_support {

class TScopedEnv {
 public:
  // Only remembers the variable, for a test that changes it itself.
  explicit TScopedEnv(std::string name) : FName(std::move(name)), FSaved(platform::GetEnv(FName)) {}
  // Sets it to `value`, or removes it given nothing.
  TScopedEnv(std::string name, const std::optional<std::string>& value)
      : TScopedEnv(std::move(name)) {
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

}  // namespace zemlo::test_support
