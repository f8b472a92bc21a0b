/*
 * Answers the host's named calls about the plug-in's single window. kNamedHandlers pairs each name
 * with a function cast to the host's generic type, while the window's parent and handle pass
 * through to the window code. SetParentHwnd has to come first, because it fills the name that
 * GetWindowName hands out and GetWindowInfo matches against. GetWindowInfo also calls back into
 * the host for a service whose UTF-16 answer NarrowAnswer converts for the record.
 */
#include "plugin/Handlers.h"

#include "ui/PluginWindow.h"

#include <QString>
#include <QStringEncoder>

#include <cstring>

namespace zel {

namespace {

constexpr char kConfigFileName[] = "ZelBurnCtrl.ini";
constexpr char kIconName[] = "StdIcon1";
constexpr char kPluginInfoService[] = "Tessel_AppInfo/GetPluginInfo";
// "Tessel-光盘刻录"
constexpr char16_t kPluginInfoArgument[] = u"Tessel-\u5149\u76D8\u523B\u5F55";

// The one entry of the window table. The parent and the window handle are kept by the window
// seam, which can tell whether they still exist.
char g_windowName[sizeof kWindowNameGbk] = "";

CallServiceFunction CallService() {
  const HostFunction* operations = g_TesselPluginLink.operations;
  if (operations == nullptr) return nullptr;
  return reinterpret_cast<CallServiceFunction>(operations[kCallServiceEntry]);
}

// The service's answer in the locale's narrow encoding, cut at a character boundary so that it
// fits a field together with its NUL.
QByteArray NarrowAnswer(const char16_t* answer) {
  qsizetype units = 0;
  while (units < static_cast<qsizetype>(kServiceAnswerChars) && answer[units] != 0) ++units;
  const QString text = QString::fromUtf16(answer, units);
  // Dropping one UTF-16 unit at a time finds the longest prefix that fits; the encoded bytes have
  // to be measured because one character may take several. A cut before a low surrogate would
  // split a pair, so that length is skipped.
  for (qsizetype keep = text.size(); keep > 0; --keep) {
    if (keep < text.size() && text.at(keep).isLowSurrogate()) continue;
    // A fresh encoder for each attempt carries no state over from the longer one.
    QStringEncoder toLocale(QStringEncoder::System);
    const QByteArray bytes = toLocale.encode(text.left(keep));
    if (bytes.size() < static_cast<qsizetype>(kWindowInfoFieldSize)) return bytes;
  }
  return {};
}

std::int32_t SetParentHwnd(std::intptr_t parent) {
  // A window offered under a living parent is never created twice.
  if (BurnWindowParentAlive()) return 0;
  std::memcpy(g_windowName, kWindowNameGbk, sizeof kWindowNameGbk);
  BurnWindowSetParent(parent);
  return 0;
}

std::int32_t GetWindowCount() { return 1; }

std::int32_t GetWindowName(std::int32_t index, char* name) {
  if (name != nullptr && index == 0) std::strcpy(name, g_windowName);
  return 0;
}

std::intptr_t GetWindowHandle(std::int32_t index) { return index == 0 ? BurnWindowHandle() : 0; }

// The result is 0 on every path, so it tells the caller nothing about success; the record is
// written only after the service has returned nonzero.
std::int32_t GetWindowInfo(const char* name, char* record) {
  if (name == nullptr || record == nullptr) return 0;
  if (std::strcmp(name, g_windowName) != 0) return 0;

  const CallServiceFunction callService = CallService();
  if (callService == nullptr) return 0;
  char16_t answer[kServiceAnswerChars] = {};
  if (callService(kPluginInfoService, answer, kPluginInfoArgument) == 0) return 0;

  const QByteArray info = NarrowAnswer(answer);
  // The extra byte is the NUL that QByteArray keeps after its data, so an empty answer still
  // writes a terminator.
  std::memcpy(record + kWindowInfoPluginInfoOffset, info.constData(),
              static_cast<std::size_t>(info.size()) + 1);
  std::strcpy(record + kWindowInfoConfigOffset, kConfigFileName);
  std::memcpy(record + kWindowInfoNameOffset, kWindowNameGbk, sizeof kWindowNameGbk);
  std::strcpy(record + kWindowInfoIconOffset, kIconName);
  return 0;
}

std::int32_t Check() { return 0; }

std::int32_t PreUnInstall() { return 0; }

// Naming F at the call makes the compiler check the handler's signature before the cast erases it.
template <typename F>
HostFunction AsHostFunction(F function) {
  return reinterpret_cast<HostFunction>(function);
}

}  // namespace

const std::array<NamedHandler, kNamedHandlerCount> kNamedHandlers = {{
    {"Tessel_ZelBurnUi/SetParentHwnd", AsHostFunction<SetParentHwndHandler>(&SetParentHwnd)},
    {"Tessel_ZelBurnUi/GetWindowCount", AsHostFunction<GetWindowCountHandler>(&GetWindowCount)},
    {"Tessel_ZelBurnUi/GetWindowName", AsHostFunction<GetWindowNameHandler>(&GetWindowName)},
    {"Tessel_ZelBurnUi/GetWindowHandle", AsHostFunction<GetWindowHandleHandler>(&GetWindowHandle)},
    {"Tessel_ZelBurnUi/GetWindowInfo", AsHostFunction<GetWindowInfoHandler>(&GetWindowInfo)},
    {"Tessel_ZelBurnUi/Check", AsHostFunction<CheckHandler>(&Check)},
    {"Tessel_ZelBurnUi/PreUnInstall", AsHostFunction<PreUnInstallHandler>(&PreUnInstall)},
}};

}  // namespace zel
