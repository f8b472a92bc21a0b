// zelburn-host: the development host. It loads ZelBurnCtlUI.so from its own folder, offers it the
// host link, the message queue and the audit service, embeds the plug-in's window in its frame and
// unloads the plug-in when the frame closes. See README.md for the options.

#include "core/PolicyChannel.h"
#include "host/AuditControl.h"
#include "host/ControlServer.h"
#include "host/HostSession.h"
#include "host/MessageQueueControl.h"
#include "host/PolicyArgs.h"
#include "host/SEProviderControl.h"
#include "host/script/ScriptMode.h"
#include "platform/VirtualRecorderSetup.h"
#include "plugin/PluginInfo.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QSocketNotifier>
#include <QTimer>
#include <QTranslator>

#include <dlfcn.h>
#include <fcntl.h>
#include <iconv.h>
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

namespace zel {

namespace {

constexpr char kPluginFile[] = "ZelBurnCtlUI.so";
constexpr char kDefaultPluginInfo[] = "ZelBurnCtlUI development host";
constexpr std::size_t kWindowInfoRecordSize = 1040;  // room for the four fields the plug-in writes
constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;

// Progress lines go to stdout and are flushed at once, so a reader on a pipe sees them as they
// happen; errors go through Complain to stderr.
void Say(const QString& line) {
  std::fprintf(stdout, "zelburn-host: %s\n", qUtf8Printable(line));
  std::fflush(stdout);
}

void Complain(const QString& line) { std::fprintf(stderr, "zelburn-host: %s\n", qUtf8Printable(line)); }

// The plug-in's narrow strings are GBK.
QString FromGbk(const char* bytes) {
  iconv_t cd = ::iconv_open("UTF-8", "GBK");
  if (cd == reinterpret_cast<iconv_t>(-1)) return QString::fromLatin1(bytes);
  std::string in(bytes);
  // A GBK character of two bytes takes up to three in UTF-8, so four per input byte plus four is
  // ample.
  std::string out(in.size() * 4 + 4, '\0');
  char* src = in.data();
  char* dst = out.data();
  std::size_t srcLeft = in.size();
  std::size_t dstLeft = out.size();
  ::iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  ::iconv_close(cd);
  // The length is the buffer size less what is left: two input bytes give a 12-byte buffer, and
  // one three-byte character leaves 9, so 3 are used. If iconv stops at an invalid sequence, the
  // text before it is kept.
  return QString::fromUtf8(out.data(), static_cast<qsizetype>(out.size() - dstLeft));
}

QString Hex(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex()); }

QString Utf16(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// glibc gives every thread that allocates its own malloc arena of 64 MiB of address space, up to
// eight per core, and every thread a stack as large as the stack limit (8 MiB): together over
// 800 MiB reserved while the host uses about 40. Two arenas and 2 MiB stacks let the host and a
// burn fit in a 512 MiB address-space limit (ulimit -v).
constexpr int kMallocArenas = 2;
constexpr std::size_t kThreadStackBytes = 2 * 1024 * 1024;

// Before any thread exists, so that every one gets these.
void KeepAddressSpaceSmall() {
  ::mallopt(M_ARENA_MAX, kMallocArenas);
  pthread_attr_t attributes;
  // If this or setting the size fails, threads keep the system's default stack size and the host
  // still runs.
  if (::pthread_attr_init(&attributes) != 0) return;
  if (::pthread_attr_setstacksize(&attributes, kThreadStackBytes) == 0)
    ::pthread_setattr_default_np(&attributes);
  ::pthread_attr_destroy(&attributes);
}

// A signal handler receives only the signal number, so the pipe is global: OnSignal writes to end
// 1, the notifier in QuitOnSignals reads from end 0.
int g_signalPipe[2] = {-1, -1};

// Runs in signal context, where Qt calls and allocation are not allowed; write is
// async-signal-safe. The number travels as one byte, such as 2 for SIGINT or 15 for SIGTERM, and
// the real work happens in the event loop.
void OnSignal(int signalNumber) {
  const auto byte = static_cast<unsigned char>(signalNumber);
  [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

// SIGINT and SIGTERM end the event loop, so the plug-in is unloaded in order; a script is
// interrupted instead (quitting would end every nested event loop a command runs, the stop's
// included, before its burn has ended).
void QuitOnSignals(QApplication& app, bool scriptMode) {
  // Without a pipe no handlers are installed, so the signals keep their previous effect.
  if (::pipe2(g_signalPipe, O_CLOEXEC) != 0) return;
  auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [scriptMode] {
    unsigned char byte = 0;
    if (::read(g_signalPipe[0], &byte, 1) != 1) return;
    if (scriptMode) {
      InterruptScript(byte);
    } else {
      QCoreApplication::quit();
    }
  });
  // Installed last, once the pipe and its reader exist, so OnSignal never writes to an unset
  // descriptor.
  struct sigaction action {};
  action.sa_handler = OnSignal;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

// Client side of the control socket: sends one command to a running host and prints its reply.
// Arguments from argv[3] on are joined with single spaces, so "--send sock policy 0,1,0,1" sends
// "policy 0,1,0,1".
int SendMode(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 4) {
    Complain(QStringLiteral("usage: zelburn-host --send SOCKET COMMAND..."));
    return kExitUsage;
  }
  QStringList words;
  for (int i = 3; i < argc; ++i) words << QString::fromLocal8Bit(argv[i]);
  QString error;
  const auto reply =
      SendControlCommand(QString::fromLocal8Bit(argv[2]), words.join(QLatin1Char(' ')), &error);
  if (!reply) {
    Complain(error);
    return kExitFailure;
  }
  std::printf("%s\n", qUtf8Printable(*reply));
  // The reply decides the exit status, so a calling shell can test it: "ok" gives 0, "error: ..."
  // gives 1.
  return reply->startsWith(QLatin1String("ok")) ? 0 : kExitFailure;
}

// The open library and its four entry points. After OpenPlugin succeeds none is null; the function
// pointers are valid only until the library is closed.
struct Plugin {
  void* library = nullptr;
  LoadExport load = nullptr;
  UnloadExport unload = nullptr;
  PluginInfoExport info = nullptr;
  PluginInterfacesExport interfaces = nullptr;
};

bool OpenPlugin(const QString& path, Plugin& plugin, QString* error) {
  // RTLD_NOW reports unresolved functions here instead of at the first call that needs them;
  // RTLD_LOCAL keeps the plug-in's symbols out of lookups by libraries loaded later.
  plugin.library = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
  if (plugin.library == nullptr) {
    *error = QString::fromLocal8Bit(::dlerror());
    return false;
  }
  plugin.load = reinterpret_cast<LoadExport>(::dlsym(plugin.library, "Load"));
  plugin.unload = reinterpret_cast<UnloadExport>(::dlsym(plugin.library, "Unload"));
  plugin.info = reinterpret_cast<PluginInfoExport>(::dlsym(plugin.library, "DaxTerminalPluginInfoEx"));
  plugin.interfaces =
      reinterpret_cast<PluginInterfacesExport>(::dlsym(plugin.library, "DaxTerminalPluginInterfaces"));
  // All four are required: a library that lacks one is closed again, so main never has to deal
  // with a partly usable plug-in.
  if (!plugin.load || !plugin.unload || !plugin.info || !plugin.interfaces) {
    *error =
        QStringLiteral("%1 lacks one of Load, Unload, DaxTerminalPluginInfoEx, DaxTerminalPluginInterfaces")
            .arg(path);
    ::dlclose(plugin.library);
    plugin.library = nullptr;
    return false;
  }
  return true;
}

// The cast is unchecked: Signature has to be the type that belongs to this handler name, and the
// result is null when the name is not registered.
template <typename Signature>
Signature HandlerOf(const char* name) {
  return reinterpret_cast<Signature>(seprovider::FindHandler(name));
}

// Offers the frame to the plug-in the way the product host does; returns the window or null.
QWidget* EmbedWindow(QWidget* frame) {
  const auto setParent = HandlerOf<SetParentHwndHandler>("Tessel_ZelBurnUi/SetParentHwnd");
  const auto getCount = HandlerOf<GetWindowCountHandler>("Tessel_ZelBurnUi/GetWindowCount");
  const auto getName = HandlerOf<GetWindowNameHandler>("Tessel_ZelBurnUi/GetWindowName");
  const auto getHandle = HandlerOf<GetWindowHandleHandler>("Tessel_ZelBurnUi/GetWindowHandle");
  const auto getInfo = HandlerOf<GetWindowInfoHandler>("Tessel_ZelBurnUi/GetWindowInfo");
  // Checked together before the first call, so a plug-in with missing handlers is never given the
  // frame.
  if (!setParent || !getCount || !getName || !getHandle || !getInfo) {
    Complain(QStringLiteral("the plug-in did not register its window handlers"));
    return nullptr;
  }
  // Pointers cross this interface as integers. The parent is given before the handle is requested,
  // so the window can be created inside the frame.
  setParent(reinterpret_cast<std::intptr_t>(frame));
  Say(QStringLiteral("windows offered: %1").arg(getCount()));
  // Zeroed, so it reads as an empty string if the plug-in writes nothing. The GBK bytes are passed
  // to getInfo unchanged as the window's name and converted only for display.
  char name[kWindowInfoFieldSize] = {};
  getName(0, name);
  std::vector<char> record(kWindowInfoRecordSize, '\0');
  getInfo(name, record.data());
  Say(QStringLiteral("window \"%1\": config %2, icon %3, info \"%4\"")
          .arg(FromGbk(name), QString::fromLocal8Bit(record.data() + kWindowInfoConfigOffset),
               QString::fromLocal8Bit(record.data() + kWindowInfoIconOffset),
               QString::fromLocal8Bit(record.data() + kWindowInfoPluginInfoOffset)));
  frame->setWindowTitle(FromGbk(name));
  // The handle is a QWidget address, usable because host and plug-in share one process; 0 becomes
  // null, which main reports.
  return reinterpret_cast<QWidget*>(getHandle(0));
}

}  // namespace

}  // namespace zel

// Start-up runs in a fixed order: options are checked, the queue, services and environment are
// prepared, then the plug-in is loaded and its window embedded. The end undoes this: frame,
// plug-in, queue, library. Option values refused here return 2 before anything is loaded; failures
// after Load still pass through the unload steps.
int main(int argc, char** argv) {
  using namespace zel;
  KeepAddressSpaceSmall();
  // Handled before the QApplication and the option parser exist, since the client has its own
  // argument form and needs no GUI.
  if (argc >= 2 && std::strcmp(argv[1], "--send") == 0) return SendMode(argc, argv);

  QApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("zelburn-host"));
  // Qt's own texts (file dialogs, message-box buttons) in the user's language.
  QTranslator qtTexts;
  if (qtTexts.load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                   QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(&qtTexts);
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Development host of the ZelBurnCtlUI burn plug-in."));
  parser.addHelpOption();
  const QCommandLineOption policyOption(
      QStringLiteral("policy"), QStringLiteral("Answer the plug-in's policy request with this policy."),
      QStringLiteral("burnForbidden,secureBurn,reserved,closeDisc"));
  const QCommandLineOption policyHexOption(
      QStringLiteral("policy-hex"),
      QStringLiteral("Answer the policy request with these raw payload bytes (any length)."),
      QStringLiteral("hex"));
  const QCommandLineOption noQueueOption(
      QStringLiteral("no-queue"), QStringLiteral("Make the message queue unavailable (Init answers 0)."));
  const QCommandLineOption controlOption(QStringLiteral("control"),
                                         QStringLiteral("Listen for control commands on this local socket."),
                                         QStringLiteral("socket"));
  const QCommandLineOption auditOption(QStringLiteral("audit-store"),
                                       QStringLiteral("Append audit records to this file."),
                                       QStringLiteral("file"));
  const QCommandLineOption infoOption(
      QStringLiteral("plugin-info"),
      QStringLiteral("The answer of the Tessel_AppInfo/GetPluginInfo service."), QStringLiteral("text"),
      QString::fromLatin1(kDefaultPluginInfo));
  const QCommandLineOption scriptOption(
      QStringLiteral("script"),
      QStringLiteral("Run this script against the window and exit (\"-\" reads standard input)."),
      QStringLiteral("file"));
  const QCommandLineOption screenshotOption(QStringLiteral("screenshot"),
                                            QStringLiteral("Save a picture of the frame once it is shown."),
                                            QStringLiteral("png"));
  const QCommandLineOption virtualOption(
      QStringLiteral("virtual"),
      QStringLiteral("Add or change a virtual recorder (repeatable), e.g. name=dvd1,type=DVD+R,state=blank."),
      QStringLiteral("description"));
  const QCommandLineOption defaultRecorderOption(
      QStringLiteral("default-recorder"),
      QStringLiteral("Add a virtual blank DVD+R when the machine has no recorder."));
  const QCommandLineOption verifyOption(
      QStringLiteral("verify"),
      QStringLiteral("Verify every burned session: none, quick or full (default: full on virtual media, "
                     "quick on real drives)."),
      QStringLiteral("level"));
  const QCommandLineOption checksumTagsOption(
      QStringLiteral("checksum-tags"),
      QStringLiteral("Record MD5 checksum tags in every session, so xorriso -check_md5 can check the disc "
                     "later (left out by default: they slow the image's generator)."));
  parser.addOptions({policyOption, policyHexOption, noQueueOption, controlOption, auditOption, infoOption,
                     scriptOption, screenshotOption, virtualOption, defaultRecorderOption, verifyOption,
                     checksumTagsOption});
  // Prints help or an error and exits by itself for --help, unknown options and missing values.
  parser.process(app);
  if (parser.isSet(scriptOption)) ReserveStandardOutputForScript();
  if (!parser.positionalArguments().isEmpty()) {
    Complain(QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()));
    return kExitUsage;
  }
  // Writing to a pipe or socket whose reader has gone then fails with an error instead of ending
  // the host in the middle of its work.
  std::signal(SIGPIPE, SIG_IGN);
  QuitOnSignals(app, parser.isSet(scriptOption));

  // No value and an empty payload differ: with neither option no answer is set, while --policy-hex
  // "" answers requests with zero bytes.
  std::optional<QByteArray> initialPolicy;
  QString error;
  if (parser.isSet(policyOption) && parser.isSet(policyHexOption)) {
    Complain(QStringLiteral("use either --policy or --policy-hex"));
    return kExitUsage;
  }
  // Checked only when given; the comparison is exact, so "Full" is refused.
  if (parser.isSet(verifyOption) &&
      std::none_of(std::begin(kVerificationLevels), std::end(kVerificationLevels), [&](const char* level) {
        return parser.value(verifyOption) == QLatin1StringView(level);
      })) {
    Complain(
        QStringLiteral("--verify takes none, quick or full, not \"%1\"").arg(parser.value(verifyOption)));
    return kExitUsage;
  }
  if (parser.isSet(policyOption)) {
    initialPolicy = ParsePolicyList(parser.value(policyOption), &error);
    if (!initialPolicy) {
      Complain(error);
      return kExitUsage;
    }
  } else if (parser.isSet(policyHexOption)) {
    initialPolicy = ParsePolicyHex(parser.value(policyHexOption), &error);
    if (!initialPolicy) {
      Complain(error);
      return kExitUsage;
    }
  }

  const QString appFolder = QCoreApplication::applicationDirPath();
  // Queue, observer, answer and services are set up before the plug-in is loaded, so its first
  // calls already meet them.
  mq::SetAvailable(!parser.isSet(noQueueOption));
  mq::SetPushObserver([](const mq::PushedMessage& pushed) {
    const QByteArray data(reinterpret_cast<const char*>(pushed.data.data()),
                          static_cast<qsizetype>(pushed.data.size()));
    // A null pointer and an empty buffer are told apart: the first prints the size the plug-in
    // passed, the second an empty hex string.
    const QString what = pushed.nullData ? QStringLiteral("no data, size %1").arg(pushed.size)
                                         : QStringLiteral("data %1").arg(Hex(data));
    Say(QStringLiteral("queue push %1, %2").arg(Utf16(pushed.name), what));
  });
  if (initialPolicy) {
    mq::SetAnswer(kPolicyRequestName, kPolicyEventName,
                     std::vector<unsigned char>(initialPolicy->begin(), initialPolicy->end()));
  }
  if (parser.isSet(auditOption))
    auditstore::SetStorePath(QFile::encodeName(parser.value(auditOption)).toStdString());
  const std::u16string pluginInfo = parser.value(infoOption).toStdU16String();
  seprovider::SetService("Tessel_AppInfo/GetPluginInfo",
                    [pluginInfo](const std::u16string&, std::u16string& answer) {
                      answer = pluginInfo;
                      return true;
                    });
  Say(QStringLiteral("message queue %1; audit store %2")
          .arg(mq::Available() ? QStringLiteral("available") : QStringLiteral("unavailable"),
               QFile::decodeName(auditstore::StorePath().c_str())));

  // The plug-in applies these at Load, before its window lists the recorders.
  qputenv(kVirtualRecordersVariable, parser.values(virtualOption).join(u'\n').toUtf8());
  // An explicit "0" replaces any value inherited from the calling shell, so the option alone
  // decides.
  qputenv(kDefaultVirtualRecorderVariable, parser.isSet(defaultRecorderOption) ? "1" : "0");
  qputenv(kVerificationVariable, parser.value(verifyOption).toUtf8());
  qputenv(kChecksumTagsVariable, parser.isSet(checksumTagsOption) ? "1" : "0");

  Plugin plugin;
  const QString pluginPath = appFolder + QLatin1Char('/') + QLatin1String(kPluginFile);
  if (!OpenPlugin(pluginPath, plugin, &error)) {
    Complain(QStringLiteral("cannot load the plug-in: %1").arg(error));
    return kExitFailure;
  }
  Say(QStringLiteral("loaded %1 (%2)").arg(pluginPath, FromGbk(plugin.info()->identifier)));
  plugin.load(0);
  // The plug-in shares this process's environment, so lines it puts in this variable during Load
  // can be read here.
  for (const QString& notice :
       qEnvironmentVariable(kVirtualRecorderNoticesVariable).split(u'\n', Qt::SkipEmptyParts)) {
    Complain(notice);
  }

  auto frame = std::make_unique<QWidget>();
  QWidget* window = EmbedWindow(frame.get());
  int exitCode = 0;
  if (window == nullptr) {
    Complain(QStringLiteral("the plug-in offered no window"));
    exitCode = kExitFailure;
  } else {
    window->move(0, 0);
    window->show();
    frame->setFixedSize(window->size());
    frame->show();
    Say(QStringLiteral("window shown, %1 x %2").arg(window->width()).arg(window->height()));

    // Server and session live to the end of this block, so they outlast the event loop but are
    // gone before the frame and the plug-in.
    std::unique_ptr<ControlServer> control;
    HostSession session(appFolder);
    if (parser.isSet(controlOption)) {
      control = std::make_unique<ControlServer>([&session](const QString& command) -> QString {
        QString why;
        std::optional<QByteArray> payload;
        if (command == QLatin1String("quit")) {
          // Queued rather than called directly, so the "ok" is returned before the event loop
          // ends.
          QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
          return QStringLiteral("ok");
        }
        if (command.startsWith(QLatin1String("policy "))) {
          payload = ParsePolicyList(command.mid(7), &why);
        } else if (command == QLatin1String("policy-hex") ||
                   command.startsWith(QLatin1String("policy-hex "))) {
          // 11 skips "policy-hex " with its space. The bare command has 10 characters, so mid
          // gives an empty text and an empty payload is delivered.
          payload = ParsePolicyHex(command.mid(11), &why);
        } else {
          return QStringLiteral("error: unknown command \"%1\"").arg(command);
        }
        if (!payload) return QStringLiteral("error: ") + why;
        session.DeliverPolicy(*payload);
        Say(QStringLiteral("policy delivered: %1").arg(Hex(*payload)));
        return QStringLiteral("ok");
      });
      // A failure only sets the exit code: the event loop is skipped, and the plug-in is still
      // unloaded below.
      if (!control->Listen(parser.value(controlOption), &error)) {
        Complain(QStringLiteral("cannot listen on %1: %2").arg(parser.value(controlOption), error));
        exitCode = kExitFailure;
      } else {
        Say(QStringLiteral("control socket %1").arg(parser.value(controlOption)));
      }
    }
    if (exitCode == 0) {
      if (parser.isSet(screenshotOption)) {
        const QString picture = parser.value(screenshotOption);
        // Runs when an event loop next turns, not at once; with the frame as context, it is
        // dropped if the frame goes first.
        QTimer::singleShot(0, frame.get(), [&frame, picture] {
          if (frame->grab().save(picture))
            Say(QStringLiteral("screenshot %1").arg(picture));
          else
            Complain(QStringLiteral("cannot save %1").arg(picture));
        });
      }
      exitCode = parser.isSet(scriptOption) ? RunScriptMode(parser.value(scriptOption), session) : app.exec();
    }
  }

  frame.reset();  // the plug-in's window goes with its parent
  // Called after the window is gone, since destroying the widget runs code in the plug-in's
  // library.
  plugin.unload();
  // Ends the delivery thread before dlclose: it calls hooks in the plug-in, and a callback still
  // running after the library is unmapped would crash the host.
  mq::Shutdown();
  ::dlclose(plugin.library);
  Say(QStringLiteral("unloaded, exit %1").arg(exitCode));
  return exitCode;
}
