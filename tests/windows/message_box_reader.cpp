// Reads a message box the way its user does: waits for the dialog box titled by the first
// argument (at most the milliseconds of the second), writes its text to standard output in
// UTF-8 and presses its OK button. Exit code 0 when a box was read, 1 when none came.
#include <windows.h>

#include <string>

#include "platform/win32/text.h"

namespace {

// The static control that holds a message box's text has the identifier 0xFFFF.
constexpr int MessageTextId = 0xFFFF;

std::wstring BoxText(HWND box) {
  std::wstring text(65536, L'\0');
  const UINT length = GetDlgItemTextW(box, MessageTextId, text.data(), 65536);
  text.resize(length);
  return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  const DWORD limit = static_cast<DWORD>(_wtoi(argv[2]));
  const DWORD start = GetTickCount();
  HWND box = nullptr;
  while ((box = FindWindowW(L"#32770", argv[1])) == nullptr) {
    if (GetTickCount() - start > limit) return 1;
    Sleep(50);
  }
  const std::string text = zemlo::platform::win32::Narrow(BoxText(box));
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
            nullptr);
  SendMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
  return 0;
}
