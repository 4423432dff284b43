#include "platform/codepage.h"

#include "platform/win32/text.h"

namespace zemlo::platform {

// MultiByteToWideChar already maps bytes that are no character to U+FFFD.
std::string AnsiToUtf8(std::string_view text) { return win32::CodePageToUtf8(text, CP_ACP); }

}  // namespace zemlo::platform
