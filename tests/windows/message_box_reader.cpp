// Reads a message box the way its user does: waits for the dialog box titled by the first
// argument (at most the milliseconds of the second), writes its text to standard output in
// UTF-8 and presses its OK button until the box is gone. Exit code 0 when a box was read and
// closed, 1 when none came, 3 when it stayed open.
#include <windows.h>

#include <string>

#include "platform/win32/text.h"

namespace {

// The static control that holds a message box's text has the identifier 0xFFFF.
constexpr int MessageTextId = 0xFFFF;
constexpr DWORD PollInterval = 50;

std::wstring BoxText(HWND box) {
  std::wstring text(65536, L'\0');
  const UINT length = GetDlgItemTextW(box, MessageTextId, text.data(), 65536);
  text.resize(length);
  return text;
}

class TDeadline {
 public:
  explicit TDeadline(DWORD limit) : FStart(GetTickCount()), FLimit(limit) {}
  bool Passed() const { return GetTickCount() - FStart > FLimit; }

 private:
  DWORD FStart;
  DWORD FLimit;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  const TDeadline deadline(static_cast<DWORD>(_wtoi(argv[2])));
  HWND box = nullptr;
  // The box is found as soon as its window exists, which can be before its text is set.
  std::wstring text;
  while ((box = FindWindowW(L"#32770", argv[1])) == nullptr || (text = BoxText(box)).empty()) {
    if (deadline.Passed()) return 1;
    Sleep(PollInterval);
  }
  const std::string output = zemlo::platform::win32::Narrow(text);
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), output.data(), static_cast<DWORD>(output.size()),
            &written, nullptr);
  // A click on a box that is not yet the active window can go unheard, so the user clicks
  // again until the box is gone.
  while (IsWindow(box)) {
    if (deadline.Passed()) return 3;
    SendMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    Sleep(PollInterval);
  }
  return 0;
}
