// Listening sockets that several event loops of one process accept on.
#pragma once

#include <cstdint>
#include <vector>

namespace zemlo::platform {

// `count` copies of a listening socket's descriptor, each for one further event loop to watch
// and accept on; none where a socket can belong to one loop only (Windows, where it belongs to
// one completion port), so that one loop accepts every connection there. Raises EOSError.
std::vector<std::intptr_t> ListeningSocketCopies(std::intptr_t socket, unsigned count);

}  // namespace zemlo::platform
