// Drives the window of ZelUnZip.exe from another Windows process, as a person would use it, for
// the tests under wine. Arguments are steps, run in order:
//   wait-window MS        until the window exists (exit 10 when it does not come); later steps
//                         act on it
//   wait-ask TEXT MS      until a question about a file already there shows, its text holding
//                         TEXT (exit 12 when it does not come); later steps act on it
//   set ID TEXT           the text of a control
//   click ID              a click on a button
//   check ID              ticks a check box
//   answer-box ID MS      presses button ID (IDYES = 6) of the window's message box, once it shows
//                         (exit 13 when it does not)
//   wait-status TEXT MS   until the status line starts with TEXT (exit 11 when it does not)
//   dump                  one line per control: "ID<TAB>enabled<TAB>text"; the password's length
//   focus                 the id of the control that has the focus
//   close                 closes the window
// Output is UTF-8 on standard output.

#include "tools/zelunzip/windows/WinDialog.h"

#include <windows.h>

#include <string>

namespace {

constexpr DWORD kPollMs = 50;

void Print(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                      nullptr);
  out += '\n';
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
}

std::wstring TextOf(HWND control) {
  wchar_t buffer[4096] = {};
  SendMessageW(control, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buffer));
  return buffer;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  HWND window = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::wstring step = argv[i];
    const auto next = [&]() -> std::wstring { return i + 1 < argc ? argv[++i] : L""; };
    if (step == L"wait-window") {
      const DWORD deadline = GetTickCount() + static_cast<DWORD>(_wtoi(next().c_str()));
      while ((window = FindWindowW(kWindowClass, nullptr)) == nullptr || !IsWindowVisible(window)) {
        if (GetTickCount() > deadline) return 10;
        Sleep(kPollMs);
      }
    } else if (step == L"wait-ask") {
      const std::wstring text = next();
      const DWORD deadline = GetTickCount() + static_cast<DWORD>(_wtoi(next().c_str()));
      for (;;) {
        window = FindWindowW(kAskWindowClass, nullptr);
        if (window != nullptr && IsWindowVisible(window) &&
            TextOf(GetDlgItem(window, kIdAskText)).find(text) != std::wstring::npos)
          break;
        if (GetTickCount() > deadline) return 12;
        Sleep(kPollMs);
      }
    } else if (step == L"answer-box") {
      const int id = _wtoi(next().c_str());
      const DWORD deadline = GetTickCount() + static_cast<DWORD>(_wtoi(next().c_str()));
      HWND box = nullptr;
      while ((box = FindWindowW(L"#32770", L"解压光盘文件")) == nullptr || !IsWindowVisible(box)) {
        if (GetTickCount() > deadline) return 13;
        Sleep(kPollMs);
      }
      PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
    } else if (step == L"check") {
      const int id = _wtoi(next().c_str());
      SendMessageW(GetDlgItem(window, id), BM_SETCHECK, BST_CHECKED, 0);
    } else if (step == L"set") {
      const int id = _wtoi(next().c_str());
      const std::wstring text = next();
      SendMessageW(GetDlgItem(window, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    } else if (step == L"click") {
      const int id = _wtoi(next().c_str());
      PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(window, id)));
    } else if (step == L"wait-status") {
      const std::wstring prefix = next();
      const DWORD deadline = GetTickCount() + static_cast<DWORD>(_wtoi(next().c_str()));
      while (TextOf(GetDlgItem(window, kIdStatus)).rfind(prefix, 0) != 0) {
        if (GetTickCount() > deadline) {
          Print(L"status: " + TextOf(GetDlgItem(window, kIdStatus)));
          return 11;
        }
        Sleep(kPollMs);
      }
    } else if (step == L"dump") {
      Print(L"title\t1\t" + TextOf(window));
      for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
           child = GetWindow(child, GW_HWNDNEXT)) {
        const int id = GetDlgCtrlID(child);
        const std::wstring text =
            id == kIdPassword ? std::to_wstring(SendMessageW(child, WM_GETTEXTLENGTH, 0, 0)) : TextOf(child);
        Print(std::to_wstring(id) + L"\t" + (IsWindowEnabled(child) ? L"1" : L"0") + L"\t" + text);
      }
    } else if (step == L"focus") {
      GUITHREADINFO info{};
      info.cbSize = sizeof info;
      GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info);
      Print(L"focus\t" + std::to_wstring(info.hwndFocus != nullptr ? GetDlgCtrlID(info.hwndFocus) : 0));
    } else if (step == L"close") {
      PostMessageW(window, WM_CLOSE, 0, 0);
    } else {
      Print(L"unknown step " + step);
      return 2;
    }
  }
  return 0;
}
