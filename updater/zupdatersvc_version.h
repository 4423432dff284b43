// The updater service's version: in its start-up record, its HTTP server software and server
// name, and the serverinfo.get result.
#pragma once

namespace zemlo {

inline constexpr const char* ZUpdaterSvcVersion = "3.1.0.1";

}  // namespace zemlo
