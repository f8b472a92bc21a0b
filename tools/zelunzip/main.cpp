// zelunzip: unpacks the secure package "File.dat" of a disc burned by the burn plug-in on Linux
// (the disc's ZelUnZip.exe is the same tool built for Windows).
//
//   zelunzip [--overwrite] [ARCHIVE] DESTINATION
//
// ARCHIVE defaults to "File.dat" beside this program. The password is read from the terminal
// without echo, or as one line from standard input when that is not a terminal; it is never
// taken from the command line, where other users could read it. The archive password is derived
// from it exactly as the burn plug-in's password dialog derives it (secure/PasswordCode.h).
//
// A file already in the destination with other contents is kept and named, unless --overwrite.
//
// Exit codes: 0 unpacked; 1 wrong password; 2 bad usage; 3 the archive could not be read or the
// destination not written; 4 unsafe or unsupported entries were refused (the rest is unpacked);
// 5 files already there were kept in place of some entries (the rest is unpacked).

#include "secure/PasswordCode.h"
#include "tools/zelunzip/ConsoleFlow.h"
#include "tools/zelunzip/PosixDestination.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

using namespace zel;

namespace {

constexpr int kTerminalAttempts = 3;
constexpr std::size_t kMaxLineBytes = 4096;
constexpr char kDefaultArchiveName[] = "File.dat";

const char kUsage[] =
    "用法 (usage): zelunzip [--overwrite] [压缩包 ARCHIVE] 目标文件夹 DESTINATION\n"
    "  目标文件夹中已有的不同文件保留不动, 除非给出 --overwrite\n"
    "  (files already in the destination are kept unless --overwrite is given).\n"
    "  压缩包默认为本程序旁边的 File.dat (default: File.dat beside this program).\n"
    "  口令从终端读取且不回显; 标准输入不是终端时读取其第一行.\n"
    "  (The password is read from the terminal without echo, or as the first line of standard input.)\n";

// The terminal state to put back when a signal ends the program while echo is off.
struct termios g_savedTerminal;
volatile sig_atomic_t g_echoOff = 0;
constexpr int kRestoreSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

void RestoreTerminalAndReraise(int sig) {
  if (g_echoOff) tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
  signal(sig, SIG_DFL);
  raise(sig);
}

// A line read straight from the descriptor, so no stdio buffer keeps a copy; wiped on release.
class SecretLine {
 public:
  SecretLine() = default;
  ~SecretLine() { WipeSecret(bytes_, sizeof bytes_); }
  SecretLine(const SecretLine&) = delete;
  SecretLine& operator=(const SecretLine&) = delete;

  // Reads up to the end of the line or of the input; bytes beyond kMaxLineBytes are dropped.
  // False when nothing at all could be read.
  bool Read(int fd) {
    size_ = 0;
    bool any = false;
    for (;;) {
      char c = 0;
      const ssize_t n = ::read(fd, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      any = true;
      if (c == '\n') break;
      if (size_ < kMaxLineBytes) bytes_[size_++] = c;
    }
    if (size_ > 0 && bytes_[size_ - 1] == '\r') bytes_[--size_] = '\0';
    return any;
  }

  std::string_view View() const { return std::string_view(bytes_, size_); }

 private:
  char bytes_[kMaxLineBytes] = {};
  std::size_t size_ = 0;
};

// Echo goes off before the prompt shows, so nothing typed after the prompt is echoed or dropped.
bool ReadPasswordFromTerminal(SecretLine* line) {
  struct termios quiet;
  const bool canHide = tcgetattr(STDIN_FILENO, &g_savedTerminal) == 0;
  if (canHide) {
    quiet = g_savedTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    for (const int sig : kRestoreSignals) signal(sig, RestoreTerminalAndReraise);
    g_echoOff = 1;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::fputs("请输入口令 (password): ", stderr);
  std::fflush(stderr);
  const bool read = line->Read(STDIN_FILENO);
  if (canHide) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerminal);
    g_echoOff = 0;
    for (const int sig : kRestoreSignals) signal(sig, SIG_DFL);
  }
  return read;
}

// One password from the terminal or standard input, as its archive password.
PasswordEntry ReadPassword(bool terminal, ArchivePasswordBuffer& password, std::size_t* length) {
  SecretLine line;
  const bool read = terminal ? ReadPasswordFromTerminal(&line) : line.Read(STDIN_FILENO);
  if (!read || line.View().empty()) return PasswordEntry::NotGiven;
  std::uint32_t code = 0;
  if (!DerivePasswordCodeUtf8(line.View(), &code)) return PasswordEntry::Underivable;
  *length = FormatArchivePassword(code, password);
  code = 0;
  return PasswordEntry::Given;
}

std::string DefaultArchive() {
  std::vector<char> path(PATH_MAX + 1);
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n <= 0) return kDefaultArchiveName;
  std::string self(path.data(), static_cast<std::size_t>(n));
  const std::size_t slash = self.rfind('/');
  return slash == std::string::npos ? std::string(kDefaultArchiveName)
                                    : self.substr(0, slash + 1) + kDefaultArchiveName;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  bool overwrite = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return kExitOk;
    }
    if (arg == "--overwrite")
      overwrite = true;
    else
      args.push_back(arg);
  }
  const bool terminal = ::isatty(STDIN_FILENO) == 1;
  std::string archivePath;
  std::string destination;
  if (args.size() == 2) {
    archivePath = args[0];
    destination = args[1];
  } else if (args.size() == 1) {
    destination = args[0];
  } else if (args.empty() && terminal) {
    std::fputs("解压到文件夹 (unpack into folder): ", stderr);
    std::fflush(stderr);
    SecretLine line;  // not secret, but read the same way as the password that follows
    if (!line.Read(STDIN_FILENO) || line.View().empty()) {
      std::fputs(kUsage, stderr);
      return kExitUsage;
    }
    destination = std::string(line.View());
  } else {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  if (archivePath.empty()) archivePath = DefaultArchive();
  if (destination.empty()) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }

  ConsoleFlow flow;
  flow.archiveShown = archivePath;
  flow.destinationShown = destination;
  flow.attempts = terminal ? kTerminalAttempts : 1;
  flow.overwrite = overwrite;
  flow.openArchive = [&archivePath](std::string* error) { return OpenPosixSource(archivePath, error); };
  flow.readPassword = [terminal](ArchivePasswordBuffer& password, std::size_t* length) {
    return ReadPassword(terminal, password, length);
  };
  flow.makeDestination = [&destination] { return MakePosixDestination(destination); };
  flow.out = [](const std::string& text) { std::fputs(text.c_str(), stdout); };
  flow.err = [](const std::string& text) { std::fputs(text.c_str(), stderr); };
  return RunConsoleFlow(flow);
}
