/*
 * Runs the command-line form of the unpacker: it sorts the arguments into a switch and one or two
 * paths, fills a ConsoleFlow with callbacks and returns what RunConsoleFlow gives as the exit
 * code. The callbacks open the archive, read a password, make the destination and print. Whether
 * standard input is a console decides both how the password is read and how many attempts there
 * are. Both readers wipe the typed text before they return.
 */
#include "tools/zelunzip/windows/WinConsole.h"

#include "secure/PasswordCode.h"
#include "tools/zelunzip/ConsoleFlow.h"
#include "tools/zelunzip/windows/WinDestination.h"
#include "tools/zelunzip/windows/WinText.h"

#include <windows.h>

#include <cstdio>

using namespace zel;

namespace {

constexpr int kConsoleAttempts = 3;
constexpr std::size_t kMaxLineUnits = 4096;
constexpr wchar_t kDefaultArchiveName[] = L"File.dat";

const char kUsage[] =
    "用法 (usage): ZelUnZip.exe [/overwrite] [压缩包 ARCHIVE] 目标文件夹 DESTINATION\n"
    "  目标文件夹中已有的不同文件保留不动, 除非给出 /overwrite (或 --overwrite)\n"
    "  (files already in the destination are kept unless /overwrite or --overwrite is given).\n"
    "  不带参数启动时显示解压窗口 (without arguments it shows its window).\n"
    "  压缩包默认为本程序旁边的 File.dat (default: File.dat beside this program).\n"
    "  口令从控制台读取且不回显; 标准输入不是控制台时读取其第一行.\n"
    "  (The password is read from the console without echo, or as the first line of standard input.)\n";

void Write(DWORD which, const std::string& text) {
  HANDLE out = GetStdHandle(which);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  DWORD written = 0;
  // GetConsoleMode succeeds only for a console, which is given UTF-16 so that the Chinese text
  // does not depend on the code page. Redirected output gets the bytes of the text unchanged.
  if (GetConsoleMode(out, &mode)) {
    const std::wstring wide = Widen(text);
    WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
  } else {
    WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }
}

void Err(const std::string& text) { Write(STD_ERROR_HANDLE, text); }
void Out(const std::string& text) { Write(STD_OUTPUT_HANDLE, text); }

// The archive password of what was typed; false when nothing was.
bool ReadConsolePassword(HANDLE in, char (&password)[kArchivePasswordBufferBytes], std::size_t* length) {
  DWORD mode = 0;
  GetConsoleMode(in, &mode);
  // Line input makes the read wait for Enter, and processed input leaves Ctrl+C and Backspace to
  // the system. The old mode is put back right after the read, even when the read fails.
  SetConsoleMode(in, (mode & ~DWORD(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);
  Err("请输入口令 (password): ");
  wchar_t line[kMaxLineUnits] = {};
  DWORD got = 0;
  const bool read = ReadConsoleW(in, line, kMaxLineUnits - 1, &got, nullptr) != 0;
  SetConsoleMode(in, mode);
  Err("\n");
  // Enter alone arrives as CR LF, so a count of 2 shrinks to 0 and is reported as no password.
  std::size_t n = read ? got : 0;
  while (n > 0 && (line[n - 1] == L'\n' || line[n - 1] == L'\r')) --n;
  std::uint32_t code = 0;
  const bool ok =
      n > 0 && DerivePasswordCode(std::u16string_view(reinterpret_cast<const char16_t*>(line), n), &code);
  WipeSecret(line, sizeof line);
  if (ok) *length = FormatArchivePassword(code, password);
  return ok;
}

bool ReadPipedPassword(HANDLE in, char (&password)[kArchivePasswordBufferBytes], std::size_t* length) {
  char line[kMaxLineUnits] = {};
  std::size_t n = 0;
  for (;;) {
    char c = 0;
    DWORD got = 0;
    // Reading one byte at a time takes nothing past the line feed. A longer line is still read to
    // its end, but bytes after the first 4096 are dropped.
    if (!ReadFile(in, &c, 1, &got, nullptr) || got == 0 || c == '\n') break;
    if (n < sizeof line) line[n++] = c;
  }
  if (n > 0 && line[n - 1] == '\r') --n;
  std::uint32_t code = 0;
  const bool ok = n > 0 && DerivePasswordCodeUtf8(std::string_view(line, n), &code);
  WipeSecret(line, sizeof line);
  if (ok) *length = FormatArchivePassword(code, password);
  return ok;
}

}  // namespace

std::wstring ProgramFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A count equal to the buffer size means the path was cut off, so the buffer doubles, from 260
    // to 520 and on. A failed call returns 0, which ends the loop with an empty folder.
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

int RunConsole(const std::vector<std::wstring>& given) {
  std::vector<std::wstring> args;
  bool overwrite = false;
  for (const std::wstring& arg : given) {
    if (arg == L"-h" || arg == L"--help" || arg == L"/?") {
      Out(kUsage);
      return kExitOk;
    }
    // Windows' own switches are read without regard to case.
    if (arg == L"--overwrite" || CompareStringOrdinal(arg.c_str(), -1, L"/overwrite", -1, TRUE) == CSTR_EQUAL)
      overwrite = true;
    else
      args.push_back(arg);
  }
  // An empty last argument is refused here because the destination path is built from it.
  if (args.empty() || args.size() > 2 || args.back().empty()) {
    Err(kUsage);
    return kExitUsage;
  }
  const std::wstring archivePath = args.size() == 2 ? args[0] : ProgramFolder() + kDefaultArchiveName;
  const std::wstring destination = args.back();

  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  const bool console = GetConsoleMode(in, &mode) != 0;
  ConsoleFlow flow;
  flow.archiveShown = Narrow(archivePath);
  flow.destinationShown = Narrow(destination);
  // Piped input is read as a single password line, so a second attempt would only take whatever
  // follows it.
  flow.attempts = console ? kConsoleAttempts : 1;
  flow.overwrite = overwrite;
  flow.openArchive = [&archivePath](std::string* error) { return OpenWindowsSource(archivePath, error); };
  // A digest that cannot be computed reads as no password here, as it always has.
  flow.readPassword = [in, console](ArchivePasswordBuffer& password, std::size_t* length) {
    const bool read =
        console ? ReadConsolePassword(in, password, length) : ReadPipedPassword(in, password, length);
    return read ? PasswordEntry::Given : PasswordEntry::NotGiven;
  };
  flow.makeDestination = [&destination] { return MakeWindowsDestination(destination); };
  flow.out = Out;
  flow.err = Err;
  return RunConsoleFlow(flow);
}
