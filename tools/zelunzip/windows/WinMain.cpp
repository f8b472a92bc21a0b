// ZelUnZip.exe: the unpacking tool of a secure disc, for Windows. Started without arguments (by
// AutoPlay or a double click) it shows its window; with arguments it is the command-line tool.

#include "tools/zelunzip/windows/WinConsole.h"
#include "tools/zelunzip/windows/WinDialog.h"

#include <windows.h>

#include <vector>

int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring> args(argv + 1, argv + argc);
  if (!args.empty()) return RunConsole(args);
  // A console made just for this program (a double click) is not wanted behind the window; one
  // that a command prompt shares stays.
  DWORD processes[2];
  if (GetConsoleProcessList(processes, 2) == 1) {
    ShowWindow(GetConsoleWindow(), SW_HIDE);
    FreeConsole();
  }
  return RunDialog(GetModuleHandleW(nullptr));
}
