// The development host's three libraries and its option parsing, used the way the plug-in and the
// host program use them. Cases that touch the queue's process-wide state run in a fresh process.

#include "host/AuditControl.h"
#include "host/ControlServer.h"
#include "host/MessageQueueControl.h"
#include "host/PolicyArgs.h"
#include "host/SEProviderControl.h"
#include "plugin/ChildProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

using namespace zel;

namespace {

using zeltest::RunInChild;

// ---- libZelSEProvider.so

template <typename Signature>
Signature Operation(std::size_t entry) {
  // The table entry carries no type of its own and the cast is unchecked, so the Signature named
  // at the call must belong to that entry. Calling through a wrong one is undefined behaviour.
  return reinterpret_cast<Signature>(g_TesselPluginLink.operations[entry]);
}

// Neither handler is called here; the tests compare their addresses. The different return values
// keep the two bodies distinct, so even a linker that folds identical functions leaves two
// addresses.
std::int32_t DummyHandler() { return 7; }
std::int32_t OtherHandler() { return 8; }

// Walks the whole table, so an entry filled in by accident fails just as a missing one does.
TEST(SEProviderTest, TableOffersExactlyTheThreeOperations) {
  ASSERT_NE(g_TesselPluginLink.operations, nullptr);
  for (std::size_t entry = 0; entry < kHostOperationCount; ++entry) {
    const bool used =
        entry == kRegisterHandlerEntry || entry == kUnregisterHandlerEntry || entry == kCallServiceEntry;
    EXPECT_EQ(g_TesselPluginLink.operations[entry] != nullptr, used) << entry;
  }
}

TEST(SEProviderTest, HandlersAreRegisteredFoundAndReleased) {
  // The count of two registrations below relies on a registry that starts out empty, hence the
  // process of its own.
  RunInChild([] {
    const auto reg = Operation<RegisterHandlerFunction>(kRegisterHandlerEntry);
    const auto unreg = Operation<UnregisterHandlerFunction>(kUnregisterHandlerEntry);
    const std::int32_t a = reg("Test/A", reinterpret_cast<HostFunction>(&DummyHandler));
    const std::int32_t b = reg("Test/B", reinterpret_cast<HostFunction>(&OtherHandler));
    EXPECT_NE(a, 0);
    EXPECT_NE(b, 0);
    EXPECT_NE(a, b);
    // A null name or a null function is answered with handle 0 and must leave nothing behind: the
    // registry holds exactly two entries afterwards.
    EXPECT_EQ(reg(nullptr, reinterpret_cast<HostFunction>(&DummyHandler)), 0);
    EXPECT_EQ(reg("Test/C", nullptr), 0);
    EXPECT_EQ(seprovider::FindHandler("Test/A"), reinterpret_cast<HostFunction>(&DummyHandler));
    const auto regs = seprovider::Registrations();
    ASSERT_EQ(regs.size(), 2u);
    // Registrations come back in the order they were made, so index 0 is a and index 1 is b.
    EXPECT_EQ(regs[0].name, "Test/A");
    EXPECT_EQ(regs[1].handle, b);
    unreg(a);
    unreg(12345);  // unknown handles are ignored
    // Releasing a must take away a alone: Test/B still resolves after both the real and the
    // unknown release.
    EXPECT_EQ(seprovider::FindHandler("Test/A"), nullptr);
    EXPECT_EQ(seprovider::FindHandler("Test/B"), reinterpret_cast<HostFunction>(&OtherHandler));
  });
}

TEST(SEProviderTest, CallServiceAnswersIntoTheBufferOrReturnsZero) {
  RunInChild([] {
    const auto call = Operation<CallServiceFunction>(kCallServiceEntry);
    char16_t buffer[kServiceAnswerChars];
    // The filler makes an untouched buffer visible: a call to a name that has no service returns 0
    // and leaves the first unit as it was.
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_EQ(call("Tessel_AppInfo/GetPluginInfo", buffer, u"Tessel-光盘刻录"), 0);
    EXPECT_EQ(buffer[0], u'#');

    std::u16string seen;
    // The service keeps a reference to seen, so seen has to outlive every call made through this
    // name.
    seprovider::SetService("Tessel_AppInfo/GetPluginInfo",
                           [&seen](const std::u16string& arg, std::u16string& answer) {
                             seen = arg;
                             answer = u"版本 2.0";
                             return true;
                           });
    EXPECT_EQ(call("Tessel_AppInfo/GetPluginInfo", buffer, u"Tessel-光盘刻录"), 1);
    EXPECT_EQ(seen, u"Tessel-光盘刻录");
    EXPECT_EQ(std::u16string(buffer), u"版本 2.0");
    EXPECT_EQ(call("Tessel_AppInfo/GetPluginInfo", nullptr, u"x"), 0);
    EXPECT_EQ(call(nullptr, buffer, u"x"), 0);
    // A null argument is not refused. The service runs and gets an empty string, which the next
    // check can tell from the text seen before.
    EXPECT_EQ(call("Tessel_AppInfo/GetPluginInfo", buffer, nullptr), 1);
    EXPECT_EQ(seen, u"");

    seprovider::SetService("Long", [](const std::u16string&, std::u16string& answer) {
      answer = std::u16string(400, u'x');
      return true;
    });
    // An answer of 400 units is cut to fit and the call still succeeds. Building a string from the
    // buffer stops at the terminator, so the comparison shows both the cut length,
    // kServiceAnswerChars - 1, and that the terminator is there.
    EXPECT_EQ(call("Long", buffer, u""), 1);
    EXPECT_EQ(std::u16string(buffer), std::u16string(kServiceAnswerChars - 1, u'x'));

    seprovider::SetService("Refuses", [](const std::u16string&, std::u16string&) { return false; });
    // A service that returns false looks to the caller like a missing one: the result is 0.
    EXPECT_EQ(call("Refuses", buffer, u""), 0);
    // Setting a null function takes the service away again, so the name that just answered now
    // yields 0.
    seprovider::SetService("Long", nullptr);
    EXPECT_EQ(call("Long", buffer, u""), 0);
  });
}

// ---- libZelZSMQApi.so

struct Received {
  // Each delivery adds one element to all four vectors, so one index describes one delivery. There
  // is no lock: Record fills them on the delivery thread, and the tests read them once WaitIdle
  // has returned.
  std::vector<std::vector<unsigned char>> payloads;
  std::vector<bool> nulls;
  std::vector<std::int32_t> sizes;
  std::vector<std::thread::id> threads;
};

// The context must be the address of a Received that lives as long as deliveries can still arrive.
std::int32_t Record(const void* data, std::int32_t size, void* context) {
  auto* r = static_cast<Received*>(context);
  const auto* bytes = static_cast<const unsigned char*>(data);
  r->nulls.push_back(data == nullptr);
  r->sizes.push_back(size);
  // With null data the range is empty whatever the size says. A delivery of null with size 16
  // leaves an empty payload, while sizes keeps 16 and nulls keeps true.
  r->payloads.emplace_back(bytes, bytes + (data != nullptr && size > 0 ? size : 0));
  r->threads.push_back(std::this_thread::get_id());
  return 0;
}

TEST(MessageQueueTest, DeliversInOrderOnItsOwnThreadToTheHookedEventOnly) {
  RunInChild([] {
    EXPECT_EQ(Init(), 1);
    Received policy;
    Received other;
    EXPECT_NE(MQHookEvent(u"Kolbar_BurnCd_Ctrl_Policy", &Record, &policy), 0);
    EXPECT_NE(MQHookEvent(u"Other", &Record, &other), 0);
    // A hook without an event name or without a callback is refused with 0, and neither shows up
    // in HookedEvents below.
    EXPECT_EQ(MQHookEvent(nullptr, &Record, &policy), 0);
    EXPECT_EQ(MQHookEvent(u"X", nullptr, &policy), 0);
    const unsigned char a[3] = {1, 2, 3};
    // The 19 elements after the 9 are zero, and the payload comparison covers all 20 bytes.
    const unsigned char b[20] = {9};
    mq::Deliver(u"Kolbar_BurnCd_Ctrl_Policy", a, 3);
    mq::Deliver(u"Kolbar_BurnCd_Ctrl_Policy", b, 20);
    mq::Deliver(u"Kolbar_BurnCd_Ctrl_Policy", nullptr, 16);
    // Delivery happens on another thread, so the results may only be read after this wait. The
    // assertion stops the test if the queue is still busy after ten seconds.
    ASSERT_TRUE(mq::WaitIdle(std::chrono::seconds(10)));
    ASSERT_EQ(policy.sizes, (std::vector<std::int32_t>{3, 20, 16}));
    EXPECT_EQ(policy.payloads[0], (std::vector<unsigned char>{1, 2, 3}));
    EXPECT_EQ(policy.payloads[1], std::vector<unsigned char>(b, b + 20));
    // Null data has to reach the callback as null, not as a pointer to an empty buffer, with its
    // size of 16 unchanged.
    EXPECT_EQ(policy.nulls, (std::vector<bool>{false, false, true}));
    for (auto id : policy.threads) EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_TRUE(other.sizes.empty());
    EXPECT_EQ(mq::HookedEvents(), (std::vector<std::u16string>{u"Kolbar_BurnCd_Ctrl_Policy", u"Other"}));
    mq::Shutdown();
    // After Shutdown a delivery reaches nobody, so the count stays at the three from before.
    mq::Deliver(u"Kolbar_BurnCd_Ctrl_Policy", a, 3);
    EXPECT_EQ(policy.sizes.size(), 3u);
  });
}

TEST(MessageQueueTest, PushesAreRecordedAndAnsweredWhenAnAnswerIsSet) {
  RunInChild([] {
    Received policy;
    MQHookEvent(u"Kolbar_BurnCd_Ctrl_Policy", &Record, &policy);
    std::vector<std::u16string> observed;
    // The observer writes into a local vector, which must outlive the pushes made below.
    mq::SetPushObserver([&observed](const mq::PushedMessage& m) { observed.push_back(m.name); });
    MQPushMessage(u"Kolbar_BurnCd_Ctrl_Policy_Request", nullptr, 0);  // no answer set: nothing comes
    mq::SetAnswer(u"Kolbar_BurnCd_Ctrl_Policy_Request", u"Kolbar_BurnCd_Ctrl_Policy",
                  {0, 0, 0, 0, 1, 0, 0, 0});
    MQPushMessage(u"Kolbar_BurnCd_Ctrl_Policy_Request", nullptr, 0);
    const unsigned char data[2] = {0xAB, 0xCD};
    MQPushMessage(u"Something", data, 2);
    MQPushMessage(nullptr, data, 2);
    ASSERT_TRUE(mq::WaitIdle(std::chrono::seconds(10)));
    // Two requests were pushed, but only the second came after SetAnswer, so exactly one answer
    // arrives. An answer is not sent later for a push made before it was set.
    ASSERT_EQ(policy.payloads.size(), 1u);
    EXPECT_EQ(policy.payloads[0], (std::vector<unsigned char>{0, 0, 0, 0, 1, 0, 0, 0}));

    const auto pushes = mq::PushedMessages();
    // Four pushes were made and three are on record: the one with a null name is dropped. That
    // leaves the two requests at index 0 and 1 and Something at index 2.
    ASSERT_EQ(pushes.size(), 3u);
    EXPECT_EQ(pushes[0].name, u"Kolbar_BurnCd_Ctrl_Policy_Request");
    EXPECT_TRUE(pushes[0].nullData);
    EXPECT_EQ(pushes[0].size, 0);
    EXPECT_EQ(pushes[2].name, u"Something");
    EXPECT_FALSE(pushes[2].nullData);
    EXPECT_EQ(pushes[2].data, (std::vector<unsigned char>{0xAB, 0xCD}));
    EXPECT_EQ(observed.size(), 3u);

    // Clearing stops the answer only. The delivery count therefore stays at one after another
    // request.
    mq::ClearAnswer(u"Kolbar_BurnCd_Ctrl_Policy_Request");
    MQPushMessage(u"Kolbar_BurnCd_Ctrl_Policy_Request", nullptr, 0);
    ASSERT_TRUE(mq::WaitIdle(std::chrono::seconds(10)));
    EXPECT_EQ(policy.payloads.size(), 1u);
    mq::Shutdown();
  });
}

TEST(MessageQueueTest, UnavailableQueueRecordsButDeliversNothing) {
  RunInChild([] {
    // Comes before Init, whose result of 0 depends on it.
    mq::SetAvailable(false);
    EXPECT_EQ(Init(), 0);
    Received policy;
    MQHookEvent(u"Kolbar_BurnCd_Ctrl_Policy", &Record, &policy);
    mq::SetAnswer(u"Req", u"Kolbar_BurnCd_Ctrl_Policy", {1});
    MQPushMessage(u"Req", nullptr, 0);
    const unsigned char data[16] = {};
    mq::Deliver(u"Kolbar_BurnCd_Ctrl_Policy", data, 16);
    ASSERT_TRUE(mq::WaitIdle(std::chrono::seconds(10)));
    EXPECT_TRUE(policy.sizes.empty());
    // Hooks and pushes are still noted while the queue is unavailable; only delivery stops, both
    // of the set answer and of the direct Deliver.
    EXPECT_EQ(mq::HookedEvents().size(), 1u);
    EXPECT_EQ(mq::PushedMessages().size(), 1u);
  });
}

// A callback that pushes from the delivery thread must not deadlock the queue.
std::int32_t PushBack(const void*, std::int32_t, void*) {
  MQPushMessage(u"FromCallback", nullptr, 0);
  return 0;
}

TEST(MessageQueueTest, CallbacksMayUseTheQueue) {
  RunInChild([] {
    // The context is just a non-null value. PushBack ignores it, and it must not be dereferenced.
    MQHookEvent(u"E", &PushBack, reinterpret_cast<void*>(1));
    mq::Deliver(u"E", nullptr, 0);
    ASSERT_TRUE(mq::WaitIdle(std::chrono::seconds(10)));
    // The push made inside the callback is on record once the queue is idle, so the delivery
    // thread got through it.
    EXPECT_EQ(mq::PushedMessages().size(), 1u);
    mq::Shutdown();
  });
}

// ---- libZelZSAudit.so

std::vector<std::string> Lines(const std::string& path) {
  // A file that cannot be opened gives an empty list, because the first getline fails at once.
  // Binary mode keeps the bytes as stored, and a last line without a newline still counts as a
  // line.
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Decodes each JSON line with Python's json module and prints its record's UTF-16 code units, so
// the store is checked by an independent reader.
std::vector<std::string> RecordUnitsByPython(const std::string& path, const char* field) {
  // The surrogatepass handler is needed for the lone surrogates in the tests, which Python
  // otherwise refuses to encode. The text "a" followed by a quote prints as "0061 0022", and an
  // empty text prints an empty line, so the output has one line per record. A line that is not
  // valid JSON ends the script with an error.
  const std::string script =
      "import json,sys\n"
      "for line in open(sys.argv[1], encoding='utf-8'):\n"
      "    v = json.loads(line)[sys.argv[2]]\n"
      "    b = v.encode('utf-16-le', 'surrogatepass')\n"
      "    print(' '.join('%04x' % int.from_bytes(b[i:i+2], 'little') for i in range(0, len(b), 2)))\n";
  QProcess python;
  // With -c, Python puts the remaining arguments at sys.argv[1] and onwards: the path first, then
  // the field name.
  python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromStdString(script),
                                           QString::fromStdString(path), QString::fromLatin1(field)});
  EXPECT_TRUE(python.waitForFinished(30000));
  EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  std::vector<std::string> out;
  std::istringstream lines(python.readAllStandardOutput().toStdString());
  for (std::string line; std::getline(lines, line);) out.push_back(line);
  return out;
}

// Must print exactly as the Python script does, four lowercase hex digits per unit with single
// spaces between, since the tests compare the two as strings. An emoji outside the basic plane
// gives two groups, such as "d83d de00".
std::string Units(const std::u16string& text) {
  std::string out;
  char buf[8];
  for (char16_t u : text) {
    std::snprintf(buf, sizeof buf, out.empty() ? "%04x" : " %04x", static_cast<unsigned>(u));
    out += buf;
  }
  return out;
}

// Points the process-wide store path at a temporary directory for each test. The folders Data and
// Audit are not created here, so the first record written has to create them.
class AuditStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    store_ = dir_.path().toStdString() + "/Data/Audit/store.jsonl";
    auditstore::SetStorePath(store_);
  }
  // Runs before dir_ is destroyed, so the path is switched away while the directory still exists.
  void TearDown() override { auditstore::SetStorePath(""); }
  QTemporaryDir dir_;
  std::string store_;
};

TEST_F(AuditStoreTest, EachRecordIsOneJsonLineInCallOrder) {
  EXPECT_EQ(
      BrevaneWriteLogW(133, u"klkz", u"<CDType>X</CDType>", u"发现刻录文件[a.txt] /tmp/a.txt", u"成功", u"a"),
      1);
  EXPECT_EQ(BrevaneWriteLogW(133, u"klkz", u"second", nullptr, u"失败", u"a"), 1);
  const auto lines = Lines(store_);
  ASSERT_EQ(lines.size(), 2u);
  // The time differs on each run, so a line is checked from both ends: its first nine characters,
  // then everything after the time value. The raw string also pins the field order and that
  // Chinese text is stored as it is, not as escapes.
  const std::string tail0 =
      R"(,"type":133,"category":"klkz","record":"<CDType>X</CDType>","message":"发现刻录文件[a.txt] /tmp/a.txt","result":"成功","tag":"a"})";
  EXPECT_EQ(lines[0].substr(0, 9), "{\"time\":\"");
  EXPECT_EQ(lines[0].substr(lines[0].size() - tail0.size()), tail0);
  // A null message is stored as the JSON null, without quotes, and does not become an empty
  // string.
  const std::string tail1 =
      R"(,"type":133,"category":"klkz","record":"second","message":null,"result":"失败","tag":"a"})";
  EXPECT_EQ(lines[1].substr(lines[1].size() - tail1.size()), tail1);
}

TEST_F(AuditStoreTest, TextsComeBackAsTheExactUtf16) {
  // Holds a high surrogate without its partner in the middle and a low one at the very end. They
  // are added by cast because a universal character name in a literal may not denote a surrogate.
  std::u16string lone = u"x";
  lone += static_cast<char16_t>(0xD800);
  lone += u"y";
  lone += static_cast<char16_t>(0xDC01);
  std::vector<std::u16string> texts = {
      u"plain",
      u"quote \" backslash \\ slash /",
      u"line\nfeed\r\ttab\x01\x1f\x7f",
      u"汉字 and 😀 (a pair)",
      lone,
      u"",
  };
  // Printable ASCII goes several units at a time: each other kind of unit, and the first and
  // last printable one, at every place of such a piece and at the end of the text.
  for (const std::u16string unit : {u"\"", u"\\", u"\x1f", u"\x7f", u"~", u" ", u"\u00ff", u"\u8000", u"😀"}) {
    // Runs from before the first letter to after the last, 18 places. With nine units that makes
    // 162 texts, 168 with the six above.
    for (std::size_t at = 0; at <= 17; ++at) {
      std::u16string text(17, u'a');
      text.insert(at, unit);
      texts.push_back(text);
    }
  }
  // The text is passed as a terminated string, so none of the texts may contain a zero unit.
  for (const auto& text : texts)
    ASSERT_EQ(BrevaneWriteLogW(133, u"klkz", text.c_str(), u"m", u"成功", u"a"), 1);
  const auto units = RecordUnitsByPython(store_, "record");
  ASSERT_EQ(units.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(units[i], Units(texts[i])) << i;
  // Some texts contain line feeds; the count only matches if those are escaped and each record
  // stays on one line.
  EXPECT_EQ(Lines(store_).size(), texts.size());
  EXPECT_EQ(auditstore::JsonString(nullptr), "null");
  EXPECT_EQ(auditstore::JsonString(u"a\"b"), "\"a\\\"b\"");
}

TEST_F(AuditStoreTest, ConcurrentWritersNeverInterleaveLines) {
  constexpr int kThreads = 6;
  constexpr int kRecords = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kRecords; ++i) {
        // Each thread has its own letter, A to F, and its records grow from 1 to 40 repeated
        // characters, so the writes differ in length.
        const std::u16string record = u"thread " + std::u16string(1, static_cast<char16_t>(u'A' + t)) + u" " +
                                      std::u16string(static_cast<std::size_t>(i + 1), u'记');
        BrevaneWriteLogW(133, u"klkz", record.c_str(), u"m", u"成功", u"a");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Two lines run together would not parse as JSON, which the exit code check in the helper
  // reports. A lost record shows in the total of 240.
  const auto units = RecordUnitsByPython(store_, "record");
  EXPECT_EQ(units.size(), static_cast<std::size_t>(kThreads * kRecords));
}

TEST_F(AuditStoreTest, UnwritableStoreAnswersZeroAndKeepsWorking) {
  { std::ofstream blocker(dir_.path().toStdString() + "/file"); }
  // The path leads through a regular file, so its folders cannot be created by any user. Relying
  // on permissions instead would not stop a test run as root.
  auditstore::SetStorePath(dir_.path().toStdString() + "/file/below/store.jsonl");
  EXPECT_EQ(BrevaneWriteLogW(133, u"klkz", u"r", u"m", u"成功", u"a"), 0);
  auditstore::SetStorePath(store_);
  // A failed record must not leave the store stuck: with a good path the next call succeeds, and
  // the refused record does not turn up in it.
  EXPECT_EQ(BrevaneWriteLogW(133, u"klkz", u"r", u"m", u"成功", u"a"), 1);
  EXPECT_EQ(Lines(store_).size(), 1u);
}

// Forks a child that runs `body`, then waits for it; returns its wait status.
template <typename Body>
int StatusOfChild(Body body) {
  // The child leaves through _exit, so no destructors or exit handlers run in it. A normal exit
  // could run cleanup that belongs to the parent, such as removing the shared temporary directory.
  const pid_t child = ::fork();
  if (child == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

// A record handed over is in the store when the call returns: a process killed at that moment
// (no exit, no flush) loses none.
TEST_F(AuditStoreTest, RecordsSurviveSigkillRightAfterTheLastCall) {
  constexpr int kRecords = 500;
  const int status = StatusOfChild([] {
    for (int i = 0; i < kRecords; ++i) {
      const std::u16string record = u"record " + QString::number(i).toStdU16String();
      // Exit code 3 marks a refused record, which the status check below tells apart from death by
      // SIGKILL.
      if (BrevaneWriteLogW(133, u"klkz", record.c_str(), u"m", u"成功", u"a") != 1) ::_exit(3);
    }
    ::raise(SIGKILL);
  });
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  const auto units = RecordUnitsByPython(store_, "record");
  ASSERT_EQ(units.size(), static_cast<std::size_t>(kRecords));
  // The count alone would not show which record came last; this checks that it is "record 499",
  // the one written just before the kill.
  EXPECT_EQ(units.back(), Units(u"record " + QString::number(kRecords - 1).toStdU16String()));
}

// Lines longer than a pipe's atomic write, from two processes at once, each come out whole.
TEST_F(AuditStoreTest, TwoProcessesAppendingAtOnceNeverInterleaveWithinALine) {
  constexpr int kRecords = 400;
  constexpr std::size_t kUnits = 6000;    // 18,000 bytes of UTF-8
  // Nine characters up to the opening quote, 29 for the time and one for the closing quote make
  // 39, so the tail compared below begins at the comma.
  constexpr std::size_t kTimeField = 39;  // {"time":"2026-01-31T13:45:07.123+01:00"
  const char16_t marks[] = {u'甲', u'乙'};
  std::vector<pid_t> children;
  for (char16_t mark : marks) {
    // Forked here and not through StatusOfChild, which waits for its child: the two writers would
    // then run one after the other and never compete.
    const pid_t child = ::fork();
    if (child == 0) {
      const std::u16string record(kUnits, mark);
      // The results are not looked at in the child; a record that failed is missing from the line
      // count below.
      for (int i = 0; i < kRecords; ++i) BrevaneWriteLogW(133, u"klkz", record.c_str(), u"m", u"成功", u"a");
      ::_exit(0);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string tails[2];
  for (int i = 0; i < 2; ++i) {
    // The expected rest of a line for each writer, complete to the closing brace, so a single
    // foreign byte anywhere in it makes the comparison fail.
    tails[i] = ",\"type\":133,\"category\":\"klkz\",\"record\":" +
               auditstore::JsonString(std::u16string(kUnits, marks[i]).c_str()) +
               ",\"message\":\"m\",\"result\":\"成功\",\"tag\":\"a\"}";
  }
  int counts[2] = {0, 0};
  const auto lines = Lines(store_);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(2 * kRecords));
  for (const std::string& line : lines) {
    int which = -1;
    for (int i = 0; i < 2; ++i) {
      // The length is compared first, which also guarantees that compare starts inside the line;
      // it throws when its start lies beyond the end.
      if (line.size() == tails[i].size() + kTimeField &&
          line.compare(kTimeField, std::string::npos, tails[i]) == 0)
        which = i;
    }
    // Only the beginning is printed on failure, as a line is more than 18,000 bytes long.
    ASSERT_GE(which, 0) << line.substr(0, 80);
    ++counts[which];
  }
  EXPECT_EQ(counts[0], kRecords);
  EXPECT_EQ(counts[1], kRecords);
}

// A store that takes no bytes: the call fails and says so on standard error, once per record.
TEST_F(AuditStoreTest, FullStoreFailsTheCallWithOneLineOnStandardError) {
  // On Linux this device opens normally and fails each write with ENOSPC, so the failure comes
  // from writing and not from opening.
  auditstore::SetStorePath("/dev/full");
  ::testing::internal::CaptureStderr();
  const std::int32_t first = BrevaneWriteLogW(133, u"klkz", u"r", u"m", u"成功", u"a");
  const std::int32_t second = BrevaneWriteLogW(133, u"klkz", u"r2", u"m", u"成功", u"a");
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
  const std::string line = "libZelZSAudit: audit record not stored in /dev/full: No space left on device\n";
  // The exact comparison means that the second failure is reported like the first, and that
  // nothing else is printed.
  EXPECT_EQ(said, line + line);
  auditstore::SetStorePath(store_);
  EXPECT_EQ(BrevaneWriteLogW(133, u"klkz", u"r", u"m", u"成功", u"a"), 1);
  EXPECT_EQ(Lines(store_).size(), 1u);
}

// The store stays open, yet a store removed or replaced between records is written afresh.
TEST_F(AuditStoreTest, AStoreRemovedBetweenRecordsIsCreatedAgain) {
  ASSERT_EQ(BrevaneWriteLogW(133, u"klkz", u"one", u"m", u"成功", u"a"), 1);
  // Takes away the folders too, and the first record with them. The next call must create both the
  // folders and the file.
  QDir(dir_.path() + QStringLiteral("/Data")).removeRecursively();
  ASSERT_EQ(BrevaneWriteLogW(133, u"klkz", u"two", u"m", u"成功", u"a"), 1);
  // The renamed file still exists, so a store that kept writing to its open file would add "three"
  // to the old one. Expected is "two" alone there and "three" alone at the path.
  ASSERT_EQ(::rename(store_.c_str(), (store_ + ".old").c_str()), 0);
  ASSERT_EQ(BrevaneWriteLogW(133, u"klkz", u"three", u"m", u"成功", u"a"), 1);
  EXPECT_EQ(RecordUnitsByPython(store_, "record"), std::vector<std::string>{Units(u"three")});
  EXPECT_EQ(RecordUnitsByPython(store_ + ".old", "record"), std::vector<std::string>{Units(u"two")});
}

// The records (plain ASCII words here) of a store, in its order; none for a missing file.
std::vector<std::string> RecordWords(const std::string& path) {
  std::vector<std::string> out;
  for (const std::string& line : Lines(path)) {
    const std::string open = "\"record\":\"";
    // The word runs from after the opening quote to the next quote. That works only for records
    // without quotes or escapes, such as one, two and three.
    const std::size_t from = line.find(open) + open.size();
    out.push_back(line.substr(from, line.find('"', from) - from));
  }
  return out;
}

// The store is watched once a record found it still in place: whatever moves it away from its path
// is seen before the next record, each time again. Folders "one" and "two" lie beside "Data"; a
// case that names a link makes "Data" a symbolic link to "one".
TEST_F(AuditStoreTest, EveryWayTheStoreLeavesItsPathIsSeenBeforeTheNextRecord) {
  // Each case writes "one" twice, runs its event, writes "two" twice, runs its event again and
  // writes "three" once. The expected lists show which of those five records each place still
  // holds.
  const struct {
    const char* name;
    bool throughLink;
    // Called with time 1 and 2, not 0. Events that move something away use the number in the new
    // name, so the second does not collide with the first.
    std::function<void(const std::string& base, const std::string& store, int time)> event;
    std::vector<std::string> atPath;       // at the store's path after the last record
    std::vector<std::string> inFolderOne;  // in one/Audit/store.jsonl
  } cases[] = {
      {"another file renamed over it",
       false,
       [](const std::string&, const std::string& store, int) {
         // An empty file takes the place of the store, twice, so what was written before each
         // rename is gone from the path and only "three" remains.
         std::ofstream(store + ".new").close();
         ASSERT_EQ(::rename((store + ".new").c_str(), store.c_str()), 0);
       },
       {"three"},
       {}},
      {"its folder renamed",
       false,
       [](const std::string& base, const std::string&, int time) {
         const std::string folder = base + "/Data/Audit";
         ASSERT_EQ(::rename(folder.c_str(), (folder + std::to_string(time)).c_str()), 0);
       },
       {"three"},
       {}},
      {"hard-linked, then its name removed",
       false,
       [](const std::string&, const std::string& store, int time) {
         // The file gets a second name before losing its first, so its link count ends at 1 as
         // before. A check for a count of zero would not notice that it has left the path.
         ASSERT_EQ(::link(store.c_str(), (store + std::to_string(time)).c_str()), 0);
         ASSERT_EQ(::unlink(store.c_str()), 0);
       },
       {"three"},
       {}},
      {"a link in its path pointed elsewhere",
       true,
       [](const std::string& base, const std::string&, int time) {
         // The store file itself is not touched here; only the way to it changes. The link goes to
         // "two" and then back to "one", where "three" is added to the two records already there.
         const std::string link = base + "/Data";
         ASSERT_EQ(::unlink(link.c_str()), 0);
         ASSERT_EQ(::symlink(time == 1 ? "two" : "one", link.c_str()), 0);
       },
       {"one", "one", "three"},
       {"one", "one", "three"}},
      {"its mode changed (it stays)",
       false,
       [](const std::string&, const std::string& store, int time) {
         // The counterpart to the other cases: the file changes but stays at its path, so all five
         // records must end up in it. Both modes leave the owner able to write.
         ASSERT_EQ(::chmod(store.c_str(), time == 1 ? 0600 : 0644), 0);
       },
       {"one", "one", "two", "two", "three"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a directory of its own, so files left by one event cannot affect the next
    // case.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string base = dir.path().toStdString();
    const std::string store = base + "/Data/Audit/store.jsonl";
    if (c.throughLink) {
      ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("one"))));
      ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("two"))));
      ASSERT_EQ(::symlink("one", (base + "/Data").c_str()), 0);
    }
    auditstore::SetStorePath(store);
    for (int time = 0; time < 3; ++time) {
      // A failed assertion inside an event leaves only that event's function, and the loop goes on
      // writing records.
      if (time > 0) c.event(base, store, time);
      const char16_t* word = time == 0 ? u"one" : time == 1 ? u"two" : u"three";
      const int repeats = time < 2 ? 2 : 1;  // the second finds the store in place and watches it
      for (int i = 0; i < repeats; ++i)
        ASSERT_EQ(BrevaneWriteLogW(133, u"klkz", word, u"m", u"成功", u"a"), 1);
    }
    EXPECT_EQ(RecordWords(store), c.atPath);
    if (c.throughLink) {
      EXPECT_EQ(RecordWords(base + "/one/Audit/store.jsonl"), c.inFolderOne);
      EXPECT_EQ(RecordWords(base + "/two/Audit/store.jsonl"), (std::vector<std::string>{"two", "two"}));
    }
    // Puts the fixture's path back before this case's directory is deleted at the end of the loop
    // body.
    auditstore::SetStorePath(store_);
  }
}

// The time of a record is the time it was stored, also when many records share a second (its text
// is made once a second) and when the local zone changes within one.
TEST(AuditStoreTimeTest, EachRecordCarriesTheLocalTimeItWasStoredAt) {
  // Changing TZ affects the whole process, so it is done in one that ends with the test.
  RunInChild([] {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string store = dir.path().toStdString() + "/store.jsonl";
    auditstore::SetStorePath(store);
    // Builds the expected time text separately from the store. strftime gives an offset such as
    // "+0900"; the last format takes its first three characters and the two after them and puts a
    // colon between, "+09:00".
    const auto localText = [](std::chrono::system_clock::time_point when) {
      const std::time_t t = std::chrono::system_clock::to_time_t(when);
      std::tm local{};
      localtime_r(&t, &local);
      char date[32];
      std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
      char zone[8];
      std::strftime(zone, sizeof zone, "%z", &local);
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
      char out[64];
      std::snprintf(out, sizeof out, "%s.%03d%.3s:%.2s", date, static_cast<int>(ms), zone, zone + 3);
      return std::string(out);
    };
    constexpr std::size_t kTimeAt = 9;  // {"time":"
    // 19 characters for date and time, four for the point and milliseconds, six for the offset.
    constexpr std::size_t kTimeLength = 29;
    // In a POSIX TZ string the sign counts hours west of Greenwich, opposite to the written
    // offset: "ZZT-9" gives +09:00 and "ZZW5:30" gives -05:30.
    const struct {
      const char* zone;
      const char* suffix;
    } zones[] = {{"UTC0", "+00:00"}, {"ZZT-9", "+09:00"}, {"ZZW5:30", "-05:30"}};
    // All zones write to the same store, so this counts the lines left by earlier zones, where the
    // current zone's records begin.
    std::size_t records = 0;
    for (const auto& z : zones) {
      SCOPED_TRACE(z.zone);
      ::setenv("TZ", z.zone, 1);
      ::tzset();
      // Records until the clock has passed into the next second at least once.
      const auto first = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
      // The local time just before and just after each call, between which the stored time has to
      // lie.
      std::vector<std::pair<std::string, std::string>> bounds;
      for (auto now = std::chrono::system_clock::now(); std::chrono::system_clock::to_time_t(now) <= first;
           now = std::chrono::system_clock::now()) {
        const std::string before = localText(std::chrono::system_clock::now());
        ASSERT_EQ(BrevaneWriteLogW(133, u"klkz", u"r", u"m", u"成功", u"a"), 1);
        bounds.emplace_back(before, localText(std::chrono::system_clock::now()));
        // A pause of at least one millisecond after every 16 records keeps the store to roughly
        // 16,000 records for a full second.
        if (bounds.size() % 16 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      const auto lines = Lines(store);
      ASSERT_EQ(lines.size(), records + bounds.size());
      for (std::size_t i = 0; i < bounds.size(); ++i) {
        const std::string time = lines[records + i].substr(kTimeAt, kTimeLength);
        // The offset starts at 23, after 19 characters of date and time and four of milliseconds.
        // A zone text kept over from the previous round fails here.
        ASSERT_EQ(time.substr(23), z.suffix) << time;
        // Comparing as text orders the times correctly because both have the same width and the
        // same offset. Equality is allowed, as a call often takes less than a millisecond.
        ASSERT_LE(bounds[i].first, time);
        ASSERT_LE(time, bounds[i].second);
        // The closing quote directly after 29 characters shows that the time is no longer than
        // expected.
        ASSERT_EQ(lines[records + i][kTimeAt + kTimeLength], '"');
      }
      records = lines.size();
    }
  });
}

TEST(AuditStorePathTest, DefaultIsBelowTheHostFolderAndTheEnvironmentOverridesIt) {
  RunInChild([] {
    ::unsetenv(auditstore::kStoreEnvironmentVariable);
    // readlink does not add a terminator. The zeroed buffer and the one byte held back supply it.
    char buf[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", buf, sizeof buf - 1), 0);
    const std::string folder = std::string(buf).substr(0, std::string(buf).rfind('/'));
    EXPECT_EQ(auditstore::StorePath(), folder + "/Data/Audit/ZelZSAudit.jsonl");
    ::setenv(auditstore::kStoreEnvironmentVariable, "/tmp/elsewhere.jsonl", 1);
    EXPECT_EQ(auditstore::StorePath(), "/tmp/elsewhere.jsonl");
    // The order is a path that was set, then the environment variable, then the folder of the
    // executable. The variable is still set here, so this shows that the set path wins over it.
    auditstore::SetStorePath("/tmp/strongest.jsonl");
    EXPECT_EQ(auditstore::StorePath(), "/tmp/strongest.jsonl");
  });
}

// ---- policy options and the control socket

TEST(PolicyArgsTest, PolicyListIsFourSigned32BitIntegers) {
  // Accepted lists become 16 bytes, each number as four bytes with the lowest first: 1 is
  // 01000000, -1 is ffffffff and -2147483648 is 00000080. The refused ones cover wrong counts, a
  // letter, a space, an empty field, and 2147483648, one more than the type holds.
  const struct {
    const char* text;
    const char* hex;  // null: refused
  } cases[] = {
      {"0,1,0,0", "00000000010000000000000000000000"},
      {"1,-1,2147483647,-2147483648", "01000000ffffffffffffff7f00000080"},
      {"0,1,0", nullptr},
      {"0,1,0,0,0", nullptr},
      {"0,x,0,0", nullptr},
      {"0, 1,0,0", nullptr},
      {"0,,0,0", nullptr},
      {"2147483648,0,0,0", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    QString error;
    const auto payload = ParsePolicyList(QString::fromLatin1(c.text), &error);
    if (c.hex == nullptr) {
      EXPECT_FALSE(payload) << c.text;
      // The message must name the four fields in their order, whatever the reason for the refusal.
      EXPECT_TRUE(error.contains(QLatin1String("burnForbidden,secureBurn,reserved,closeDisc"))) << c.text;
    } else {
      ASSERT_TRUE(payload) << c.text;
      EXPECT_EQ(payload->toHex().toStdString(), c.hex);
    }
  }
}

TEST(PolicyArgsTest, RawPayloadIsHexOfAnyLength) {
  QString error;
  // Empty text is a valid payload of zero bytes, distinct from a refusal, which gives no value at
  // all.
  EXPECT_EQ(ParsePolicyHex(QStringLiteral(""), &error)->size(), 0);
  EXPECT_EQ(ParsePolicyHex(QStringLiteral("00ff10"), &error)->toHex(), QByteArray("00ff10"));
  EXPECT_EQ(ParsePolicyHex(QStringLiteral("ABcd"), &error)->toHex(), QByteArray("abcd"));
  // Odd length, other letters and spaces are all refused. QByteArray::fromHex alone skips
  // characters that are not hex digits, so "zz" would pass as an empty payload.
  EXPECT_FALSE(ParsePolicyHex(QStringLiteral("abc"), &error));
  EXPECT_FALSE(ParsePolicyHex(QStringLiteral("zz"), &error));
  EXPECT_FALSE(ParsePolicyHex(QStringLiteral("00 11"), &error));
  EXPECT_TRUE(error.contains(QLatin1String("hexadecimal")));
}

TEST(ControlServerTest, AnswersEachCommandLineAndLeavesOtherFilesAlone) {
  RunInChild([] {
    // QCoreApplication keeps references to argc and argv, so these locals are declared before it
    // and outlive it.
    int argc = 1;
    char arg0[] = "test";
    char* argv[] = {arg0, nullptr};
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("control"));
    QStringList seen;
    ControlServer server([&seen](const QString& command) {
      seen << command;
      return QStringLiteral("ok ") + command;
    });
    QString error;
    ASSERT_TRUE(server.Listen(path, &error)) << error.toStdString();

    // The client blocks, so it runs on its own thread while this one serves.
    std::optional<QString> reply;
    QString clientError;
    std::atomic<bool> done{false};
    std::thread client([&] {
      reply = SendControlCommand(path, QStringLiteral("policy 1,0,0,0"), &clientError);
      done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Joined only after the loop has seen done. Joining earlier would block the event loop that
    // the client is waiting on for its answer. After the join, reply and clientError can be read
    // without a lock.
    client.join();
    ASSERT_TRUE(reply) << clientError.toStdString();
    EXPECT_EQ(*reply, QStringLiteral("ok policy 1,0,0,0"));
    EXPECT_EQ(seen, QStringList{QStringLiteral("policy 1,0,0,0")});

    // A socket another server listens on is not taken over; a stale one (bound, then left behind
    // by a process that ended) is replaced and removed again when its new server ends; a regular
    // file is not touched.
    ControlServer second([](const QString&) { return QStringLiteral("ok"); });
    EXPECT_FALSE(second.Listen(path, &error));
    EXPECT_EQ(error, QStringLiteral("another host is listening on it"));
    const QString stale = dir.filePath(QStringLiteral("stale"));
    {
      // bind creates the socket file, and closing the descriptor does not remove it. As nothing
      // listens on it, it looks like one left by a process that ended.
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strcpy(address.sun_path, QFile::encodeName(stale).constData());
      ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
      ::close(fd);
    }
    {
      // The inner scope ends this server before the next check, which expects its socket file to
      // be gone.
      ControlServer again([](const QString&) { return QStringLiteral("ok"); });
      EXPECT_TRUE(again.Listen(stale, &error)) << error.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(stale));
    const QString plain = dir.filePath(QStringLiteral("plain"));
    { std::ofstream(plain.toStdString()) << "keep"; }
    ControlServer refused([](const QString&) { return QStringLiteral("ok"); });
    EXPECT_FALSE(refused.Listen(plain, &error));
    EXPECT_EQ(error, plain + QStringLiteral(" exists and is not a socket"));
    // Reads the file back to make sure that the refused server neither emptied nor replaced it.
    std::ifstream kept(plain.toStdString());
    std::string content;
    kept >> content;
    EXPECT_EQ(content, "keep");
    // With no socket at the path the client returns no value instead of waiting for a server to
    // appear.
    EXPECT_FALSE(
        SendControlCommand(dir.filePath(QStringLiteral("nobody")), QStringLiteral("quit"), &clientError));
  });
}

}  // namespace
