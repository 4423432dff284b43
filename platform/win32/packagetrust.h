// The Authenticode check of a package on Windows: WinVerifyTrust, and what its answer leaves to
// check here (the signer chain's own status, the signer's thumbprint).
#pragma once

#include <windows.h>

#include <string>

#include "platform/packagesignature.h"

namespace zemlo::platform::win32 {

// The signature of the package open as `file` (for reading; its file pointer is moved) at
// `path`, against `trust`: no trusted signer at all refuses first; then WinVerifyTrust (generic
// verify, no user interface, no revocation, no network fetch), whose failures become verdicts;
// then the signer's chain must have none of the faults that make a chain untrustworthy, the
// signer must be fit for code signing and its SHA-256 thumbprint listed. The chain must reach a
// root of the machine's store: `trust.CaFile` is not used. Never raises.
TPackageSignature CheckPackageTrust(HANDLE file, const std::wstring& path,
                                    const TPackageTrust& trust) noexcept;

}  // namespace zemlo::platform::win32
