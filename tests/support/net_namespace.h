// A network namespace of the test process's own, for tests of a program that listens on a fixed
// port: inside it 127.0.0.1 belongs to this process and the programs it starts, so a service
// left running on the machine, or another test run, can neither answer the test nor be called
// by it, and such tests can run at the same time as each other.
#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

namespace zemlo::test_support {

namespace net_namespace_detail {

inline std::string SystemError(const char* call) {
  return std::string(call) + ": " + std::strerror(errno);
}

// Maps the caller's user and group onto themselves inside a new user namespace.
inline bool WriteIdMaps(std::string& error) {
  const auto write = [&error](const char* path, const std::string& text) {
    std::ofstream file(path);
    file << text;
    file.flush();
    if (!file) error = std::string("cannot write ") + path;
    return static_cast<bool>(file);
  };
  return write("/proc/self/setgroups", "deny") &&
         write("/proc/self/uid_map",
               std::to_string(geteuid()) + " " + std::to_string(geteuid()) + " 1\n") &&
         write("/proc/self/gid_map",
               std::to_string(getegid()) + " " + std::to_string(getegid()) + " 1\n");
}

// A new network namespace has a loopback interface that is down.
inline bool BringLoopbackUp(std::string& error) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = SystemError("socket");
    return false;
  }
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (up) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  if (!up) error = SystemError("bringing up lo");
  ::close(fd);
  return up;
}

}  // namespace net_namespace_detail

// Moves the calling process, and every process it starts afterwards, into a new network namespace
// with its loopback interface up (root needs no more; other users get a user namespace of their
// own too, as `unshare -rn` makes). Call it while the process has one thread only. Returns "" on
// success, otherwise why the system does not allow it.
inline std::string EnterOwnNetworkNamespace() {
  using namespace net_namespace_detail;
  std::string error;
  const bool root = geteuid() == 0;
  if (::unshare(root ? CLONE_NEWNET : CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    return SystemError("unshare");
  }
  if (!root && !WriteIdMaps(error)) return error;
  if (!BringLoopbackUp(error)) return error;
  return "";
}

}  // namespace zemlo::test_support
