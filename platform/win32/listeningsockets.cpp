// Windows: a socket is bound to the one completion port that serves it, so no other loop can
// watch it.
#include "platform/listeningsockets.h"

namespace zemlo::platform {

std::vector<std::intptr_t> ListeningSocketCopies(std::intptr_t /*socket*/, unsigned /*count*/) {
  return {};
}

}  // namespace zemlo::platform
