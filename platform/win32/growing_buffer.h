// Win32 calls that fill a caller's buffer of wide characters.
#pragma once

#include <windows.h>

#include <string>

namespace zemlo::platform::win32 {

// Calls `call` with a buffer that grows until the answer fits, for the calls that return the
// length they wrote, or the size they need (terminating zero included) when the buffer is too
// short: GetFullPathNameW, GetCurrentDirectoryW, GetTempPathW, GetFinalPathNameByHandleW.
// `call` takes the buffer's size and start. A failed call (0) gives "".
template <typename TCall>
std::wstring GrowingBuffer(TCall call) {
  std::wstring text(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = call(static_cast<DWORD>(text.size()), text.data());
    const bool fits = length < text.size();
    text.resize(length);
    if (fits) return text;
  }
}

}  // namespace zemlo::platform::win32
