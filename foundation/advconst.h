// Constants the foundation's modules share: the byte sizes its limits are written in.
#pragma once

#include <cstdint>

namespace zemlo {

inline constexpr std::int32_t KiloByte = 1024;
inline constexpr std::int32_t MegaByte = 1024 * KiloByte;

}  // namespace zemlo
