// The system's 8-bit text: what Windows calls the ANSI code page, and on POSIX the character
// set of the user's locale (UTF-8 on any modern system).
#pragma once

#include <string>
#include <string_view>

namespace zemlo::platform {

// `text` in the system's 8-bit character set, as UTF-8. A byte that starts no character of
// that set (or ends the text in the middle of one) becomes U+FFFD, so nothing is lost silently
// and the result is always valid UTF-8.
std::string AnsiToUtf8(std::string_view text);

}  // namespace zemlo::platform
