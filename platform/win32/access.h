// Who may change a file or folder, read from its owner and DACL, and the descriptor that keeps a
// new one to the system's accounts and this process's own.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

namespace zemlo::platform::win32 {

struct TLocalFreer {
  void operator()(void* memory) const noexcept { LocalFree(memory); }
};
// Memory the API hands over to be given back with LocalFree (SIDs as text, descriptors).
using TLocalMemory = std::unique_ptr<void, TLocalFreer>;

// The accounts besides this process's own that may own, and change, what is checked.
enum class TTrustedAccounts {
  // SYSTEM and Administrators.
  System,
  // SYSTEM, Administrators and TrustedInstaller, which owns what the system itself installs.
  SystemAndInstaller,
};

// True when the process's token is LocalSystem's.
bool RunsAsLocalSystem();

// A descriptor with a protected DACL giving full control to SYSTEM, Administrators and this
// account (once: LocalSystem is SYSTEM), owned by this account, inherited by what is created
// inside. Raises EPrivateFileError when it cannot be made.
TLocalMemory PrivateSecurityDescriptor();

// Why the object open as `handle` (with READ_CONTROL) can be changed by an account neither this
// process's nor one of `trusted`: its owner, or a DACL entry granting a right to write, append,
// delete or change the rights; empty when it cannot be.
std::string ChangeableByOthers(HANDLE handle, TTrustedAccounts trusted);

}  // namespace zemlo::platform::win32
