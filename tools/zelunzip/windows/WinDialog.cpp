/*
 * Shows the unpacking window and keeps it responsive by doing the work on a second thread. The
 * default button checks the fields, turns the typed text into the archive password and starts the
 * worker. Progress and the final result come back as posted messages, while a question about an
 * existing file is sent, so the worker blocks until it is answered. The window's state lives on
 * the stack of RunDialog and belongs to the window's thread, apart from the atomic cancel flag.
 * The worker must be joined before another run starts and before the window goes.
 */
#include "tools/zelunzip/windows/WinDialog.h"

#include "secure/PasswordCode.h"
#include "tools/zelunzip/Unpack.h"
#include "tools/zelunzip/windows/WinConsole.h"
#include "tools/zelunzip/windows/WinDestination.h"
#include "tools/zelunzip/windows/WinText.h"

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

using namespace zel;

namespace {

constexpr UINT kProgressMessage = WM_APP + 1;  // wParam: per mille
constexpr UINT kDoneMessage = WM_APP + 2;      // lParam: a Result the window takes over
constexpr UINT kAskMessage = WM_APP + 3;       // lParam: the UTF-8 name; returns an ExistingChoice
// The choice and this flag share one LRESULT, so the values of ExistingChoice must leave bit 0x100
// clear; the worker masks the flag off before casting back.
constexpr LRESULT kAskForAll = 0x100;          // with the choice: for every file that follows
constexpr int kProgressRange = 1000;
constexpr int kBaseDpi = 96;
constexpr int kFontPoints = 9;
constexpr int kFieldUnits = 260;
constexpr wchar_t kDefaultArchiveName[] = L"File.dat";
constexpr wchar_t kDefaultFolderName[] = L"光盘文件";
// Fonts a Windows machine has for Chinese text, in the order they are tried.
constexpr const wchar_t* kFontFaces[] = {L"Microsoft YaHei UI", L"Microsoft YaHei", L"SimSun"};
// 0 means everything was unpacked, 4 that entries were refused, 5 that existing files were kept; a
// stop, a wrong password or any other failure ends as 3.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 3;
constexpr int kExitRefused = 4;
constexpr int kExitKept = 5;

// Layout at 96 dpi, in pixels.
constexpr int kWidth = 520;
constexpr int kHeight = 270;
constexpr int kMargin = 14;
constexpr int kLabelWidth = 70;
constexpr int kRowHeight = 24;
constexpr int kRowStep = 34;
constexpr int kButtonWidth = 90;
constexpr int kBrowseWidth = 76;

const std::wstring kTitle = L"解压光盘文件";
const std::wstring kReady = L"请输入口令，然后点击“解压”。";
const std::wstring kWorking = L"正在解压…";
const std::wstring kWrongPassword = L"口令错误，请重新输入。";
const std::wstring kNoPassword = L"请先输入口令。";
const std::wstring kNoDestination = L"请选择解压到的文件夹。";
const std::wstring kUnpackButton = L"解压";
const std::wstring kOpenFolderButton = L"打开文件夹";
const std::wstring kCloseButton = L"关闭";
const std::wstring kBrowseButton = L"浏览…";
const std::wstring kAskTitle = L"文件已存在";
const std::wstring kReplaceButton = L"替换";
const std::wstring kKeepBothButton = L"保留两者";
const std::wstring kSkipButton = L"跳过";
const std::wstring kApplyToAll = L"对其余文件执行相同操作";
// Layout of the question at 96 dpi, in pixels.
constexpr int kAskWidth = 440;
constexpr int kAskHeight = 150;
constexpr int kAskTextHeight = 56;
constexpr int kAskButtonWidth = 96;
const std::wstring kConfirmStop = L"正在解压，要停止吗？已解压的文件会保留。";

// Filled by the worker alone, then handed over as a raw pointer in kDoneMessage; whoever takes
// that message must delete it. The status starts as Failed, so an archive that cannot be opened
// needs no status set.
struct Result {
  UnpackStatus status = UnpackStatus::Failed;
  UnpackReport report;
  std::string firstMessage;
};

struct Question;

struct Window {
  HWND hwnd = nullptr;
  HFONT font = nullptr;
  int dpi = kBaseDpi;
  std::wstring archive;
  std::thread worker;
  // Set on the window's thread and polled by the worker through callbacks.cancelled.
  std::atomic<bool> cancel{false};
  // True from Start until the worker has been joined; meanwhile the unpack and browse commands are
  // ignored.
  bool running = false;
  // Set once a run ends as Ok, Refused or Kept; from then on the default button opens the
  // destination folder instead of unpacking.
  bool done = false;
  bool closing = false;        // the stop is confirmed; the window closes once the worker ends
  Question* asking = nullptr;  // the open question, which the worker waits for
  // Becomes the quit code when the window is destroyed. It starts as failure, so closing before
  // any run has finished returns 3.
  int exitCode = kExitFailed;
};

// Must be set before the window is created, because WM_CREATE already reads it in WindowProc.
Window* g_window = nullptr;

// MulDiv keeps a 64-bit intermediate and rounds to nearest: 520 at 144 dpi gives 520 * 144 / 96 =
// 780.
int Scale(int value, int dpi) { return MulDiv(value, dpi, kBaseDpi); }

int DpiOf(HWND hwnd) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  // Looked up at run time because older Windows versions lack this function, and a direct import
  // would keep the program from starting there. Without it, or with a null hwnd, the screen's DPI
  // is used.
  static const auto getDpi = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (getDpi != nullptr && hwnd != nullptr) return static_cast<int>(getDpi(hwnd));
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : kBaseDpi;
}

// One call is enough to prove that the face is installed, so returning 0 ends the enumeration at
// the first match.
int CALLBACK FontFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}

std::wstring ChooseFace() {
  HDC screen = GetDC(nullptr);
  // If none of the faces is found this first name stays, and Windows substitutes a font when it is
  // created.
  std::wstring chosen = kFontFaces[0];
  for (const wchar_t* face : kFontFaces) {
    LOGFONTW query{};
    query.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(query.lfFaceName, face, LF_FACESIZE);
    bool found = false;
    EnumFontFamiliesExW(screen, &query, FontFound, reinterpret_cast<LPARAM>(&found), 0);
    if (found) {
      chosen = face;
      break;
    }
  }
  ReleaseDC(nullptr, screen);
  return chosen;
}

HFONT MakeFont(int dpi) {
  static const std::wstring face = ChooseFace();
  // A negative height asks for the character height rather than the cell height: 9 points give -12
  // at 96 dpi and -18 at 144 dpi. The caller owns the returned font.
  return CreateFontW(-MulDiv(kFontPoints, dpi, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                     face.c_str());
}

std::wstring TextOf(HWND control) {
  const int n = GetWindowTextLengthW(control);
  // One extra character for the terminator that GetWindowTextW writes; the resize below drops it
  // again.
  std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
  GetWindowTextW(control, text.data(), n + 1);
  text.resize(static_cast<std::size_t>(n));
  return text;
}

void SetText(HWND hwnd, int id, const std::wstring& text) {
  SetWindowTextW(GetDlgItem(hwnd, id), text.c_str());
}

// The disc's name: the label of the volume the program is on, else the folder's name.
std::wstring DiscName() {
  const std::wstring folder = ProgramFolder();
  wchar_t volume[MAX_PATH] = {};
  wchar_t label[MAX_PATH] = {};
  if (GetVolumePathNameW(folder.c_str(), volume, MAX_PATH) &&
      GetVolumeInformationW(volume, label, MAX_PATH, nullptr, nullptr, nullptr, nullptr, 0) && label[0] != 0)
    return label;
  // Without a label the last folder counts: "E:\Tools\Zip\" gives "Zip". For a bare "D:\" the
  // trimmed "D:" is cut after the colon, nothing is left, and the default name is returned.
  std::wstring name = folder;
  while (!name.empty() && (name.back() == L'\\' || name.back() == L'/')) name.pop_back();
  const std::size_t slash = name.find_last_of(L"\\/:");
  name = slash == std::wstring::npos ? name : name.substr(slash + 1);
  return name.empty() ? kDefaultFolderName : name;
}

// A folder name without the characters Windows does not allow.
std::wstring CleanName(std::wstring name) {
  // Each forbidden character becomes one underscore, and trailing dots and spaces go because
  // Windows would drop them itself: "A:B. " becomes "A_B".
  for (wchar_t& c : name)
    if (c < 0x20 || std::wstring_view(L"<>:\"/\\|?*").find(c) != std::wstring_view::npos) c = L'_';
  while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.pop_back();
  return name.empty() ? kDefaultFolderName : name;
}

// A folder in Documents that does not exist yet: "<disc>", "<disc> (2)", …
std::wstring DefaultDestination() {
  PWSTR documents = nullptr;
  std::wstring base;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &documents)) && documents != nullptr)
    base = documents;
  // The shell's buffer is to be freed whether or not the call succeeded; null is accepted.
  CoTaskMemFree(documents);
  if (base.empty()) base = ProgramFolder();
  if (!base.empty() && base.back() != L'\\') base.push_back(L'\\');
  const std::wstring name = CleanName(DiscName());
  // With "Photos" and "Photos (2)" present, the third turn returns "Photos (3)". The folder is
  // only named here, not created.
  for (int n = 1;; ++n) {
    const std::wstring candidate =
        base + name + (n == 1 ? std::wstring() : L" (" + std::to_wstring(n) + L")");
    // A file of that name counts as taken too, since the attributes are read for either kind.
    if (GetFileAttributesW(candidate.c_str()) == INVALID_FILE_ATTRIBUTES) return candidate;
  }
}

// Positions are computed in 96-dpi units and scaled one by one in place, so the same code serves
// creation and a later DPI change.
void Layout(HWND hwnd, int dpi) {
  const auto place = [&](int id, int x, int y, int w, int h) {
    SetWindowPos(GetDlgItem(hwnd, id), nullptr, Scale(x, dpi), Scale(y, dpi), Scale(w, dpi), Scale(h, dpi),
                 SWP_NOZORDER | SWP_NOACTIVATE);
  };
  // The fields start at 14 + 70 = 84 and are 520 - 84 - 14 = 422 wide. The destination field gives
  // up 76 + 8 of that, ending at 422, and the browse button begins at 430.
  const int fieldX = kMargin + kLabelWidth;
  const int fieldWidth = kWidth - fieldX - kMargin;
  int y = kMargin;
  place(201, kMargin, y + 4, kLabelWidth, kRowHeight);
  place(kIdArchive, fieldX, y, fieldWidth, kRowHeight);
  y += kRowStep;
  place(202, kMargin, y + 4, kLabelWidth, kRowHeight);
  place(kIdPassword, fieldX, y, fieldWidth, kRowHeight);
  y += kRowStep;
  place(203, kMargin, y + 4, kLabelWidth, kRowHeight);
  place(kIdDestination, fieldX, y, fieldWidth - kBrowseWidth - 8, kRowHeight);
  place(kIdBrowse, kWidth - kMargin - kBrowseWidth, y - 1, kBrowseWidth, kRowHeight + 2);
  y += kRowStep + 4;
  place(kIdProgress, kMargin, y, kWidth - 2 * kMargin, 18);
  y += 26;
  place(kIdStatus, kMargin, y, kWidth - 2 * kMargin, 2 * kRowHeight);
  // y is now 202, so the 28-pixel buttons end at 230 within the height of 270. A further row needs
  // a larger kHeight.
  y += 2 * kRowHeight + 8;
  place(IDCANCEL, kWidth - kMargin - kButtonWidth, y, kButtonWidth, 28);
  place(IDOK, kWidth - kMargin - 2 * kButtonWidth - 10, y, kButtonWidth, 28);
}

void ApplyFont(HWND hwnd, HFONT font) {
  for (HWND child = GetWindow(hwnd, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT))
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

void CreateControls(HWND hwnd, Window& w) {
  const HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(hwnd, GWLP_HINSTANCE));
  const auto make = [&](const wchar_t* cls, const std::wstring& text, DWORD style, int id,
                        DWORD exStyle = 0) {
    // The position and the 10 by 10 size are placeholders until Layout runs below.
    CreateWindowExW(exStyle, cls, text.c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, hwnd,
                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
  };
  make(L"STATIC", L"压缩包：", SS_LEFT, 201);
  make(L"EDIT", w.archive, ES_AUTOHSCROLL | ES_READONLY, kIdArchive, WS_EX_CLIENTEDGE);
  make(L"STATIC", L"口令：", SS_LEFT, 202);
  make(L"EDIT", L"", ES_AUTOHSCROLL | ES_PASSWORD | WS_TABSTOP, kIdPassword, WS_EX_CLIENTEDGE);
  make(L"STATIC", L"解压到：", SS_LEFT, 203);
  make(L"EDIT", DefaultDestination(), ES_AUTOHSCROLL | WS_TABSTOP, kIdDestination, WS_EX_CLIENTEDGE);
  make(L"BUTTON", kBrowseButton, BS_PUSHBUTTON | WS_TABSTOP, kIdBrowse);
  make(PROGRESS_CLASSW, L"", 0, kIdProgress);
  make(L"STATIC", kReady, SS_LEFT, kIdStatus);
  make(L"BUTTON", kUnpackButton, BS_DEFPUSHBUTTON | WS_TABSTOP, IDOK);
  make(L"BUTTON", kCloseButton, BS_PUSHBUTTON | WS_TABSTOP, IDCANCEL);
  // Limits the typed text to 260 * 4 = 1040 characters.
  SendDlgItemMessageW(hwnd, kIdPassword, EM_LIMITTEXT, kFieldUnits * 4, 0);
  SendDlgItemMessageW(hwnd, kIdProgress, PBM_SETRANGE32, 0, kProgressRange);
  Layout(hwnd, w.dpi);
  w.font = MakeFont(w.dpi);
  ApplyFont(hwnd, w.font);
  SetFocus(GetDlgItem(hwnd, kIdPassword));
}

// The close button is left out on purpose of this list: it must stay usable, as it is the way to
// stop a run.
void SetBusy(HWND hwnd, bool busy) {
  for (int id : {kIdPassword, kIdDestination, kIdBrowse, IDOK}) EnableWindow(GetDlgItem(hwnd, id), !busy);
}

void Browse(HWND hwnd) {
  BROWSEINFOW info{};
  info.hwndOwner = hwnd;
  info.lpszTitle = L"选择解压到的文件夹";
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
  // Null means the user cancelled, and the destination field keeps its text.
  if (chosen == nullptr) return;
  wchar_t path[MAX_PATH * 4] = {};
  if (SHGetPathFromIDListEx(chosen, path, MAX_PATH * 4, GPFIDL_DEFAULT)) SetText(hwnd, kIdDestination, path);
  CoTaskMemFree(chosen);
}

// The question about one file already there, modal to the main window; closing it skips.
struct Question {
  // Empty while the question is open. Setting it ends the loop in Ask, whether AskProc does so or
  // the main window's WM_CLOSE.
  std::optional<ExistingChoice> answer;
  bool all = false;
};

LRESULT CALLBACK AskProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Null until Ask stores the pointer after creation, and again just before the window is
  // destroyed, so messages at either end must cope without a question.
  auto* question = reinterpret_cast<Question*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (message) {
    case WM_COMMAND: {
      if (HIWORD(wParam) != BN_CLICKED || question == nullptr) break;
      const int id = LOWORD(wParam);
      if (id == kIdAskReplace) question->answer = ExistingChoice::Replace;
      if (id == kIdAskKeepBoth) question->answer = ExistingChoice::KeepBoth;
      // IDCANCEL has no button here; IsDialogMessageW sends it when Escape is pressed.
      if (id == kIdAskSkip || id == IDCANCEL) question->answer = ExistingChoice::Keep;
      if (question->answer)
        question->all = SendDlgItemMessageW(hwnd, kIdAskAll, BM_GETCHECK, 0, 0) == BST_CHECKED;
      return 0;
    }
    case WM_CTLCOLORSTATIC:
      SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    // Only the answer is recorded; Ask destroys the window once its loop has ended.
    case WM_CLOSE:
      if (question != nullptr) question->answer = ExistingChoice::Keep;
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Runs a nested message loop on the window's thread and returns once there is an answer. If the
// class or the window cannot be created, the answer is to keep the existing file, so nothing is
// overwritten unasked.
Question Ask(HWND owner, Window& w, const std::wstring& name) {
  const HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(owner, GWLP_HINSTANCE));
  // A class name can be registered only once per process, so the static runs this for the first
  // question alone and remembers the outcome.
  static const bool registered = [instance] {
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = AskProc;
    cls.hInstance = instance;
    cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    cls.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    cls.lpszClassName = kAskWindowClass;
    return RegisterClassExW(&cls) != 0;
  }();
  Question question;
  if (!registered) {
    question.answer = ExistingChoice::Keep;
    return question;
  }
  const int dpi = w.dpi;
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  // This is the wanted client area; AdjustWindowRectEx grows it by the caption and borders, and
  // the outcome is centred over the owner.
  RECT frame{0, 0, Scale(kAskWidth, dpi), Scale(kAskHeight, dpi)};
  AdjustWindowRectEx(&frame, style, FALSE, WS_EX_DLGMODALFRAME);
  RECT ownerRect{};
  GetWindowRect(owner, &ownerRect);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  HWND hwnd = CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, kAskWindowClass, kAskTitle.c_str(),
                              style, ownerRect.left + (ownerRect.right - ownerRect.left - width) / 2,
                              ownerRect.top + (ownerRect.bottom - ownerRect.top - height) / 2, width, height,
                              owner, nullptr, instance, nullptr);
  if (hwnd == nullptr) {
    question.answer = ExistingChoice::Keep;
    return question;
  }
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&question));
  const auto make = [&](const wchar_t* cls, const std::wstring& text, DWORD controlStyle, int id, int x,
                        int y, int cx, int cy) {
    HWND control = CreateWindowExW(0, cls, text.c_str(), WS_CHILD | WS_VISIBLE | controlStyle, Scale(x, dpi),
                                   Scale(y, dpi), Scale(cx, dpi), Scale(cy, dpi), hwnd,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(w.font), TRUE);
  };
  const int buttonY = kAskHeight - kMargin - 28;
  make(L"STATIC", L"目标文件夹中已有“" + name + L"”，内容与压缩包中的不同。要怎么做？", SS_LEFT, kIdAskText,
       kMargin, kMargin, kAskWidth - 2 * kMargin, kAskTextHeight);
  make(L"BUTTON", kApplyToAll, BS_AUTOCHECKBOX | WS_TABSTOP, kIdAskAll, kMargin, buttonY - 32,
       kAskWidth - 2 * kMargin, kRowHeight);
  make(L"BUTTON", kReplaceButton, BS_PUSHBUTTON | WS_TABSTOP, kIdAskReplace,
       kAskWidth - kMargin - 3 * kAskButtonWidth - 20, buttonY, kAskButtonWidth, 28);
  make(L"BUTTON", kKeepBothButton, BS_PUSHBUTTON | WS_TABSTOP, kIdAskKeepBoth,
       kAskWidth - kMargin - 2 * kAskButtonWidth - 10, buttonY, kAskButtonWidth, 28);
  make(L"BUTTON", kSkipButton, BS_DEFPUSHBUTTON | WS_TABSTOP, kIdAskSkip,
       kAskWidth - kMargin - kAskButtonWidth, buttonY, kAskButtonWidth, 28);
  // Lets WM_CLOSE of the main window answer this question. The pointer refers to this stack frame,
  // so it is cleared as soon as the loop ends.
  w.asking = &question;
  EnableWindow(owner, FALSE);
  ShowWindow(hwnd, SW_SHOWNORMAL);
  SetFocus(GetDlgItem(hwnd, kIdAskSkip));
  MSG msg;
  while (!question.answer) {
    // No window filter, so the main window's messages are also dispatched while the question is
    // open.
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) {
      // A quit request belongs to the outer loop.
      if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));
      question.answer = ExistingChoice::Keep;
      break;
    }
    if (IsDialogMessageW(hwnd, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  w.asking = nullptr;
  // The owner is enabled before the question is destroyed; the other way round, Windows could not
  // activate the disabled owner and might bring another program to the front.
  EnableWindow(owner, TRUE);
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  DestroyWindow(hwnd);
  SetActiveWindow(owner);
  return question;
}

// Runs on the worker thread; the window learns the result through kDoneMessage.
void Work(HWND hwnd, std::wstring archivePath, std::wstring destination, std::string password,
          std::atomic<bool>* cancel) {
  auto result = std::make_unique<Result>();
  UnpackCallbacks callbacks;
  // Only the first line is kept, since the status text has room for one cause.
  callbacks.message = [&](const std::string& line) {
    if (result->firstMessage.empty()) result->firstMessage = line;
  };
  // 1001 can never be a real value, so the first report is always posted. After that a message
  // goes out only when the per mille changes, which keeps the queue short: 1 of 3 bytes gives 333.
  unsigned lastShown = kProgressRange + 1;
  callbacks.progress = [&](std::uint64_t done, std::uint64_t total) {
    const unsigned permille =
        total == 0 ? kProgressRange : static_cast<unsigned>(done * kProgressRange / total);
    if (permille != lastShown) PostMessageW(hwnd, kProgressMessage, permille, 0);
    lastShown = permille;
  };
  callbacks.cancelled = [cancel] { return cancel->load(); };
  // The window asks on its own thread; the answer for all is kept here.
  std::optional<ExistingChoice> forAll;
  callbacks.existing = [&](const std::string& shown) {
    if (forAll) return *forAll;
    // SendMessageW returns only after the window has answered, so passing the address of shown is
    // sound. PostMessageW would neither wait nor bring back a choice.
    const LRESULT answer = SendMessageW(hwnd, kAskMessage, 0, reinterpret_cast<LPARAM>(&shown));
    const auto choice = static_cast<ExistingChoice>(answer & ~kAskForAll);
    if (answer & kAskForAll) forAll = choice;
    return choice;
  };
  std::string error;
  std::unique_ptr<zipread::ByteSource> source = OpenWindowsSource(archivePath, &error);
  std::unique_ptr<zipread::Archive> archive = source ? zipread::Archive::Open(*source, &error) : nullptr;
  if (!archive) {
    result->firstMessage = "无法打开压缩包：" + error;
  } else {
    // The password is checked before the destination object is made, so a wrong one never reaches
    // Unpack.
    result->status = CheckPassword(*archive, password, callbacks);
    if (result->status == UnpackStatus::Ok) {
      std::unique_ptr<Destination> target = MakeWindowsDestination(destination);
      result->report = Unpack(*archive, *target, password, callbacks);
      result->status = result->report.status;
    }
  }
  WipeSecret(password.data(), password.size());
  // The last step of the thread: release gives up ownership here, and result must not be touched
  // afterwards.
  PostMessageW(hwnd, kDoneMessage, 0, reinterpret_cast<LPARAM>(result.release()));
}

void Start(HWND hwnd, Window& w) {
  if (w.done) {
    ShellExecuteW(hwnd, L"open", TextOf(GetDlgItem(hwnd, kIdDestination)).c_str(), nullptr, nullptr,
                  SW_SHOWNORMAL);
    return;
  }
  std::wstring typed = TextOf(GetDlgItem(hwnd, kIdPassword));
  const std::wstring destination = TextOf(GetDlgItem(hwnd, kIdDestination));
  if (typed.empty() || destination.empty()) {
    SetText(hwnd, kIdStatus, typed.empty() ? kNoPassword : kNoDestination);
    SetFocus(GetDlgItem(hwnd, typed.empty() ? kIdPassword : kIdDestination));
    return;
  }
  std::uint32_t code = 0;
  // wchar_t is 16 bits wide on Windows, so the typed text can be viewed as UTF-16 without copying.
  // The archive's password is not this text but the code derived from it, formatted below.
  const bool derived = DerivePasswordCode(
      std::u16string_view(reinterpret_cast<const char16_t*>(typed.data()), typed.size()), &code);
  // Wiped before the outcome is looked at, so the failure path does not leave the typed text
  // behind either.
  WipeSecret(typed.data(), typed.size() * sizeof(wchar_t));
  if (!derived) {
    SetText(hwnd, kIdStatus, L"无法计算口令 (SHA-1)。");
    return;
  }
  char text[kArchivePasswordBufferBytes];
  const std::size_t length = FormatArchivePassword(code, text);
  std::string password(text, length);
  WipeSecret(text, sizeof text);
  SetBusy(hwnd, true);
  SetText(hwnd, kIdStatus, kWorking);
  SendDlgItemMessageW(hwnd, kIdProgress, PBM_SETPOS, 0, 0);
  w.running = true;
  // Reset before the thread exists, or a worker could see the flag of an earlier run.
  w.cancel = false;
  // The worker gets its own copies of the strings, and only the cancel flag by address. Assigning
  // to a std::thread that is still joinable ends the program, so Finish must have joined the
  // previous one.
  w.worker = std::thread(Work, hwnd, w.archive, destination, std::move(password), &w.cancel);
}

void Finish(HWND hwnd, Window& w, std::unique_ptr<Result> result) {
  // The result is posted as the worker's last step, so this wait is short.
  if (w.worker.joinable()) w.worker.join();
  w.running = false;
  SetBusy(hwnd, false);
  const UnpackReport& r = result->report;
  const std::wstring renamed =
      r.renamed == 0 ? std::wstring() : L"；" + std::to_wstring(r.renamed) + L" 个文件另存为新名称";
  switch (result->status) {
    case UnpackStatus::Ok:
      SendDlgItemMessageW(hwnd, kIdProgress, PBM_SETPOS, kProgressRange, 0);
      SetText(hwnd, kIdStatus, L"已解压 " + std::to_wstring(r.files) + L" 个文件" + renamed);
      break;
    case UnpackStatus::Kept:
      SendDlgItemMessageW(hwnd, kIdProgress, PBM_SETPOS, kProgressRange, 0);
      SetText(hwnd, kIdStatus,
              L"已解压 " + std::to_wstring(r.files) + L" 个文件" + renamed + L"；" + std::to_wstring(r.kept) +
                  L" 个现有文件未覆盖");
      break;
    case UnpackStatus::Refused:
      SetText(hwnd, kIdStatus,
              L"已解压 " + std::to_wstring(r.files) + L" 个文件；" + std::to_wstring(r.refused) +
                  L" 个条目被拒绝：" + Widen(result->firstMessage));
      break;
    case UnpackStatus::WrongPassword:
      SetText(hwnd, kIdStatus, kWrongPassword);
      SetText(hwnd, kIdPassword, L"");
      SetFocus(GetDlgItem(hwnd, kIdPassword));
      // Returns before the exit code and done are touched: the fields are enabled again and the
      // user can try another password.
      return;
    case UnpackStatus::Cancelled:
      SetText(hwnd, kIdStatus, L"已停止；已解压 " + std::to_wstring(r.files) + L" 个文件。");
      break;
    case UnpackStatus::Failed:
      SetText(hwnd, kIdStatus, L"解压失败：" + Widen(result->firstMessage));
      break;
  }
  w.exitCode = result->status == UnpackStatus::Ok        ? kExitOk
               : result->status == UnpackStatus::Refused ? kExitRefused
               : result->status == UnpackStatus::Kept    ? kExitKept
                                                         : kExitFailed;
  if (result->status == UnpackStatus::Ok || result->status == UnpackStatus::Refused ||
      result->status == UnpackStatus::Kept) {
    w.done = true;
    SetText(hwnd, kIdPassword, L"");
    SetText(hwnd, IDOK, kOpenFolderButton);
    // SetBusy(false) has just enabled these again. They are locked now because the default button
    // opens whatever path the destination field holds.
    EnableWindow(GetDlgItem(hwnd, kIdPassword), FALSE);
    EnableWindow(GetDlgItem(hwnd, kIdDestination), FALSE);
    EnableWindow(GetDlgItem(hwnd, kIdBrowse), FALSE);
  }
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Window* w = g_window;
  switch (message) {
    case WM_CREATE:
      w->hwnd = hwnd;
      CreateControls(hwnd, *w);
      return 0;
    case WM_COMMAND:
      if (HIWORD(wParam) != BN_CLICKED) break;
      if (LOWORD(wParam) == IDOK && !w->running) Start(hwnd, *w);
      if (LOWORD(wParam) == kIdBrowse && !w->running) Browse(hwnd);
      if (LOWORD(wParam) == IDCANCEL) SendMessageW(hwnd, WM_CLOSE, 0, 0);
      return 0;
    case kProgressMessage:
      SendDlgItemMessageW(hwnd, kIdProgress, PBM_SETPOS, wParam, 0);
      return 0;
    // Arrives from the worker, which stays blocked until this case returns.
    case kAskMessage: {
      // Shown as Windows writes a path below a folder.
      std::wstring name = Widen(*reinterpret_cast<const std::string*>(lParam));
      for (wchar_t& c : name)
        if (c == L'/') c = L'\\';
      const Question q = Ask(hwnd, *w, name);
      return static_cast<LRESULT>(q.answer.value_or(ExistingChoice::Keep)) | (q.all ? kAskForAll : 0);
    }
    case kDoneMessage:
      Finish(hwnd, *w, std::unique_ptr<Result>(reinterpret_cast<Result*>(lParam)));
      return 0;
    // Read-only and disabled edit fields send this message too, so the archive field also gets the
    // window's colour. The brush belongs to the system and must not be deleted.
    case WM_CTLCOLORSTATIC:
      SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    case WM_DPICHANGED: {
      w->dpi = HIWORD(wParam);
      const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      Layout(hwnd, w->dpi);
      // The old font is deleted only after the controls have been given the new one, since they
      // keep using the handle they were sent.
      HFONT old = w->font;
      w->font = MakeFont(w->dpi);
      ApplyFont(hwnd, w->font);
      DeleteObject(old);
      return 0;
    }
    case WM_CLOSE:
      if (w->running) {
        // The message box runs its own loop, so the worker may finish or open a question
        // meanwhile. That is why asking and joinable are looked at only afterwards. On the second,
        // posted WM_CLOSE, closing skips the box.
        if (!w->closing &&
            MessageBoxW(hwnd, kConfirmStop.c_str(), kTitle.c_str(), MB_YESNO | MB_ICONQUESTION) != IDYES)
          return 0;
        w->cancel = true;
        // The worker waits for the open question below on this thread's stack: answer it (skip)
        // and close once that has returned, or joining would wait for ever.
        if (w->asking != nullptr) {
          w->asking->answer = ExistingChoice::Keep;
          w->closing = true;
          PostMessageW(hwnd, WM_CLOSE, 0, 0);
          return 0;
        }
        // The worker ends at its next block and posts its result, which is then dropped.
        if (w->worker.joinable()) w->worker.join();
        w->running = false;
        MSG pending;
        // Must happen before DestroyWindow, which discards the messages still queued for the
        // window and with them the only pointer to the Result.
        while (PeekMessageW(&pending, hwnd, kDoneMessage, kDoneMessage, PM_REMOVE))
          delete reinterpret_cast<Result*>(pending.lParam);
      }
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(w->exitCode);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

int RunDialog(HINSTANCE instance) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  // The shell's folder picker in its new style needs a single-threaded apartment. The outcome is
  // remembered because CoUninitialize may only balance a successful call.
  const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
  Window window;
  g_window = &window;
  // Joined without a separator, so ProgramFolder has to return a path that ends in one.
  window.archive = ProgramFolder() + kDefaultArchiveName;

  WNDCLASSEXW cls{};
  cls.cbSize = sizeof cls;
  cls.lpfnWndProc = WindowProc;
  cls.hInstance = instance;
  cls.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  cls.hIconSm = cls.hIcon;
  cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  cls.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  cls.lpszClassName = kWindowClass;
  RegisterClassExW(&cls);

  // Needed before creation, because WM_CREATE lays out the controls and makes the font with this
  // value.
  window.dpi = DpiOf(nullptr);
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  RECT frame{0, 0, Scale(kWidth, window.dpi), Scale(kHeight, window.dpi)};
  AdjustWindowRectEx(&frame, style, FALSE, WS_EX_CONTROLPARENT);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  const int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  const int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  HWND hwnd = CreateWindowExW(WS_EX_CONTROLPARENT, kWindowClass, kTitle.c_str(), style, x, y, width, height,
                              nullptr, nullptr, instance, nullptr);
  if (hwnd == nullptr) return kExitFailed;
  ShowWindow(hwnd, SW_SHOWNORMAL);
  UpdateWindow(hwnd);
  MSG msg;
  int exitCode = kExitFailed;
  for (;;) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      exitCode = static_cast<int>(msg.wParam);
      break;
    }
    if (got < 0) break;
    // Gives the window Tab, Enter and Escape as in a dialog; what it has handled must not be
    // dispatched again.
    if (IsDialogMessageW(hwnd, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (window.font != nullptr) DeleteObject(window.font);
  if (com) CoUninitialize();
  g_window = nullptr;
  return exitCode;
}
