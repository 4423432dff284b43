// POSIX: every copy of the descriptor refers to the same socket, and an epoll set of each loop
// watches it; whichever loop is free first accepts a waiting connection.
#include "platform/listeningsockets.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/sysutils.h"

namespace zemlo::platform {

std::vector<std::intptr_t> ListeningSocketCopies(std::intptr_t socket, unsigned count) {
  std::vector<std::intptr_t> copies;
  for (unsigned i = 0; i < count; ++i) {
    const int copy = ::fcntl(static_cast<int>(socket), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
      const int error = errno;
      for (const std::intptr_t made : copies) ::close(static_cast<int>(made));
      throw EOSError(error);
    }
    copies.push_back(copy);
  }
  return copies;
}

}  // namespace zemlo::platform
