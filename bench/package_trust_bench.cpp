// What taking in a package costs the updater service: a private copy of a 50 MB signed package
// and the check of its signature and digest, against the floor of the same work done bare in the
// same run: one plain copy of the file plus one SHA-256 pass over it. The goal: ours at most 1.3
// times the floor.
//
//   package_trust_bench [<package folder>]
// makes its signing material (scripts/make-signing-material.sh, 50 MB payload) in a temporary
// folder unless a folder of it is given.
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/privatefiles.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int Rounds = 7;
constexpr double Goal = 1.3;
constexpr std::size_t Buffer = 1 << 20;

// The plain copy as cp makes it, then one SHA-256 pass over the copy.
void CopyAndHash(const fs::path& from, const fs::path& to) {
  std::vector<char> buffer(Buffer);
  {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
      out.write(buffer.data(), in.gcount());
    }
  }
  EVP_MD_CTX* digest = EVP_MD_CTX_new();
  EVP_DigestInit_ex(digest, EVP_sha256(), nullptr);
  std::ifstream in(to, std::ios::binary);
  while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
    EVP_DigestUpdate(digest, buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(digest, hash, &size);
  EVP_MD_CTX_free(digest);
  fs::remove(to);
}

bool CopyAndCheck(const fs::path& from, const fs::path& folder,
                  const zemlo::platform::TPackageTrust& trust) {
  const zemlo::platform::TPackageCopy copy(from.string(), folder.string());
  return copy.CheckSignature(trust).IsTrusted();
}

template <typename F>
double MedianMilliseconds(F&& run) {
  std::vector<double> times;
  for (int round = 0; round < Rounds; ++round) {
    const auto start = Clock::now();
    run();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  fs::path material;
  std::string made;
  if (argc > 1) {
    material = argv[1];
  } else {
    made = (fs::temp_directory_path() / "zemlo-trust-bench").string();
    fs::remove_all(made);
    const std::string command = std::string("ZEMLO_PAYLOAD_BYTES=52428800 '") + PROJECT_SOURCE_DIR +
                                "/scripts/make-signing-material.sh' '" + made + "' >/dev/null";
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "the signing material cannot be made\n");
      return 1;
    }
    material = made;
  }
  const fs::path package = material / "signed.msi";
  const fs::path work = material / "work";
  fs::create_directories(work);
  fs::permissions(work, fs::perms::owner_all);
  const zemlo::platform::TTrustPolicy policy =
      zemlo::platform::LoadTrustPolicy((material / "updater.ini").string());

  // Warm the page cache and check that the package is trusted at all.
  CopyAndHash(package, work / "plain.msi");
  if (!CopyAndCheck(package, work, policy.Trust)) {
    std::fprintf(stderr, "the package is not trusted\n");
    return 1;
  }
  const double floor = MedianMilliseconds([&] { CopyAndHash(package, work / "plain.msi"); });
  const double ours = MedianMilliseconds([&] { CopyAndCheck(package, work, policy.Trust); });
  const double ratio = ours / floor;
  std::printf("package: %.1f MB, median of %d rounds\n",
              static_cast<double>(fs::file_size(package)) / 1e6, Rounds);
  std::printf("  plain copy + one SHA-256 pass (floor): %8.1f ms\n", floor);
  std::printf("  private copy + signature check (ours): %8.1f ms\n", ours);
  std::printf("  ratio: %.2f (goal <= %.1f) %s\n", ratio, Goal, ratio <= Goal ? "OK" : "FAIL");
  if (!made.empty()) fs::remove_all(made);
  return ratio <= Goal ? 0 : 2;
}
