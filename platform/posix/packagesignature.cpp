// Authenticode signatures of Windows Installer packages: the compound file is read with libgsf,
// the PKCS#7 signature and the certificates are checked with OpenSSL.
#include "platform/packagesignature.h"

#include <fcntl.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-input.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

namespace zemlo::platform {
namespace {

template <auto Free>
struct TFreer {
  template <typename T>
  void operator()(T* object) const noexcept {
    Free(object);
  }
};
template <typename T, auto Free>
using TOwned = std::unique_ptr<T, TFreer<Free>>;

void FreeGObject(void* object) noexcept { g_object_unref(object); }
template <typename T>
using TGOwned = TOwned<T, FreeGObject>;
// A list of the certificates it points to, which are not its own.
void FreeCertificateList(STACK_OF(X509) * list) noexcept { sk_X509_free(list); }

// The root's streams that hold the signature, and so are left out of the digest they sign.
constexpr std::string_view SignatureStream =
    "\x05"
    "DigitalSignature";
constexpr std::string_view SignatureExStream =
    "\x05"
    "MsiDigitalSignatureEx";
constexpr std::string_view SpcIndirectDataOid = "1.3.6.1.4.1.311.2.1.4";
// Real packages nest storages one or two deep (embedded transforms); a deeper tree is a
// crafted one, and a limit keeps the recursion's stack small.
constexpr int MaxStorageDepth = 32;
// Real chains are three or four certificates long.
constexpr int MaxChainDepth = 10;
constexpr std::size_t ReadChunk = 64 * 1024;

std::string Hex(const unsigned char* bytes, std::size_t size) {
  constexpr std::string_view Digits = "0123456789ABCDEF";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    text.push_back(Digits[bytes[i] >> 4]);
    text.push_back(Digits[bytes[i] & 0x0F]);
  }
  return text;
}

// A thumbprint as compared: upper case, without the blanks and colons tools put in.
std::string NormalThumbprint(std::string_view text) {
  std::string normal;
  for (const char c : text) {
    if (c == ':' || c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    normal.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return normal;
}

TPackageSignature Refusal(TSignatureVerdict verdict, std::string reason, std::string detail = {}) {
  TPackageSignature result;
  result.Verdict = verdict;
  result.Reason = std::move(reason);
  result.Detail = std::move(detail);
  return result;
}

TPackageSignature NotPackage(std::string detail) {
  return Refusal(TSignatureVerdict::NotPackage, "not a Windows Installer package",
                 std::move(detail));
}

bool HasChild(GsfInfile* storage, std::string_view name) {
  const int count = gsf_infile_num_children(storage);
  for (int i = 0; i < count; ++i) {
    const char* childName = gsf_infile_name_by_index(storage, i);
    if (childName != nullptr && name == childName) return true;
  }
  return false;
}

// A name as the digest orders it: its UTF-16LE bytes as stored in the directory entry, with the
// terminating zero. The reader hands names over as UTF-8; entries of real packages convert back
// unchanged.
std::optional<std::string> HashOrderKey(const char* utf8) {
  glong units = 0;
  gunichar2* utf16 = g_utf8_to_utf16(utf8, -1, nullptr, &units, nullptr);
  if (utf16 == nullptr) return std::nullopt;
  std::string key;
  key.reserve(static_cast<std::size_t>(units + 1) * 2);
  for (glong i = 0; i < units; ++i) {
    key.push_back(static_cast<char>(utf16[i] & 0xFF));
    key.push_back(static_cast<char>(utf16[i] >> 8));
  }
  key.append(2, '\0');
  g_free(utf16);
  return key;
}

// Byte order of the stored names; where one name is the beginning of the other (which the
// terminator rules out for real names), the longer goes first.
bool HashesBefore(const std::string& a, const std::string& b) {
  const int diff = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (diff != 0) return diff < 0;
  return a.size() > b.size();
}

bool HashStream(GsfInput* stream, EVP_MD_CTX* digest) {
  gsf_off_t remaining = gsf_input_size(stream);
  while (remaining > 0) {
    const std::size_t count =
        static_cast<std::size_t>(std::min<gsf_off_t>(remaining, static_cast<gsf_off_t>(ReadChunk)));
    const guint8* bytes = gsf_input_read(stream, count, nullptr);
    if (bytes == nullptr || EVP_DigestUpdate(digest, bytes, count) != 1) return false;
    remaining -= static_cast<gsf_off_t>(count);
  }
  return true;
}

// Feeds a storage to the digest as Authenticode hashes an MSI: the contents of its streams and,
// recursively, its storages, in the byte order of their stored names, then the storage's class
// id. The root's signature streams are left out. False when the structure cannot be read.
bool HashStorage(GsfInfile* storage, EVP_MD_CTX* digest, int depth) {
  if (depth > MaxStorageDepth) return false;
  struct TChild {
    std::string Key;
    int Index;
  };
  std::vector<TChild> children;
  const int count = gsf_infile_num_children(storage);
  for (int i = 0; i < count; ++i) {
    const char* name = gsf_infile_name_by_index(storage, i);
    if (name == nullptr) return false;
    if (depth == 0 && (name == SignatureStream || name == SignatureExStream)) continue;
    std::optional<std::string> key = HashOrderKey(name);
    if (!key) return false;
    children.push_back({std::move(*key), i});
  }
  std::sort(children.begin(), children.end(),
            [](const TChild& a, const TChild& b) { return HashesBefore(a.Key, b.Key); });
  for (const TChild& child : children) {
    TGOwned<GsfInput> input(gsf_infile_child_by_index(storage, child.Index));
    if (!input) return false;
    // Every child of a compound file is itself an infile; streams have no child count.
    GsfInfile* inner = GSF_IS_INFILE(input.get()) ? GSF_INFILE(input.get()) : nullptr;
    const bool ok = inner != nullptr && gsf_infile_num_children(inner) >= 0
                        ? HashStorage(inner, digest, depth + 1)
                        : HashStream(input.get(), digest);
    if (!ok) return false;
  }
  guint8 classId[16] = {};
  return gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(storage), classId) &&
         EVP_DigestUpdate(digest, classId, sizeof classId) == 1;
}

std::uint32_t Little32(const unsigned char* bytes) {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// What is wrong with the compound file's root directory entry; empty when nothing is. libgsf
// reads the siblings of the root entry as entries without a parent and never frees them, so a
// crafted file would leak memory on every check; the format gives the root entry no siblings
// (and the root storage type), so such a file is refused before libgsf reads it.
std::string RootEntryFault(int descriptor) {
  constexpr unsigned char Magic[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  constexpr std::size_t HeaderSize = 512;
  constexpr std::size_t EntrySize = 128;
  constexpr unsigned char RootStorage = 5;
  constexpr std::uint32_t NoStream = 0xFFFFFFFF;
  unsigned char header[HeaderSize];
  if (pread(descriptor, header, HeaderSize, 0) != static_cast<ssize_t>(HeaderSize) ||
      std::memcmp(header, Magic, sizeof Magic) != 0) {
    return "not a compound file";
  }
  const unsigned sectorShift = header[0x1E] | header[0x1F] << 8;
  if (sectorShift < 6 || sectorShift > 30) return "a bad sector size";
  // Sectors count from the end of the header, which fills the first sector at least.
  const std::uint64_t offset = std::max<std::uint64_t>(HeaderSize, 1U << sectorShift) +
                               (static_cast<std::uint64_t>(Little32(header + 0x30)) << sectorShift);
  unsigned char root[EntrySize];
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
      pread(descriptor, root, EntrySize, static_cast<off_t>(offset)) !=
          static_cast<ssize_t>(EntrySize)) {
    return "no root directory entry";
  }
  if (root[0x42] != RootStorage || Little32(root + 0x44) != NoStream ||
      Little32(root + 0x48) != NoStream) {
    return "a bad root directory entry";
  }
  return {};
}

// The package as a compound file, read through a descriptor of its own that shares the
// caller's file offset; the offset is put back when the reader is gone.
class TPackageReader {
 public:
  explicit TPackageReader(int descriptor)
      : FDescriptor(descriptor), FOffset(lseek(descriptor, 0, SEEK_CUR)) {}
  ~TPackageReader() {
    FRoot.reset();
    FInput.reset();
    if (FOffset >= 0) lseek(FDescriptor, FOffset, SEEK_SET);
  }
  TPackageReader(const TPackageReader&) = delete;
  TPackageReader& operator=(const TPackageReader&) = delete;

  // The root storage; nothing (with the reader's reason in `detail`) when the file is not a
  // compound file.
  GsfInfile* Open(std::string& detail) {
    detail = RootEntryFault(FDescriptor);
    if (!detail.empty()) return nullptr;
    const int copy = fcntl(FDescriptor, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
      detail = std::strerror(errno);
      return nullptr;
    }
    // The reader takes the stream's position for the file's start.
    FILE* file = lseek(copy, 0, SEEK_SET) == 0 ? fdopen(copy, "rb") : nullptr;
    if (file == nullptr) {
      detail = std::strerror(errno);
      close(copy);
      return nullptr;
    }
    // The input takes the FILE over and closes it.
    FInput.reset(gsf_input_stdio_new_FILE("package", file, FALSE));
    if (!FInput) {
      detail = "cannot read the file";
      return nullptr;
    }
    GError* error = nullptr;
    FRoot.reset(gsf_infile_msole_new(FInput.get(), &error));
    if (!FRoot) {
      detail = error != nullptr ? error->message : "not a compound file";
      g_clear_error(&error);
      return nullptr;
    }
    return FRoot.get();
  }

 private:
  int FDescriptor;
  off_t FOffset;
  TGOwned<GsfInput> FInput;
  TGOwned<GsfInfile> FRoot;
};

// The signed part of an Authenticode signature.
struct TSignedContent {
  TOwned<PKCS7, PKCS7_free> Signature;
  // SpcIndirectDataContent without its own tag and length: what the signature covers.
  const unsigned char* Content = nullptr;
  long ContentSize = 0;
  // Its messageDigest: the package digest's algorithm and value.
  TOwned<X509_SIG, X509_SIG_free> DigestInfo;
};

// Parses PKCS#7 SignedData whose content is SpcIndirectDataContent; nothing when the bytes are
// anything else.
std::optional<TSignedContent> ReadSignedContent(const std::string& der) {
  TSignedContent signed_;
  const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.data());
  signed_.Signature.reset(d2i_PKCS7(nullptr, &cursor, static_cast<long>(der.size())));
  PKCS7* p7 = signed_.Signature.get();
  if (p7 == nullptr || !PKCS7_type_is_signed(p7) || p7->d.sign == nullptr ||
      p7->d.sign->contents == nullptr || p7->d.sign->contents->type == nullptr) {
    return std::nullopt;
  }
  const PKCS7* contents = p7->d.sign->contents;
  char oid[64] = {};
  if (OBJ_obj2txt(oid, sizeof oid, contents->type, 1) <= 0 || oid != SpcIndirectDataOid ||
      contents->d.other == nullptr || contents->d.other->type != V_ASN1_SEQUENCE ||
      contents->d.other->value.sequence == nullptr) {
    return std::nullopt;
  }
  const ASN1_STRING* sequence = contents->d.other->value.sequence;
  const unsigned char* start = sequence->data;
  const unsigned char* end = start + sequence->length;
  long length = 0;
  int tag = 0;
  int tagClass = 0;
  const unsigned char* at = start;
  if (ASN1_get_object(&at, &length, &tag, &tagClass, end - start) != V_ASN1_CONSTRUCTED ||
      tag != V_ASN1_SEQUENCE || at + length != end) {
    return std::nullopt;
  }
  signed_.Content = at;
  signed_.ContentSize = length;
  // First the SpcAttributeTypeAndOptionalValue, which says what was signed; then the DigestInfo.
  if (ASN1_get_object(&at, &length, &tag, &tagClass, end - at) != V_ASN1_CONSTRUCTED ||
      tag != V_ASN1_SEQUENCE) {
    return std::nullopt;
  }
  at += length;
  signed_.DigestInfo.reset(d2i_X509_SIG(nullptr, &at, end - at));
  if (!signed_.DigestInfo) return std::nullopt;
  return signed_;
}

// SHA-1 and MD5 are refused: a collision would let one signature cover two packages.
const EVP_MD* AcceptedDigest(const ASN1_OBJECT* oid, std::string& name) {
  const int nid = OBJ_obj2nid(oid);
  name = nid != NID_undef ? OBJ_nid2sn(nid) : "unknown";
  switch (nid) {
    case NID_sha256:
      return EVP_sha256();
    case NID_sha384:
      return EVP_sha384();
    case NID_sha512:
      return EVP_sha512();
    default:
      return nullptr;
  }
}

// The algorithm of the package digest, with its name in `name`; nothing when it, or another
// algorithm the signature lists, is not accepted (`name` then names that one). The whole list
// is checked because OpenSSL 3.0's PKCS7_verify leaks its copy of the content when one of them
// is unknown.
const EVP_MD* PackageDigest(const TSignedContent& signed_, std::string& name) {
  const STACK_OF(X509_ALGOR)* listed = signed_.Signature->d.sign->md_algs;
  for (int i = 0; i < sk_X509_ALGOR_num(listed); ++i) {
    if (AcceptedDigest(sk_X509_ALGOR_value(listed, i)->algorithm, name) == nullptr) return nullptr;
  }
  const X509_ALGOR* algorithm = nullptr;
  X509_SIG_get0(signed_.DigestInfo.get(), &algorithm, nullptr);
  const ASN1_OBJECT* oid = nullptr;
  X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm);
  return AcceptedDigest(oid, name);
}

std::string SubjectLine(X509* certificate) {
  TOwned<BIO, BIO_free> text(BIO_new(BIO_s_mem()));
  if (!text || X509_NAME_print_ex(text.get(), X509_get_subject_name(certificate), 0,
                                  XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0) {
    return {};
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(text.get(), &data);
  return std::string(data, static_cast<std::size_t>(std::max(size, 0L)));
}

std::string Thumbprint(X509* certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (X509_digest(certificate, EVP_sha256(), digest, &size) != 1) return {};
  return Hex(digest, size);
}

// Why the signer is not trusted; empty when it is.
std::string SignerDistrust(TSignedContent& signed_, X509* signer, X509_STORE* store,
                           const TPackageTrust& trust, const std::string& thumbprint) {
  PKCS7* p7 = signed_.Signature.get();
  TOwned<BIO, BIO_free> content(
      BIO_new_mem_buf(signed_.Content, static_cast<int>(signed_.ContentSize)));
  // The chain is checked below against the CA file alone, with limits of our own.
  if (!content || PKCS7_verify(p7, nullptr, store, content.get(), nullptr, PKCS7_NOVERIFY) != 1) {
    return "the signature does not match its content or signer";
  }
  TOwned<X509_STORE_CTX, X509_STORE_CTX_free> chain(X509_STORE_CTX_new());
  if (!chain || X509_STORE_CTX_init(chain.get(), store, signer, p7->d.sign->cert) != 1) {
    return "the chain cannot be checked";
  }
  X509_VERIFY_PARAM_set_depth(X509_STORE_CTX_get0_param(chain.get()), MaxChainDepth);
  if (X509_verify_cert(chain.get()) != 1) {
    return std::string("chain: ") +
           X509_verify_cert_error_string(X509_STORE_CTX_get_error(chain.get()));
  }
  if ((X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) == 0 ||
      (X509_get_extended_key_usage(signer) & XKU_CODE_SIGN) == 0) {
    return "the signer's certificate is not for code signing";
  }
  const bool listed =
      std::any_of(trust.TrustedSigners.begin(), trust.TrustedSigners.end(),
                  [&](const std::string& entry) { return NormalThumbprint(entry) == thumbprint; });
  return listed ? std::string() : "the signer is not in the trusted set";
}

TPackageSignature Check(int descriptor, const TPackageTrust& trust) {
  TOwned<X509_STORE, X509_STORE_free> store(X509_STORE_new());
  const bool anySigner =
      std::any_of(trust.TrustedSigners.begin(), trust.TrustedSigners.end(),
                  [](const std::string& entry) { return !NormalThumbprint(entry).empty(); });
  if (!anySigner || trust.CaFile.empty() || !store ||
      X509_STORE_load_file(store.get(), trust.CaFile.c_str()) != 1) {
    return Refusal(
        TSignatureVerdict::NoTrustPolicy, "no trust policy",
        anySigner ? "no certificate in the CA file \"" + trust.CaFile + "\"" : "no trusted signer");
  }

  struct stat status = {};
  if (fstat(descriptor, &status) != 0) {
    return Refusal(TSignatureVerdict::NotRegularFile, "not a regular file", std::strerror(errno));
  }
  if (!S_ISREG(status.st_mode)) {
    return Refusal(TSignatureVerdict::NotRegularFile, "not a regular file");
  }

  TPackageReader reader(descriptor);
  std::string detail;
  GsfInfile* root = reader.Open(detail);
  if (root == nullptr) return NotPackage(detail);
  if (!HasChild(root, SignatureStream))
    return Refusal(TSignatureVerdict::NoSignature, "no signature");
  if (HasChild(root, SignatureExStream)) {
    return Refusal(TSignatureVerdict::UnsupportedSignature, "unsupported signature",
                   "the signature also covers stream metadata (MsiDigitalSignatureEx)");
  }
  TGOwned<GsfInput> signatureStream(
      gsf_infile_child_by_name(root, std::string(SignatureStream).c_str()));
  if (!signatureStream) return NotPackage("the signature stream cannot be read");
  const gsf_off_t signatureSize = gsf_input_size(signatureStream.get());
  if (signatureSize < 0 || static_cast<std::uint64_t>(signatureSize) > MaxSignatureSize) {
    return Refusal(
        TSignatureVerdict::UnreadableSignature, "signature unreadable",
        "the signature stream is larger than " + std::to_string(MaxSignatureSize) + " bytes");
  }
  std::string der(static_cast<std::size_t>(signatureSize), '\0');
  if (!der.empty() && gsf_input_read(signatureStream.get(), der.size(),
                                     reinterpret_cast<guint8*>(der.data())) == nullptr) {
    return NotPackage("the signature stream cannot be read");
  }
  std::optional<TSignedContent> signed_ = ReadSignedContent(der);
  STACK_OF(X509)* signerList =
      signed_ ? PKCS7_get0_signers(signed_->Signature.get(), nullptr, 0) : nullptr;
  TOwned<STACK_OF(X509), FreeCertificateList> signers(signerList);
  if (!signers || sk_X509_num(signers.get()) != 1) {
    return Refusal(TSignatureVerdict::UnreadableSignature, "signature unreadable",
                   "not an Authenticode signature with one signer");
  }

  X509* signer = sk_X509_value(signers.get(), 0);
  TPackageSignature result;
  result.SignerSubject = SubjectLine(signer);
  result.SignerThumbprint = Thumbprint(signer);
  const EVP_MD* algorithm = PackageDigest(*signed_, result.DigestAlgorithm);
  if (algorithm == nullptr) {
    result.Verdict = TSignatureVerdict::UnsupportedSignature;
    result.Reason = "unsupported signature";
    result.Detail = "digest algorithm " + result.DigestAlgorithm;
    return result;
  }
  const std::string distrust =
      SignerDistrust(*signed_, signer, store.get(), trust, result.SignerThumbprint);
  if (!distrust.empty()) {
    result.Verdict = TSignatureVerdict::SignerNotTrusted;
    result.Reason = "signer not trusted: " + result.SignerSubject + " " + result.SignerThumbprint;
    result.Detail = distrust;
    return result;
  }

  TOwned<EVP_MD_CTX, EVP_MD_CTX_free> digest(EVP_MD_CTX_new());
  unsigned char computed[EVP_MAX_MD_SIZE];
  unsigned int computedSize = 0;
  if (!digest || EVP_DigestInit_ex(digest.get(), algorithm, nullptr) != 1 ||
      !HashStorage(root, digest.get(), 0) ||
      EVP_DigestFinal_ex(digest.get(), computed, &computedSize) != 1) {
    result.Verdict = TSignatureVerdict::NotPackage;
    result.Reason = "not a Windows Installer package";
    result.Detail = "a stream or storage cannot be read";
    return result;
  }
  result.Digest = Hex(computed, computedSize);
  const ASN1_OCTET_STRING* signedDigest = nullptr;
  X509_SIG_get0(signed_->DigestInfo.get(), nullptr, &signedDigest);
  if (ASN1_STRING_length(signedDigest) != static_cast<int>(computedSize) ||
      std::memcmp(ASN1_STRING_get0_data(signedDigest), computed, computedSize) != 0) {
    result.Verdict = TSignatureVerdict::PackageChanged;
    result.Reason = "package changed after signing";
    result.Detail = "signed digest " +
                    Hex(ASN1_STRING_get0_data(signedDigest),
                        static_cast<std::size_t>(std::max(ASN1_STRING_length(signedDigest), 0)));
    return result;
  }
  result.Verdict = TSignatureVerdict::Trusted;
  return result;
}

}  // namespace

TPackageSignature CheckPackageSignature(int descriptor, const TPackageTrust& trust) noexcept {
  TPackageSignature result;
  try {
    result = Check(descriptor, trust);
  } catch (const std::bad_alloc&) {
    result = NotPackage("out of memory");
  }
  // The failures were answered here; none is left for the thread's next OpenSSL call.
  ERR_clear_error();
  return result;
}

}  // namespace zemlo::platform
