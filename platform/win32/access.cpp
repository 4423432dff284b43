// Owners and DACLs of files and folders, read as the private-files checks need them: who besides
// the system and this process's account could change what the service relies on.
#include "platform/win32/access.h"

#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "platform/privatefiles.h"
#include "platform/win32/owned_handle.h"
#include "platform/win32/text.h"

namespace zemlo::platform::win32 {
namespace {

// TrustedInstaller's service SID, which has no well-known SID type of its own.
constexpr wchar_t TrustedInstallerSid[] =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// The rights that let an account change a file, or what a folder holds, or who may. Generic
// rights appear in entries that only what is created inside inherits.
constexpr ACCESS_MASK ChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                     FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD | DELETE |
                                     WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// The token's user, as SID bytes; empty when the token cannot be read.
std::vector<BYTE> ProcessUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  const TOwnedHandle owned(token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> user(size);
  if (size == 0 || !GetTokenInformation(token, TokenUser, user.data(), size, &size)) return {};
  BYTE* sid = static_cast<BYTE*>(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
  return std::vector<BYTE>(sid, sid + GetLengthSid(sid));
}

std::wstring SidString(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return {};
  const TLocalMemory owned(text);
  return text;
}

// "BUILTIN\Users (S-1-5-32-545)", for a reason a log shows; the name where it can be found.
std::string AccountText(PSID sid) {
  const std::string text = Narrow(SidString(sid));
  wchar_t name[256];
  wchar_t domain[256];
  DWORD nameSize = 256;
  DWORD domainSize = 256;
  SID_NAME_USE use;
  if (!LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use)) return text;
  const std::string account = domainSize > 0 ? Narrow(domain) + "\\" + Narrow(name) : Narrow(name);
  return account + " (" + text + ")";
}

// The accounts that may own and change what is checked.
class TAccounts {
 public:
  explicit TAccounts(TTrustedAccounts trusted) : FUser(ProcessUserSid()) {
    PSID installer = nullptr;
    if (trusted == TTrustedAccounts::SystemAndInstaller &&
        ConvertStringSidToSidW(TrustedInstallerSid, &installer)) {
      FInstaller.reset(installer);
    }
  }

  bool Trusts(PSID sid) const {
    return (!FUser.empty() && EqualSid(sid, const_cast<BYTE*>(FUser.data()))) ||
           IsWellKnownSid(sid, WinLocalSystemSid) ||
           IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
           (FInstaller && EqualSid(sid, FInstaller.get()));
  }

 private:
  std::vector<BYTE> FUser;
  TLocalMemory FInstaller;
};

bool IsAllowingEntry(BYTE type) {
  return type == ACCESS_ALLOWED_ACE_TYPE || type == ACCESS_ALLOWED_CALLBACK_ACE_TYPE ||
         type == ACCESS_ALLOWED_OBJECT_ACE_TYPE ||
         type == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE ||
         type == ACCESS_ALLOWED_COMPOUND_ACE_TYPE;
}

// Why an entry of the DACL lets someone else change the object; empty when none does. Denying
// entries are not weighed against allowing ones: a grant that a denial may cancel still counts,
// so the answer errs on the side of refusing.
std::string DaclFault(PACL dacl, const TAccounts& accounts) {
  if (dacl == nullptr) return "has no DACL, so anyone can change it";
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) return "has a DACL that cannot be read";
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    // Every allowing kind keeps its mask right after the header.
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if (!IsAllowingEntry(header->AceType) || (allowed->Mask & ChangeRights) == 0) continue;
    // Only the plain kinds keep the SID right after the mask; files do not use the others.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE &&
        header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE) {
      return "can be changed through an object entry of its DACL";
    }
    const PSID sid = &allowed->SidStart;
    // CREATOR OWNER stands for whoever creates something inside, who needed the right to.
    if (IsWellKnownSid(sid, WinCreatorOwnerSid) || accounts.Trusts(sid)) continue;
    return "can be changed by " + AccountText(sid);
  }
  return {};
}

}  // namespace

bool RunsAsLocalSystem() {
  std::vector<BYTE> user = ProcessUserSid();
  return !user.empty() && IsWellKnownSid(user.data(), WinLocalSystemSid);
}

TLocalMemory PrivateSecurityDescriptor() {
  std::vector<BYTE> user = ProcessUserSid();
  const std::wstring userSid = user.empty() ? std::wstring() : SidString(user.data());
  if (userSid.empty()) {
    throw EPrivateFileError("the process's account cannot be read: " +
                            SysErrorMessage(GetLastOSError()));
  }
  std::wstring sddl = L"O:" + userSid + L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  if (!IsWellKnownSid(user.data(), WinLocalSystemSid)) sddl += L"(A;OICI;FA;;;" + userSid + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    throw EPrivateFileError("no private security descriptor can be made: " +
                            SysErrorMessage(GetLastOSError()));
  }
  return TLocalMemory(descriptor);
}

std::string ChangeableByOthers(HANDLE handle, TTrustedAccounts trusted) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = GetSecurityInfo(handle, SE_FILE_OBJECT,
                                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                      &owner, nullptr, &dacl, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) {
    return "has rights that cannot be read: " + SysErrorMessage(static_cast<int>(error));
  }
  const TLocalMemory owned(descriptor);
  const TAccounts accounts(trusted);
  if (owner == nullptr) return "has no owner";
  if (!accounts.Trusts(owner)) return "is owned by " + AccountText(owner);
  return DaclFault(dacl, accounts);
}

}  // namespace zemlo::platform::win32
