// ZelBurnCtlUI.so as a host sees it: loaded with dlopen into this test host, which supplies its
// own recording link object. Cases that create windows or load the library run in a fresh process.

#include "core/PolicyChannel.h"
#include "host/MessageQueueControl.h"
#include "plugin/ChildProcess.h"
#include "plugin/PluginInfo.h"
#include "plugin/RecordingLink.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <iconv.h>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace zel;


namespace {

using zeltest::RunInChild;
namespace rl = recording_link;

// The order is part of the check: LoadedPlugin::Handler looks names up by index here, and Load
// must register them in this same sequence. Moving an entry changes which handler every numeric
// index in the tests reaches.
const std::vector<std::string> kHandlerNames = {
    "Tessel_ZelBurnUi/SetParentHwnd",   "Tessel_ZelBurnUi/GetWindowCount", "Tessel_ZelBurnUi/GetWindowName",
    "Tessel_ZelBurnUi/GetWindowHandle", "Tessel_ZelBurnUi/GetWindowInfo",  "Tessel_ZelBurnUi/Check",
    "Tessel_ZelBurnUi/PreUnInstall",
};
// GBK takes two bytes for each of the four characters, so the array holds 8 bytes and a NUL.
// Comparisons over 9 bytes therefore include the terminator.
constexpr char kWindowNameGbk[] = "\xB9\xE2\xC5\xCC\xBF\xCC\xC2\xBC";  // 光盘刻录
// Larger than the end of the last text checked, which starts at offset 780, so a write that runs
// past the texts shows up as a changed sentinel.
constexpr std::size_t kRecordSize = 1100;
// Not zero, so an untouched byte can be told from a terminator or from zero padding.
constexpr char kSentinel = '\x5A';

std::string StageDir() {
  const char* dir = std::getenv("ZEL_STAGE_DIR");
  return dir != nullptr ? dir : "";
}

std::string PluginPath() { return StageDir() + "/ZelBurnCtlUI.so"; }

// UTF-8 to GBK by the C library's converter: an oracle independent of the plug-in's literals.
std::string Gbk(const std::string& utf8) {
  // iconv_open takes the target encoding first and the source second.
  iconv_t cd = ::iconv_open("GBK", "UTF-8");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string in = utf8;
  // GBK needs at most two bytes for a character, so twice the UTF-8 length is always enough room.
  std::string out(in.size() * 2 + 2, '\0');
  char* src = in.data();
  char* dst = out.data();
  std::size_t srcLeft = in.size();
  std::size_t dstLeft = out.size();
  EXPECT_NE(::iconv(cd, &src, &srcLeft, &dst, &dstLeft), static_cast<std::size_t>(-1));
  ::iconv_close(cd);
  // iconv lowers dstLeft by what it wrote. For four Chinese characters the input is 12 bytes, the
  // buffer 26, and 18 remain, which leaves the 8 bytes of the result.
  out.resize(out.size() - dstLeft);
  return out;
}

// The loaded plug-in in a child process with its application object.
class LoadedPlugin {
 public:
  // ASSERT macros cannot be used in a constructor, so a failed load is recorded with EXPECT and
  // the pointers stay null. Each test must check ok() before it calls anything. The application
  // object is a member and so already exists when the library is loaded here.
  LoadedPlugin() {
    // RTLD_NOW resolves every function at once, so an unresolved symbol fails here with a message
    // and not in the middle of a test. RTLD_LOCAL keeps the plug-in's symbols from serving other
    // libraries.
    library_ = ::dlopen(PluginPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(library_, nullptr) << ::dlerror();
    if (library_ == nullptr) return;
    load = reinterpret_cast<LoadExport>(::dlsym(library_, "Load"));
    unload = reinterpret_cast<UnloadExport>(::dlsym(library_, "Unload"));
    info = reinterpret_cast<PluginInfoExport>(::dlsym(library_, "DaxTerminalPluginInfoEx"));
    interfaces = reinterpret_cast<PluginInterfacesExport>(::dlsym(library_, "DaxTerminalPluginInterfaces"));
  }
  bool ok() const { return library_ != nullptr && load && unload && info && interfaces; }

  template <typename Signature>
  Signature Handler(std::size_t index) const {
    // Looks in the recorder's list, so it returns null until load() has run in this process. The
    // caller must name the signature that belongs to the index, since the cast checks nothing.
    return rl::Handler<Signature>(kHandlerNames[index]);
  }
  // The handler receives the parent as a plain integer, so the test passes the widget's address in
  // that form.
  std::int32_t SetParent(QWidget* parent) const {
    return Handler<SetParentHwndHandler>(0)(reinterpret_cast<std::intptr_t>(parent));
  }
  std::intptr_t Handle(std::int32_t index) const { return Handler<GetWindowHandleHandler>(3)(index); }

  LoadExport load = nullptr;
  UnloadExport unload = nullptr;
  PluginInfoExport info = nullptr;
  PluginInterfacesExport interfaces = nullptr;

 private:
  // QApplication keeps references to argc and argv for its whole life. These members are declared
  // before app_ so that they are built before it and destroyed after it.
  int argc_ = 1;
  char arg0_[5] = "test";
  char* argv_[2] = {arg0_, nullptr};
  QApplication app_{argc_, argv_};
  void* library_ = nullptr;
};

// Reads the symbol table with nm and never loads the library, so it needs no child process.
TEST(PluginLibraryTest, ExportsOnlyTheFourEntryPoints) {
  const std::string command = "nm -D --defined-only '" + PluginPath() + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    // A line of nothing but line ends gives npos, and npos + 1 wraps to 0, which erases the whole
    // text.
    text.erase(text.find_last_not_of("\r\n") + 1);
    const std::string name = text.substr(text.rfind(' ') + 1);
    // In "0000000000001139 T Load" the name is the last 4 of 23 characters, so the type letter is
    // at 23 - 4 - 2 = 17. A line too short to hold a type gets '?', which is not lower case and so
    // stays in the list and fails the comparison.
    const char type = text.size() > name.size() + 1 ? text[text.size() - name.size() - 2] : '?';
    // Lower-case types are local symbols, which nobody can bind to (u, v and w are global).
    if (std::islower(static_cast<unsigned char>(type)) && type != 'u' && type != 'v' && type != 'w') continue;
    // The standard library's process-wide unique objects (GNU unique binding) are shared by the
    // dynamic linker on purpose and are none of ours.
    if (type == 'u' && (name.rfind("_ZSt", 0) == 0 || name.rfind("_ZNSt", 0) == 0)) continue;
    names.insert(name);
  }
  // pclose returns the command's status, so a missing nm or library fails here and is not taken
  // for an export list.
  ASSERT_EQ(::pclose(pipe), 0);
  EXPECT_EQ(names, (std::set<std::string>{"DaxTerminalPluginInfoEx", "DaxTerminalPluginInterfaces", "Load",
                                          "Unload"}));
}

TEST(PluginLibraryTest, InformationRecordAndInterfaceTable) {
  RunInChild([] {
    LoadedPlugin plugin;
    ASSERT_TRUE(plugin.ok());
    const PluginInfo* info = plugin.info();
    ASSERT_NE(info, nullptr);
    // Two calls must give the same address: the record is one lasting object, not a new one for
    // each caller.
    EXPECT_EQ(info, plugin.info());
    EXPECT_EQ(info->size, sizeof(PluginInfo));
    EXPECT_STREQ(info->identifier, "Tessel_ZelBurnUi");
    EXPECT_EQ(info->one, 1u);
    EXPECT_STREQ(info->category, "\xB0\xB2\xC8\xAB\xD3\xA6\xD3\xC3");
    // The line before pins the bytes; this one checks through the C library that those bytes
    // really are the GBK form of the text.
    EXPECT_EQ(std::string(info->category), Gbk("安全应用"));
    EXPECT_STREQ(info->shortName, "ZelBurnUi");
    ASSERT_NE(info->contact, nullptr);
    EXPECT_STREQ(info->year, "2011");
    ASSERT_NE(info->website, nullptr);
    EXPECT_EQ(info->zero1, 0u);
    EXPECT_EQ(info->zero2, 0u);
    const std::uint8_t pluginGuid[16] = {0x7A, 0x8D, 0x43, 0x44, 0x19, 0xAB, 0x57, 0x4A,
                                         0xB9, 0x79, 0xEE, 0xFC, 0x55, 0x2A, 0xD1, 0x2C};
    EXPECT_EQ(std::memcmp(info->guid.bytes, pluginGuid, 16), 0);

    const std::uint8_t* table = plugin.interfaces()->bytes;
    // Only 16 of the 32 bytes are listed. C++ sets the rest to zero, so the comparison also
    // demands that the second half of the table be zero.
    const std::uint8_t expected[32] = {0xF4, 0x74, 0xB9, 0x53, 0x72, 0x3C, 0xBA, 0x4D,
                                       0x8F, 0xC2, 0x6F, 0x92, 0xFE, 0x01, 0x3B, 0x8C};
    EXPECT_EQ(std::memcmp(table, expected, 32), 0);
  });
}

TEST(PluginLibraryTest, LoadRegistersTheSevenHandlersInOrder) {
  RunInChild([] {
    LoadedPlugin plugin;
    ASSERT_TRUE(plugin.ok());
    // Loading the library with dlopen alone must register nothing; only the Load call does.
    EXPECT_TRUE(rl::registrations.empty());
    EXPECT_EQ(plugin.load(0x1234), 0);
    std::vector<std::string> names;
    for (const auto& r : rl::registrations) {
      names.push_back(r.name);
      EXPECT_NE(r.handler, nullptr) << r.name;
    }
    // Vector equality checks the count, the names and the order together.
    EXPECT_EQ(names, kHandlerNames);
    // Load only registers: it releases no handle and asks the host no question.
    EXPECT_TRUE(rl::unregistrations.empty());
    EXPECT_TRUE(rl::serviceCalls.empty());
  });
}

// The recorder hands out the scripted handles, and the plug-in must return each one that is not
// zero. Only zero means that there is nothing to release: from {0, 7, 0, -3, 9, 0, 2} the negative
// handle is released too, giving {7, -3, 9, 2}.
TEST(PluginLibraryTest, UnloadReleasesOnlyNonZeroHandlesInRegistrationOrder) {
  const struct Case {
    const char* name;
    std::vector<std::int32_t> handles;
    std::vector<std::int32_t> released;
  } cases[] = {
      {"all given", {11, 12, 13, 14, 15, 16, 17}, {11, 12, 13, 14, 15, 16, 17}},
      {"some zero", {0, 7, 0, -3, 9, 0, 2}, {7, -3, 9, 2}},
      {"all zero", {0, 0, 0, 0, 0, 0, 0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own child because both the recorder's lists and the plug-in's handles
    // live once per process. Capturing the case by reference works since fork copies the parent's
    // memory.
    RunInChild([&c] {
      LoadedPlugin plugin;
      ASSERT_TRUE(plugin.ok());
      // Must be set before load(), because the recorder picks its answer at the moment of each
      // registration.
      rl::nextHandles = c.handles;
      ASSERT_EQ(plugin.load(0), 0);
      EXPECT_EQ(plugin.unload(), 0);
      EXPECT_EQ(rl::unregistrations, c.released);
      // The handles are zero now: a second Unload releases nothing.
      EXPECT_EQ(plugin.unload(), 0);
      EXPECT_EQ(rl::unregistrations, c.released);
    });
  }
}

TEST(PluginLibraryTest, ResourcesAreRegisteredAtLoadAndReleasedAtUnload) {
  RunInChild([] {
    LoadedPlugin plugin;
    ASSERT_TRUE(plugin.ok());
    const QString picture = QStringLiteral(":/ZelBurnCtlUI/bitmaps/102.png");
    plugin.load(0);
    EXPECT_TRUE(QFile::exists(picture));
    plugin.unload();
    EXPECT_FALSE(QFile::exists(picture));
    // A second Load after Unload must bring the resources back, so releasing them may not be a
    // one-way step.
    plugin.load(0);
    EXPECT_TRUE(QFile::exists(picture));
  });
}

// Follows the state that SetParentHwnd changes. Before it the name is empty and there is no
// window; after it the name is filled and index 0 has a handle. The count is 1 in both states, so
// it does not tell whether a window exists.
TEST(PluginLibraryTest, WindowHandlersBeforeAndAfterSetParentHwnd) {
  RunInChild([] {
    LoadedPlugin plugin;
    ASSERT_TRUE(plugin.ok());
    plugin.load(0);
    const auto count = plugin.Handler<GetWindowCountHandler>(1);
    const auto name = plugin.Handler<GetWindowNameHandler>(2);
    const auto check = plugin.Handler<CheckHandler>(5);
    const auto preUninstall = plugin.Handler<PreUnInstallHandler>(6);

    EXPECT_EQ(count(), 1);
    EXPECT_EQ(check(), 0);
    EXPECT_EQ(preUninstall(), 0);
    // A null buffer is accepted and still answered with 0, here and again once the name is set.
    EXPECT_EQ(name(0, nullptr), 0);
    char buffer[16];
    std::memset(buffer, kSentinel, sizeof buffer);
    EXPECT_EQ(name(0, buffer), 0);
    // The empty name writes its terminator and nothing more, which the sentinel in the second byte
    // shows.
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], kSentinel);
    for (std::int32_t index : {0, 1, -1}) EXPECT_EQ(plugin.Handle(index), 0) << index;

    // Declared after the plug-in object and so destroyed before it: the child window goes with its
    // parent while the application object still exists.
    QWidget frame;
    EXPECT_EQ(plugin.SetParent(&frame), 0);
    const std::intptr_t handle = plugin.Handle(0);
    ASSERT_NE(handle, 0);
    auto* window = reinterpret_cast<QWidget*>(handle);
    EXPECT_EQ(window->parentWidget(), &frame);
    // The plug-in creates the window hidden, at its full size; showing it is left to the host.
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->size(), QSize(794, 509));
    EXPECT_EQ(plugin.Handle(1), 0);
    EXPECT_EQ(plugin.Handle(-1), 0);

    EXPECT_EQ(count(), 1);
    std::memset(buffer, kSentinel, sizeof buffer);
    EXPECT_EQ(name(0, buffer), 0);
    EXPECT_EQ(std::string(buffer, 9), std::string(kWindowNameGbk, 9));
    EXPECT_EQ(std::string(buffer), Gbk("光盘刻录"));
    // Eight bytes and a NUL fill positions 0 to 8. Position 9 must be untouched, so the handler
    // may not pad the caller's buffer.
    EXPECT_EQ(buffer[9], kSentinel);
    std::memset(buffer, kSentinel, sizeof buffer);
    // An index other than 0 still returns 0 but leaves the buffer as it was, so the return value
    // cannot tell a host whether a name was written.
    for (std::int32_t index : {1, -1}) EXPECT_EQ(name(index, buffer), 0);
    EXPECT_EQ(buffer[0], kSentinel);
    EXPECT_EQ(name(0, nullptr), 0);
    plugin.unload();
  });
}

TEST(PluginLibraryTest, SecondSetParentHwndUnderALivingParentChangesNothing) {
  RunInChild([] {
    LoadedPlugin plugin;
    ASSERT_TRUE(plugin.ok());
    plugin.load(0);
    // Held by pointer so that the parent can be destroyed in the middle of the test.
    auto first = std::make_unique<QWidget>();
    QWidget second;
    QWidget third;
    plugin.SetParent(first.get());
    const std::intptr_t handle = plugin.Handle(0);
    ASSERT_NE(handle, 0);
    // The call reports success though nothing happens: the window keeps its handle and parent, and
    // the second widget gets no child.
    EXPECT_EQ(plugin.SetParent(&second), 0);
    EXPECT_EQ(plugin.Handle(0), handle);
    EXPECT_EQ(reinterpret_cast<QWidget*>(handle)->parentWidget(), first.get());
    EXPECT_TRUE(second.children().isEmpty());

    // The window dies with its parent; the stored parent is still the first one (not the second),
    // so the next call creates a new window.
    first.reset();
    // The handle falls back to 0 when the parent deletes the window, so the plug-in must notice
    // that deletion and not keep the old address.
    EXPECT_EQ(plugin.Handle(0), 0);
    EXPECT_EQ(plugin.SetParent(&third), 0);
    const std::intptr_t again = plugin.Handle(0);
    ASSERT_NE(again, 0);
    EXPECT_EQ(reinterpret_cast<QWidget*>(again)->parentWidget(), &third);
    EXPECT_TRUE(second.children().isEmpty());
  });
}

TEST(PluginLibraryTest, SetParentHwndWithoutALiveParentCreatesNoWindow) {
  RunInChild([] {
    LoadedPlugin plugin;
    ASSERT_TRUE(plugin.ok());
    plugin.load(0);
    const auto setParent = plugin.Handler<SetParentHwndHandler>(0);
    // None of these is the address of a living widget. The plug-in has to find that out without
    // reading through the value, since reading at 0x1234 would end the child with a signal and
    // fail the test.
    for (std::intptr_t bogus : {std::intptr_t{0}, std::intptr_t{0x1234}, std::intptr_t{-1}}) {
      EXPECT_EQ(setParent(bogus), 0);
      EXPECT_EQ(plugin.Handle(0), 0);
    }
    // The name is set before creation is tried.
    char buffer[16] = {};
    plugin.Handler<GetWindowNameHandler>(2)(0, buffer);
    EXPECT_STREQ(buffer, kWindowNameGbk);
    // Failed attempts must leave no trace that blocks a later call with a real parent.
    QWidget frame;
    plugin.SetParent(&frame);
    EXPECT_NE(plugin.Handle(0), 0);
  });
}

// One row of the GetWindowInfo table: what has happened before the call, what is asked for, what
// the service replies, and whether the record is expected to be written.
struct InfoCase {
  const char* name;
  bool setParentFirst;
  const char* windowName;
  std::int32_t serviceResult;
  bool filled;
};

// The handler compares the asked name with the name stored so far, which is empty until
// SetParentHwnd runs. That is why "" matches in the first row and no longer matches once the
// window exists. The longer name shows that the whole text is compared and not just its start.
TEST(PluginLibraryTest, GetWindowInfoFillsTheRecordOnlyOnAMatchAndAnAnswer) {
  const InfoCase cases[] = {
      {"empty name before the window", false, "", 1, true},
      {"window name before the window", false, kWindowNameGbk, 1, false},
      {"window name", true, kWindowNameGbk, 1, true},
      {"other name", true, "Other", 1, false},
      {"empty name after the window", true, "", 1, false},
      {"longer name", true, "\xB9\xE2\xC5\xCC\xBF\xCC\xC2\xBC!", 1, false},
      {"service fails", true, kWindowNameGbk, 0, false},
  };
  for (const InfoCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunInChild([&c] {
      LoadedPlugin plugin;
      ASSERT_TRUE(plugin.ok());
      plugin.load(0);
      QWidget frame;
      if (c.setParentFirst) plugin.SetParent(&frame);
      rl::serviceResult = c.serviceResult;
      rl::serviceAnswer = u"插件 1.0";
      std::vector<char> record(kRecordSize, kSentinel);
      // The handler returns 0 in every row, so only the record's content tells a host whether it
      // was filled.
      EXPECT_EQ(plugin.Handler<GetWindowInfoHandler>(4)(c.windowName, record.data()), 0);

      // A filled record implies a match. The failing service row is the one match that leaves the
      // record alone, and its result of 0 identifies it.
      const bool matched = c.filled || c.serviceResult == 0;
      // The service is asked once after a match and not at all otherwise, so the name check comes
      // first.
      ASSERT_EQ(rl::serviceCalls.size(), matched ? 1u : 0u);
      if (matched) {
        EXPECT_EQ(rl::serviceCalls[0].service, "Tessel_AppInfo/GetPluginInfo");
        // The argument carries the full window name even in the first row, where the stored name
        // is still empty, so it is not built from the stored name.
        EXPECT_EQ(rl::serviceCalls[0].argument, u"Tessel-光盘刻录");
      }
      std::vector<char> expected(kRecordSize, kSentinel);
      if (c.filled) {
        // Copies the text with its terminator and leaves the following bytes as sentinels, since
        // the handler must not pad its fields.
        auto put = [&expected](std::size_t offset, const std::string& bytes) {
          std::memcpy(expected.data() + offset, bytes.c_str(), bytes.size() + 1);
        };
        put(0, "ZelBurnCtrl.ini");
        put(260, "StdIcon1");
        // The texts start 260 bytes apart. This one is UTF-8, while the name at 780 is GBK, so the
        // record mixes two encodings.
        put(520, "插件 1.0");
        put(780, Gbk("光盘刻录"));
      }
      // Compares all 1100 bytes, which catches a stray write between the fields or after the last
      // one as well as a wrong text.
      EXPECT_EQ(record, expected);
    });
  }
}

TEST(PluginLibraryTest, GetWindowInfoKeepsALongAnswerInsideItsField) {
  RunInChild([] {
    LoadedPlugin plugin;
    ASSERT_TRUE(plugin.ok());
    plugin.load(0);
    QWidget frame;
    plugin.SetParent(&frame);
    // 260 units and no NUL: every character takes three bytes in UTF-8, so 86 of them fit.
    rl::serviceAnswer = std::u16string(260, u'盘');
    std::vector<char> record(kRecordSize, kSentinel);
    plugin.Handler<GetWindowInfoHandler>(4)(kWindowNameGbk, record.data());
    std::string expected;
    for (int i = 0; i < 86; ++i) expected += "盘";
    // 86 characters make 258 bytes, and the terminator brings that to 259 of 260. An 87th would
    // need 261, so the cut falls on a whole character.
    EXPECT_EQ(std::string(record.data() + 520), expected);
    // This is offset 520 + 258 + 1 = 779, the last byte before the next field, which must stay
    // unwritten.
    EXPECT_EQ(record[520 + expected.size() + 1], kSentinel);
    EXPECT_EQ(std::string(record.data() + 780), Gbk("光盘刻录"));
  });
}

TEST(PluginLibraryTest, GetWindowInfoWithNullArgumentsDoesNothing) {
  RunInChild([] {
    LoadedPlugin plugin;
    ASSERT_TRUE(plugin.ok());
    plugin.load(0);
    std::vector<char> record(kRecordSize, kSentinel);
    const auto info = plugin.Handler<GetWindowInfoHandler>(4);
    EXPECT_EQ(info(nullptr, record.data()), 0);
    // No window exists yet, so "" would match the stored name. Only the check for a null record
    // can stop this call before it reaches the service.
    EXPECT_EQ(info("", nullptr), 0);
    EXPECT_EQ(record, std::vector<char>(kRecordSize, kSentinel));
    EXPECT_TRUE(rl::serviceCalls.empty());
  });
}

// Runs `poke` against the modal box once it is up, from inside its own event loop.
void WhenBoxShows(const std::function<void(QMessageBox*)>& poke) {
  auto* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, poke] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      // Schedules the timer's end before poke closes the box, so that one box is handled once. The
      // deletion itself waits for the event loop, which keeps this callback valid while it runs.
      timer->deleteLater();
      poke(box);
    }
  });
  timer->start(10);
}

// Lets the queue thread deliver and the GUI thread answer it.
void DrainQueue() {
  QElapsedTimer timer;
  timer.start();
  while (!mq::WaitIdle(std::chrono::milliseconds(0)) && timer.elapsed() < 10000) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  QApplication::processEvents();
  EXPECT_TRUE(mq::WaitIdle(std::chrono::milliseconds(0)));
}

TEST(PluginLibraryTest, WindowSubscribesToThePolicyAndShowsTheInvalidPolicyBox) {
  RunInChild([] {
    LoadedPlugin plugin;
    ASSERT_TRUE(plugin.ok());
    plugin.load(0);
    EXPECT_TRUE(mq::HookedEvents().empty());
    QWidget frame;
    plugin.SetParent(&frame);
    EXPECT_EQ(mq::HookedEvents(), std::vector<std::u16string>{kPolicyEventName});
    const auto pushes = mq::PushedMessages();
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].name, u"Kolbar_BurnCd_Ctrl_Policy_Request");
    EXPECT_TRUE(pushes[0].nullData);
    EXPECT_EQ(pushes[0].size, 0);

    QString text;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QWidget* owner = nullptr;
    WhenBoxShows([&](QMessageBox* box) {
      text = box->text();
      title = box->windowTitle();
      icon = box->icon();
      owner = box->parentWidget();
      box->button(QMessageBox::Ok)->click();
    });
    const unsigned char twelve[12] = {};
    mq::Deliver(kPolicyEventName, twelve, 12);
    DrainQueue();
    EXPECT_EQ(text, QStringLiteral("收到无效的刻录策略!"));
    EXPECT_EQ(title, QStringLiteral("提示"));
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(reinterpret_cast<std::intptr_t>(owner), plugin.Handle(0));
    mq::Shutdown();
  });
}

TEST(PluginLibraryTest, UnavailableQueueIsNotUsedAndShowsNothing) {
  RunInChild([] {
    mq::SetAvailable(false);
    LoadedPlugin plugin;
    ASSERT_TRUE(plugin.ok());
    plugin.load(0);
    QWidget frame;
    plugin.SetParent(&frame);
    EXPECT_NE(plugin.Handle(0), 0);
    EXPECT_TRUE(mq::HookedEvents().empty());
    EXPECT_TRUE(mq::PushedMessages().empty());
    const unsigned char twelve[12] = {};
    mq::Deliver(kPolicyEventName, twelve, 12);
    DrainQueue();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    mq::Shutdown();
  });
}

}  // namespace
