/*
 * Checks what the base, basic and simple location providers answer: an abstract error, a default
 * value, or an error that is also logged. The folder questions are member function pointers in one
 * table, so the same loops can put them to different providers, with virtual dispatch as in a
 * direct call. The fixture's runtime supplies the log text that the error test reads. The
 * remaining tests cover the simple provider's settable paths, copying them with Assign, and the
 * library path looked up from a fresh current folder.
 */
#include "foundation/advlocations.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "foundation/advlogger.h"
#include "foundation/advutils.h"
#include "platform/files.h"
#include "platform/sysutils.h"
#include "tests/support/current_folder.h"
#include "tests/support/temp_folder.h"

namespace zemlo {
namespace {

namespace fs = std::filesystem;
using platform::JoinPath;
using platform::PathDelim;

using TLocationQuery = std::string (TZLocationProvider::*)() const;

// The name is carried along for failure messages, since a member function pointer has no readable
// form.
struct TNamedQuery {
  const char* Name;
  TLocationQuery Query;
};

// The ten folder and file questions a simple provider leaves to its descendants.
const TNamedQuery FolderQueries[] = {
    {"GetRootDir", &TZLocationProvider::GetRootDir},
    {"GetRepositoryDir", &TZLocationProvider::GetRepositoryDir},
    {"GetGlobalIniFile", &TZLocationProvider::GetGlobalIniFile},
    {"GetAppDir", &TZLocationProvider::GetAppDir},
    {"GetReservedDir", &TZLocationProvider::GetReservedDir},
    {"GetDataDir", &TZLocationProvider::GetDataDir},
    {"GetUserIniFile", &TZLocationProvider::GetUserIniFile},
    {"GetServersIniFile", &TZLocationProvider::GetServersIniFile},
    {"GetLogDir", &TZLocationProvider::GetLogDir},
    {"GetDownloadDir", &TZLocationProvider::GetDownloadDir},
};

class TZTestLocationProvider : public TZSimpleLocationProvider {
  ZEMLO_CLASS(TZTestLocationProvider, TZSimpleLocationProvider)
 public:
  // The one folder question this class answers itself; the others must still raise the inherited
  // error, with this class named as the sender.
  std::string GetLogDir() const override { return "logs" + std::string(1, PathDelim); }
};

class LocationProviderTest : public ::testing::Test {
 protected:
  // What `action` added to the default backend's text.
  static std::string LoggedBy(const std::function<void()>& action) {
    // Returns the text past the old length, time stamps included, so callers compare only the end
    // of a line.
    const std::size_t before = Text().size();
    action();
    return Text().substr(before);
  }

  static std::string Text() {
    std::string text;
    DefaultBackend->GetText(text);
    return text;
  }

  TFoundationRuntime FRuntime;
};

TEST_F(LocationProviderTest, SimpleProviderRaisesAndLogsForEveryFolder) {
  const TZSimpleLocationProvider simple;
  const TZTestLocationProvider derived;
  struct TCase {
    // A reference, so the case refers to the very object above and can be recognized by its
    // address in the loop.
    const TZLocationProvider& Provider;
    const char* Sender;
  } cases[] = {{simple, "TZSimpleLocationProvider"}, {derived, "TZTestLocationProvider"}};
  for (const TCase& c : cases) {
    for (const TNamedQuery& query : FolderQueries) {
      // The derived provider overrides GetLogDir and raises nothing there; its answer is checked
      // after the loops.
      if (&c.Provider == &derived && query.Query == &TZLocationProvider::GetLogDir) continue;
      SCOPED_TRACE(std::string(c.Sender) + "::" + query.Name);
      const std::string logged = LoggedBy([&] {
        try {
          (c.Provider.*query.Query)();
          // Reached only when the query returned normally. It records the failure without
          // throwing, so the remaining queries still run.
          ADD_FAILURE() << "no error raised";
        } catch (const ELocationError& error) {
          EXPECT_EQ(error.Message(), "Not available at design time.");
        }
      });
      // The time stamp before this text changes from run to run, so the expected line begins at
      // the blank after it.
      const std::string line = std::string(" default ERROR: ") + c.Sender +
                               ": ELocationError: Not available at design time.\r\n";
      // Must hold before the subtraction below: with a shorter text the unsigned difference would
      // wrap round and substr would throw.
      ASSERT_GE(logged.size(), line.size());
      EXPECT_EQ(logged.substr(logged.size() - line.size()), line);
      // The first line break must be the last two characters, which means exactly one line was
      // logged.
      EXPECT_EQ(logged.find("\r\n"), logged.size() - 2) << "more than one line: " << logged;
    }
  }
  EXPECT_EQ(derived.GetLogDir(), "logs" + std::string(1, PathDelim));
}

TEST_F(LocationProviderTest, AbstractOperationsRaiseTheAbstractError) {
  const TZLocationProvider base;
  const TZBasicLocationProvider basic;
  for (const TNamedQuery& query : FolderQueries) {
    // Left out because the basic provider answers this one, as the next test shows.
    if (query.Query == &TZLocationProvider::GetRootDir) continue;
    EXPECT_THROW((base.*query.Query)(), EAbstractError) << query.Name;
    EXPECT_THROW((basic.*query.Query)(), EAbstractError) << query.Name;
  }
  EXPECT_THROW(base.GetPyDllPath(), EAbstractError);
  EXPECT_THROW(base.GetCefLibraryPath(), EAbstractError);
  // The basic provider is asked for this path because it answers the other Python paths with empty
  // strings, as BasicDefaults checks.
  EXPECT_THROW(basic.GetPyAppLibPath(), EAbstractError);
}

TEST_F(LocationProviderTest, RootDirIsTheExecutablesFolder) {
  const std::string root = TZBasicLocationProvider().GetRootDir();
  ASSERT_FALSE(root.empty());
  // The folder comes with its closing delimiter, so the file name can be appended directly below.
  EXPECT_EQ(root.back(), PathDelim);
#ifdef _WIN32
  EXPECT_TRUE(platform::FileExists(root + "foundation_tests.exe"));
#else
  // The running test program is the file looked for, so finding it proves that the folder is the
  // executable's.
  EXPECT_TRUE(platform::FileExists(root + "foundation_tests"));
#endif
}

TEST_F(LocationProviderTest, BasicDefaults) {
  const TZBasicLocationProvider basic;
  EXPECT_EQ(basic.PythonZipName, "python27.zip");
  EXPECT_EQ(basic.GetInstalledPythonPath(), "");
  EXPECT_EQ(basic.GetPyDllPath(), "");
  EXPECT_EQ(basic.GetPyExtDllPath(), "");
  EXPECT_EQ(basic.GetPyBuiltInLibPath(), "");
  EXPECT_EQ(basic.GetPySharedLibPath(), "");
}

// The six paths of a simple provider, in field order.
std::vector<std::string> PathsOf(const TZSimpleLocationProvider& provider) {
  return {provider.InstalledPythonPath(), provider.PyDllPath(),        provider.PyExtDllPath(),
          provider.PyAppLibPath(),        provider.PyBuiltInLibPath(), provider.PySharedLibPath()};
}

// Gives five paths distinct values, so that a mix-up between them shows: the prefix "a-" makes
// "a-dll", "a-ext" and so on. The installed Python path is not touched.
void SetPaths(TZSimpleLocationProvider& provider, const std::string& prefix) {
  provider.SetPyDllPath(prefix + "dll");
  provider.SetPyExtDllPath(prefix + "ext");
  provider.SetPyAppLibPath(prefix + "app");
  provider.SetPyBuiltInLibPath(prefix + "builtin");
  provider.SetPySharedLibPath(prefix + "shared");
}

TEST_F(LocationProviderTest, SimpleProviderPathsStartEmptyAndAreSettable) {
  TZSimpleLocationProvider provider;
  // Six empty strings, one for each path that PathsOf returns.
  EXPECT_EQ(PathsOf(provider), std::vector<std::string>(6));
  SetPaths(provider, "a-");
  EXPECT_EQ(provider.GetPyDllPath(), "a-dll");
  EXPECT_EQ(provider.GetPyExtDllPath(), "a-ext");
  EXPECT_EQ(provider.GetPyAppLibPath(), "a-app");
  EXPECT_EQ(provider.GetPyBuiltInLibPath(), "a-builtin");
  EXPECT_EQ(provider.GetPySharedLibPath(), "a-shared");
}

TEST_F(LocationProviderTest, AssignCopiesFromSimpleProvidersOnly) {
  TZTestLocationProvider source;
  SetPaths(source, "s-");
  TZSimpleLocationProvider target;
  SetPaths(target, "t-");
  // Taken after the target has its own values, so that a partial copy by a refused Assign would
  // show.
  const std::vector<std::string> before = PathsOf(target);

  const TZBasicLocationProvider basic;
  // Another kind of provider and null are refused with the same cast error, and the target keeps
  // its paths.
  EXPECT_THROW(target.Assign(&basic), EInvalidCast);
  EXPECT_THROW(target.Assign(nullptr), EInvalidCast);
  EXPECT_EQ(PathsOf(target), before);

  // A descendant of the simple provider is accepted as a source too.
  target.Assign(&source);
  EXPECT_EQ(PathsOf(target), PathsOf(source));
}

// Runs in a fresh current folder for the life of the object.
class TCurrentFolder {
  // Must be declared before FCurrent, which is constructed from its path. Members are destroyed in
  // reverse, so the folder still exists while FCurrent is destroyed.
  test_support::TTempFolder FFolder{"zemlo-locations"};
  test_support::TScopedCurrentFolder FCurrent{FFolder.Path()};
};

TEST_F(LocationProviderTest, CefLibraryIsTheRelativePathWithoutSourceTreeOrDevTool) {
  // The expected answer holds only where neither folder is found, so on other machines the test is
  // skipped and doesn't fail.
  if (!GetSourceTreeDir().empty() || !GetDevToolRootDir().empty()) {
    GTEST_SKIP() << "this machine has a source tree or a development environment";
  }
  // Joined with the platform's delimiter, for example bin/cef/libcef.dll on Linux.
  const std::string relative = JoinPath(JoinPath("bin", "cef"), "libcef.dll");
  // Entered before any query, since the relative path and the folders made below depend on the
  // current folder.
  TCurrentFolder folder;
  const TZSimpleLocationProvider provider;

  // A missing file gives neither an error nor an empty string: the relative path comes back as it
  // does when the file exists.
  EXPECT_EQ(provider.GetCefLibraryPath(), relative) << "no such file";
  fs::create_directories(fs::path("bin") / "cef");
  // The temporary stream is destroyed at the end of this statement, which closes the file before
  // the next query.
  std::ofstream(relative) << "library";
  EXPECT_EQ(provider.GetCefLibraryPath(), relative) << "the file exists here";
}

}  // namespace
}  // namespace zemlo
