// The Authenticode signature of a Windows Installer package, checked against what an
// administrator trusts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sysutils.h"

namespace zemlo::platform {

// What an administrator trusts: the certificates that signer chains must reach, and the signers
// themselves.
struct TPackageTrust {
  // POSIX: a PEM file of one or more certificates; the system's own certificate store is not
  // used. Windows ignores it: chains must reach the machine's trusted roots.
  std::string CaFile;
  // SHA-256 thumbprints of signer certificates (of their DER form) in hex; letter case, blanks
  // and colons do not matter, so "AB:cd ..." as tools print them is taken as it is.
  std::vector<std::string> TrustedSigners;
};

// The trust policy: what it trusts, and the products it lets the service remove besides those
// the service installed itself.
struct TTrustPolicy {
  TPackageTrust Trust;
  // Product codes ("{GUID}"), as written.
  std::vector<std::string> RemovableProducts;
  // Where the policy was read, for a log: the file, or the registry key.
  std::string Source;
};

// A trust policy exists but is refused: unreadable, changeable by others, or malformed.
class EPolicyError : public Exception {
  ZEMLO_CLASS(EPolicyError, Exception)
 public:
  using Exception::Exception;
};

// A policy file is refused unread beyond this size: real ones hold a few lines.
inline constexpr std::size_t MaxPolicySize = 64 * 1024;

// The text of a policy file: a section "[Updater]" with the keys "CaFile" (a PEM file),
// "TrustedPublishers" (SHA-256 thumbprints, colons allowed) and "RemovableProducts" (braced
// GUIDs); lists are separated by commas, semicolons or blanks; lines starting with ";" or "#"
// and blank lines are skipped; keys and the section name are case-insensitive. Raises
// EPolicyError naming the line for anything else: a line that is neither a section nor a key,
// another section or key, a key given twice, a malformed thumbprint or product code.
TTrustPolicy ParseTrustPolicy(std::string_view text);

enum class TSignatureVerdict {
  Trusted,
  NoTrustPolicy,         // no trusted signer, or (POSIX) no CA file or one without a certificate
  NotRegularFile,        // a folder, FIFO, device ...
  NotPackage,            // not a compound file, or one whose structure cannot be read
  NoSignature,           // no "\x05DigitalSignature" stream
  UnreadableSignature,   // not an Authenticode SignedData, or over MaxSignatureSize
  UnsupportedSignature,  // a metadata pre-hash (MsiDigitalSignatureEx) or a weak digest
  SignerNotTrusted,      // bad signature, chain not reaching the CA file, no code-signing
                         // usage, or a thumbprint not in the trusted set
  PackageChanged,        // the package's digest differs from the signed one
};

struct TPackageSignature {
  TSignatureVerdict Verdict = TSignatureVerdict::NotPackage;
  // One of the fixed texts a refusal shows: "no trust policy", "not a regular file", "not a
  // Windows Installer package", "no signature", "signature unreadable", "unsupported
  // signature", "signer not trusted: <subject> <thumbprint>", "package changed after signing";
  // empty when trusted.
  std::string Reason;
  // Why, in more words, for a log: the chain error, the missing usage, the digest algorithm ...
  std::string Detail;
  // The signer certificate's subject, RFC 2253 (UTF-8 kept as it is), and its SHA-256
  // thumbprint in upper-case hex; set whenever the signature could be read.
  std::string SignerSubject;
  std::string SignerThumbprint;
  // The package's Authenticode digest as computed here, upper-case hex, and the algorithm's
  // name ("SHA256"); set when the digest was computed (the signer was trusted).
  std::string DigestAlgorithm;
  std::string Digest;

  bool IsTrusted() const noexcept { return Verdict == TSignatureVerdict::Trusted; }
};

// A signature stream larger than this is refused unread: real ones hold a few certificates.
inline constexpr std::size_t MaxSignatureSize = 1024 * 1024;

#ifndef _WIN32
// Checks the signature of the Windows Installer package open as `descriptor` (read access
// is enough), so that the file checked is the file the caller goes on to use: no path is
// opened again. The descriptor stays open; its file offset is restored afterwards. The
// package's streams are read piece by piece; only the signature stream is held in memory.
// Steps, cheapest refusal first: the trust setting; a regular file; a compound file (whose root
// entry has no siblings); the signature stream; the PKCS#7 SignedData over an
// SpcIndirectDataContent, and its digest algorithms (SHA-256, -384 or -512); the signature
// itself; the signer's chain to the CA file (at the current time, at most 10 certificates) and
// its code-signing usage; its thumbprint; last the package digest over every stream and
// storage, compared with the signed one. Packages carrying MsiDigitalSignatureEx (whose digest
// also covers stream sizes and times, which the compound-file reader does not show) are refused
// as unsupported. Never raises.
TPackageSignature CheckPackageSignature(int descriptor, const TPackageTrust& trust) noexcept;
#endif

}  // namespace zemlo::platform
