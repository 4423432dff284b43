// Authenticode signatures of packages on Windows. WinVerifyTrust checks the signature and the
// package digest; its policy for the chain is not relied upon (some implementations skip it for
// signers certified with SHA-256), so the chain it built is read and judged here, and the
// signer's SHA-256 thumbprint is computed from the certificate's bytes.
#include "platform/win32/packagetrust.h"

// wintrust.h and mssip.h need wincrypt.h first.
#include <wincrypt.h>
//
#include <bcrypt.h>
#include <mssip.h>
#include <softpub.h>
#include <wintrust.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/win32/text.h"

namespace zemlo::platform::win32 {
namespace {

// The chain faults that leave a signer untrusted, with the words a log shows for them.
struct TChainFault {
  DWORD Flag;
  const char* Text;
};
constexpr TChainFault ChainFaults[] = {
    {CERT_TRUST_IS_PARTIAL_CHAIN, "partial chain"},
    {CERT_TRUST_IS_UNTRUSTED_ROOT, "untrusted root"},
    {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, "not valid for code signing"},
    {CERT_TRUST_IS_NOT_TIME_VALID, "not time valid"},
    {CERT_TRUST_IS_NOT_SIGNATURE_VALID, "signature not valid"},
    {CERT_TRUST_IS_REVOKED, "revoked"},
    {CERT_TRUST_IS_CYCLIC, "cyclic"},
    {CERT_TRUST_INVALID_BASIC_CONSTRAINTS, "invalid basic constraints"},
    {CERT_TRUST_IS_EXPLICIT_DISTRUST, "explicitly distrusted"},
};

// The short names OpenSSL gives attributes in RFC 2253 form, so that a subject reads the same on
// every system; others are written as their OID.
struct TAttributeName {
  const char* Oid;
  const char* Name;
};
constexpr TAttributeName AttributeNames[] = {
    {"2.5.4.3", "CN"},
    {"2.5.4.5", "serialNumber"},
    {"2.5.4.6", "C"},
    {"2.5.4.7", "L"},
    {"2.5.4.8", "ST"},
    {"2.5.4.9", "street"},
    {"2.5.4.10", "O"},
    {"2.5.4.11", "OU"},
    {"0.9.2342.19200300.100.1.1", "UID"},
    {"0.9.2342.19200300.100.1.25", "DC"},
    {"1.2.840.113549.1.9.1", "emailAddress"},
};

// The package digest algorithms taken; SHA-1 and MD5 are refused, since a collision would let
// one signature cover two packages.
struct TDigestName {
  const char* Oid;
  const char* Name;
  bool Accepted;
};
constexpr TDigestName DigestNames[] = {
    {szOID_NIST_sha256, "SHA256", true},
    {"2.16.840.1.101.3.4.2.2", "SHA384", true},
    {"2.16.840.1.101.3.4.2.3", "SHA512", true},
    {szOID_OIWSEC_sha1, "SHA1", false},
    {szOID_RSA_MD5, "MD5", false},
};

std::string UpperHex(const BYTE* bytes, std::size_t size) {
  std::string text(size * 2, '0');
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(&text[i * 2], 3, "%02X", bytes[i]);
  }
  return text;
}

// A thumbprint as compared: upper case, without the blanks and colons tools print.
std::string ComparedThumbprint(std::string_view listed) {
  std::string text;
  std::copy_if(listed.begin(), listed.end(), std::back_inserter(text),
               [](char c) { return c != ':' && c != ' ' && c != '\t' && c != '\r' && c != '\n'; });
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
  return text;
}

std::string AttributeName(const char* oid) {
  for (const TAttributeName& known : AttributeNames) {
    if (std::strcmp(known.Oid, oid) == 0) return known.Name;
  }
  return oid;
}

// A value as RFC 2253 writes it: its special characters, a leading '#' or blank and a trailing
// blank behind a backslash, control characters as "\XX"; UTF-8 kept as it is.
std::string EscapedValue(std::string_view value) {
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    if (c < 0x20 || c == 0x7F) {
      char escape[4];
      std::snprintf(escape, sizeof escape, "\\%02X", c);
      text += escape;
      continue;
    }
    const bool edge = (i == 0 && (c == '#' || c == ' ')) || (i + 1 == value.size() && c == ' ');
    if (edge ||
        std::string_view(",+\"\\<>;").find(static_cast<char>(c)) != std::string_view::npos) {
      text += '\\';
    }
    text += static_cast<char>(c);
  }
  return text;
}

std::string AttributeValue(const CERT_RDN_ATTR& attribute) {
  auto* value = const_cast<CERT_RDN_VALUE_BLOB*>(&attribute.Value);
  const DWORD size = CertRDNValueToStrW(attribute.dwValueType, value, nullptr, 0);
  std::wstring text(size, L'\0');
  const DWORD written = CertRDNValueToStrW(attribute.dwValueType, value, text.data(), size);
  text.resize(written > 0 ? written - 1 : 0);
  return Narrow(text);
}

// The certificate's subject in RFC 2253 form: the last RDN first, "," between RDNs and "+"
// between the attributes of one RDN.
std::string SubjectText(PCCERT_CONTEXT certificate) {
  CERT_NAME_INFO* name = nullptr;
  DWORD size = 0;
  const CERT_NAME_BLOB& subject = certificate->pCertInfo->Subject;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_NAME, subject.pbData, subject.cbData,
                           CRYPT_DECODE_ALLOC_FLAG, nullptr, &name, &size)) {
    return {};
  }
  const std::unique_ptr<void, decltype(&LocalFree)> owned(name, &LocalFree);
  std::string text;
  for (DWORD index = name->cRDN; index-- > 0;) {
    const CERT_RDN& rdn = name->rgRDN[index];
    if (!text.empty()) text += ',';
    for (DWORD i = 0; i < rdn.cRDNAttr; ++i) {
      if (i > 0) text += '+';
      const CERT_RDN_ATTR& attribute = rdn.rgRDNAttr[i];
      text += AttributeName(attribute.pszObjId) + "=" + EscapedValue(AttributeValue(attribute));
    }
  }
  return text;
}

// The SHA-256 of the certificate's DER bytes, hashed here because not every implementation keeps
// that property for a certificate.
std::string Thumbprint(PCCERT_CONTEXT certificate) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(
          BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
    return {};
  }
  UCHAR digest[32];
  const NTSTATUS status = BCryptHash(algorithm, nullptr, 0, certificate->pbCertEncoded,
                                     certificate->cbCertEncoded, digest, sizeof digest);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  return BCRYPT_SUCCESS(status) ? UpperHex(digest, sizeof digest) : std::string();
}

// One verification, with the state WinVerifyTrust keeps for it, closed when done with.
class TVerification {
 public:
  TVerification(HANDLE file, const std::wstring& path) {
    FFile.cbStruct = sizeof FFile;
    FFile.pcwszFilePath = path.c_str();
    FFile.hFile = file;
    FData.cbStruct = sizeof FData;
    FData.dwUIChoice = WTD_UI_NONE;
    FData.fdwRevocationChecks = WTD_REVOKE_NONE;
    FData.dwUnionChoice = WTD_CHOICE_FILE;
    FData.pFile = &FFile;
    FData.dwStateAction = WTD_STATEACTION_VERIFY;
    FData.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
    FStatus = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &FAction, &FData);
  }
  ~TVerification() {
    FData.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &FAction, &FData);
  }
  TVerification(const TVerification&) = delete;
  TVerification& operator=(const TVerification&) = delete;

  LONG Status() const noexcept { return FStatus; }

  CRYPT_PROVIDER_DATA* Provider() const noexcept {
    return FData.hWVTStateData != nullptr ? WTHelperProvDataFromStateData(FData.hWVTStateData)
                                          : nullptr;
  }

  // The first signer, when the signature could be read that far.
  CRYPT_PROVIDER_SGNR* Signer() const noexcept {
    CRYPT_PROVIDER_DATA* provider = Provider();
    return provider != nullptr ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
  }

  PCCERT_CONTEXT SignerCertificate() const noexcept {
    CRYPT_PROVIDER_SGNR* signer = Signer();
    if (signer == nullptr || signer->csCertChain == 0 || signer->pasCertChain == nullptr) {
      return nullptr;
    }
    return signer->pasCertChain[0].pCert;
  }

 private:
  GUID FAction = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  WINTRUST_FILE_INFO FFile = {};
  WINTRUST_DATA FData = {};
  LONG FStatus = 0;
};

// What is wrong with the signer's chain, for a log; empty when nothing is.
std::string ChainFault(const TVerification& verification) {
  CRYPT_PROVIDER_SGNR* signer = verification.Signer();
  // The verification builds the chain, for code signing, with the machine's stores and the
  // certificates the signature carries; with none there is nothing to trust.
  const PCCERT_CHAIN_CONTEXT chain = signer != nullptr ? signer->pChainContext : nullptr;
  if (chain == nullptr) return "chain: none was built";
  const DWORD status = chain->TrustStatus.dwErrorStatus;
  std::string faults;
  for (const TChainFault& fault : ChainFaults) {
    if ((status & fault.Flag) == 0) continue;
    faults += (faults.empty() ? "" : ", ") + std::string(fault.Text);
  }
  if (faults.empty()) return {};
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
  return "chain: " + faults + " (" + code + ")";
}

// As Windows' own policy has it: a signer whose certificate names extended usages must name code
// signing among them; one that names none may sign anything.
bool IsForCodeSigning(PCCERT_CONTEXT certificate) {
  DWORD size = 0;
  if (!CertGetEnhancedKeyUsage(certificate, 0, nullptr, &size)) return false;
  std::vector<BYTE> buffer(size);
  auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(buffer.data());
  if (!CertGetEnhancedKeyUsage(certificate, 0, usage, &size)) return false;
  if (usage->cUsageIdentifier == 0) return GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND);
  return std::any_of(usage->rgpszUsageIdentifier,
                     usage->rgpszUsageIdentifier + usage->cUsageIdentifier,
                     [](LPSTR oid) { return std::strcmp(oid, szOID_PKIX_KP_CODE_SIGNING) == 0; });
}

bool IsListed(const TPackageTrust& trust, const std::string& thumbprint) {
  return !thumbprint.empty() &&
         std::any_of(
             trust.TrustedSigners.begin(), trust.TrustedSigners.end(),
             [&](const std::string& entry) { return ComparedThumbprint(entry) == thumbprint; });
}

bool AnyTrustedSigner(const TPackageTrust& trust) {
  return std::any_of(trust.TrustedSigners.begin(), trust.TrustedSigners.end(),
                     [](const std::string& entry) { return !ComparedThumbprint(entry).empty(); });
}

TPackageSignature Refused(TPackageSignature result, TSignatureVerdict verdict, std::string reason,
                          std::string detail) {
  result.Verdict = verdict;
  result.Reason = std::move(reason);
  result.Detail = std::move(detail);
  return result;
}

std::string SignerNotTrusted(const TPackageSignature& result) {
  return "signer not trusted: " + result.SignerSubject + " " + result.SignerThumbprint;
}

bool IsCertificateFailure(LONG status) {
  // CERT_E_* and TRUST_E_EXPLICIT_DISTRUST (0x800B01xx; 0x800B0100, no signature, is answered
  // before this is asked).
  const auto code = static_cast<DWORD>(status);
  return (code & 0xFFFFFF00) == 0x800B0100 || status == TRUST_E_CERT_SIGNATURE ||
         status == TRUST_E_SUBJECT_NOT_TRUSTED || status == TRUST_E_BASIC_CONSTRAINTS ||
         status == CRYPT_E_SECURITY_SETTINGS;
}

// The verdict of a failed verification.
TPackageSignature Failed(TPackageSignature result, const TVerification& verification) {
  const LONG status = verification.Status();
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
  const std::string detail =
      std::string("WinVerifyTrust: ") + code + " " + SysErrorMessage(static_cast<int>(status));
  if (status == TRUST_E_NOSIGNATURE || status == TRUST_E_SUBJECT_FORM_UNKNOWN) {
    return Refused(std::move(result), TSignatureVerdict::NoSignature, "no signature", detail);
  }
  if (status == TRUST_E_BAD_DIGEST) {
    return Refused(std::move(result), TSignatureVerdict::PackageChanged,
                   "package changed after signing", detail);
  }
  if (IsCertificateFailure(status) && !result.SignerThumbprint.empty()) {
    // The chain's own faults say more than the verification's one code.
    const std::string chainFault = ChainFault(verification);
    const std::string reason = SignerNotTrusted(result);
    return Refused(std::move(result), TSignatureVerdict::SignerNotTrusted, reason,
                   chainFault.empty() ? detail : chainFault + "; " + detail);
  }
  return Refused(std::move(result), TSignatureVerdict::UnreadableSignature, "signature unreadable",
                 detail);
}

// Fills in the signed package digest and its algorithm, which WinVerifyTrust compared with the
// package's own; false when the algorithm is not taken.
bool ReadDigest(const TVerification& verification, TPackageSignature& result) {
  CRYPT_PROVIDER_DATA* provider = verification.Provider();
  const SIP_INDIRECT_DATA* indirect = provider != nullptr && provider->pPDSip != nullptr
                                          ? provider->pPDSip->psIndirectData
                                          : nullptr;
  if (indirect == nullptr || indirect->DigestAlgorithm.pszObjId == nullptr) {
    result.DigestAlgorithm = "unknown";
    return false;
  }
  const char* oid = indirect->DigestAlgorithm.pszObjId;
  const auto known =
      std::find_if(std::begin(DigestNames), std::end(DigestNames),
                   [oid](const TDigestName& name) { return std::strcmp(name.Oid, oid) == 0; });
  result.DigestAlgorithm = known != std::end(DigestNames) ? known->Name : oid;
  result.Digest = UpperHex(indirect->Digest.pbData, indirect->Digest.cbData);
  return known != std::end(DigestNames) && known->Accepted;
}

// Why the signer is not trusted; empty when it is.
std::string SignerDistrust(const TVerification& verification, PCCERT_CONTEXT certificate,
                           const TPackageTrust& trust, const std::string& thumbprint) {
  std::string fault = ChainFault(verification);
  if (!fault.empty()) return fault;
  if (!IsForCodeSigning(certificate)) return "the signer's certificate is not for code signing";
  if (!IsListed(trust, thumbprint)) return "the signer is not in the trusted set";
  return {};
}

TPackageSignature Check(HANDLE file, const std::wstring& path, const TPackageTrust& trust) {
  TPackageSignature result;
  if (!AnyTrustedSigner(trust)) {
    return Refused(result, TSignatureVerdict::NoTrustPolicy, "no trust policy",
                   "no trusted signer");
  }
  if (GetFileType(file) != FILE_TYPE_DISK) {
    return Refused(result, TSignatureVerdict::NotRegularFile, "not a regular file", {});
  }
  // The check reads the package from its start, whatever was read through the handle before.
  const LARGE_INTEGER start = {};
  SetFilePointerEx(file, start, nullptr, FILE_BEGIN);
  const TVerification verification(file, path);
  const PCCERT_CONTEXT certificate = verification.SignerCertificate();
  if (certificate != nullptr) {
    result.SignerSubject = SubjectText(certificate);
    result.SignerThumbprint = Thumbprint(certificate);
  }
  if (verification.Status() != ERROR_SUCCESS) {
    return Failed(std::move(result), verification);
  }
  if (certificate == nullptr || result.SignerThumbprint.empty()) {
    return Refused(std::move(result), TSignatureVerdict::UnreadableSignature,
                   "signature unreadable", "no signer certificate");
  }
  if (!ReadDigest(verification, result)) {
    const std::string detail = "digest algorithm " + result.DigestAlgorithm;
    result.Digest.clear();
    return Refused(std::move(result), TSignatureVerdict::UnsupportedSignature,
                   "unsupported signature", detail);
  }
  std::string distrust = SignerDistrust(verification, certificate, trust, result.SignerThumbprint);
  if (!distrust.empty()) {
    const std::string reason = SignerNotTrusted(result);
    result.Digest.clear();
    result.DigestAlgorithm.clear();
    return Refused(std::move(result), TSignatureVerdict::SignerNotTrusted, reason,
                   std::move(distrust));
  }
  result.Verdict = TSignatureVerdict::Trusted;
  return result;
}

}  // namespace

TPackageSignature CheckPackageTrust(HANDLE file, const std::wstring& path,
                                    const TPackageTrust& trust) noexcept {
  try {
    return Check(file, path, trust);
  } catch (const std::exception& error) {
    // Only memory can run out here (texts of the answer).
    return Refused({}, TSignatureVerdict::UnreadableSignature, "signature unreadable",
                   error.what());
  }
}

}  // namespace zemlo::platform::win32
