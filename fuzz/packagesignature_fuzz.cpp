// The signature check of Windows Installer packages over arbitrary package bytes, checking that
// every answer is one of the fixed refusals or a trust in the one signer this target lists.
//
// Input: the package's bytes. The seeds are a small package signed by the signer below and the
// same package unsigned, so that mutations reach the signature and the digest.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/packagesignature.h"

namespace {

using zemlo::platform::CheckPackageSignature;
using zemlo::platform::TPackageSignature;
using zemlo::platform::TPackageTrust;
using zemlo::platform::TSignatureVerdict;

// A test CA made for this target alone; its key was thrown away once the seed was signed.
constexpr std::string_view CaCertificate = R"(-----BEGIN CERTIFICATE-----
MIIBljCCAT2gAwIBAgIUSMx2fJp+JWtEesnmnsWtwDBFprkwCgYIKoZIzj0EAwIw
GDEWMBQGA1UEAwwNWmVtbG8gRnV6eiBDQTAgFw0yNjEyMTgwNjE5NThaGA8yMTI2
MTEyNDA2MTk1OFowGDEWMBQGA1UEAwwNWmVtbG8gRnV6eiBDQTBZMBMGByqGSM49
AgEGCCqGSM49AwEHA0IABIqwM1jJ9OvM50uDwDgzMIG+h+NiqVWIC/shhXoMzPbo
XV+da/9Z7dSOF/oxPIVlI3TaZJXPk15dshCRRhAPrpijYzBhMB0GA1UdDgQWBBRQ
MG9nTnXL/8JpkvafLkuWdrJ98DAfBgNVHSMEGDAWgBRQMG9nTnXL/8JpkvafLkuW
drJ98DAPBgNVHRMBAf8EBTADAQH/MA4GA1UdDwEB/wQEAwICBDAKBggqhkjOPQQD
AgNHADBEAiAaf7rBjKb9UMKXbU/nobWI/98DBbdPmlByPJDfuZ/HsgIgSrj5GYmT
ejQpEqXINrvyeF29kkMeN5SOaT2CIqdrNMc=
-----END CERTIFICATE-----
)";
// The seed's signer, "CN=Zemlo Fuzz Signer".
constexpr std::string_view SignerThumbprint =
    "017E288A8645C2E76A49951694471CDC192566045B6DD1110E3A5CCB1A1756FA";

void Check(bool condition) {
  if (!condition) std::abort();
}

// A file in memory holding `bytes` from its start; the same one for every input.
int MemoryFile(const char* name, std::string_view bytes) {
  const int descriptor = memfd_create(name, MFD_CLOEXEC);
  Check(descriptor >= 0);
  Check(write(descriptor, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
  return descriptor;
}

const TPackageTrust& Trust() {
  static const TPackageTrust trust{
      "/proc/self/fd/" + std::to_string(MemoryFile("ca.pem", CaCertificate)),
      {std::string(SignerThumbprint)}};
  return trust;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int package = MemoryFile("package.msi", {});
  Check(ftruncate(package, 0) == 0);
  Check(pwrite(package, data, size, 0) == static_cast<ssize_t>(size));

  const TPackageSignature result = CheckPackageSignature(package, Trust());
  switch (result.Verdict) {
    case TSignatureVerdict::Trusted:
      Check(result.Reason.empty() && result.SignerThumbprint == SignerThumbprint &&
            !result.Digest.empty());
      break;
    case TSignatureVerdict::SignerNotTrusted:
      Check(result.Reason ==
            "signer not trusted: " + result.SignerSubject + " " + result.SignerThumbprint);
      break;
    case TSignatureVerdict::PackageChanged:
      Check(result.Reason == "package changed after signing" &&
            result.SignerThumbprint == SignerThumbprint);
      break;
    case TSignatureVerdict::NoTrustPolicy:
      std::abort();  // the policy is fixed and good
    default:
      Check(!result.Reason.empty());
      break;
  }
  return 0;
}
