// Adds a certificate (a DER file) to the machine's Root store, as an administrator deploys a
// publisher's CA: the end-to-end tests trust their own CA inside their own wine prefix.
//
//   trust_root.exe <certificate.der>
// Exit code 0 when the certificate is in the store.
// wincrypt.h needs the types windows.h declares.
#include <windows.h>
//
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: trust_root.exe <certificate.der>\n", stderr);
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  const std::string der((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  const bool added = store != nullptr && !der.empty() &&
                     CertAddEncodedCertificateToStore(
                         store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                         static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  if (!added) std::fprintf(stderr, "cannot add the certificate: error %lu\n", GetLastError());
  if (store != nullptr) CertCloseStore(store, 0);
  return added ? 0 : 1;
}
