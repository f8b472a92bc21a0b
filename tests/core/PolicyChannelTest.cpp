// The policy channel against the development host's message queue (libZelZSMQApi.so): payloads are
// delivered on the queue's own thread, as in the product. Each case runs in a fresh process,
// because the channel is opened once per process.

#include "core/MessageBoxes.h"
#include "core/PolicyChannel.h"
#include "core/WindowChannel.h"
#include "host/MessageQueueControl.h"
#include "plugin/ChildProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

using namespace zel;


namespace {

using zeltest::RunInChild;

// What the presenter was asked to show. The owner is only compared by address, never followed.
struct Box {
  QObject* owner;
  QString text;
  QString caption;
  BoxIcon icon;
};

// Stands in for the burn window: records what reaches it and where it ran.
class RecordingWindow : public QObject, public MessageWindow {
 public:
  // The window is reachable through the window channel exactly as long as it lives. The
  // destructor's detach is what the last test relies on when it destroys a window that was never
  // released.
  RecordingWindow() { AttachChannel(this); }
  ~RecordingWindow() override { DetachChannel(); }
  // Payloads arrive on the queue's thread, but a window may be used only on its own, so the
  // message has to have been passed over. Both parameters are zero: the policy travels through the
  // shared store and not in the message.
  std::intptr_t HandleMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override {
    EXPECT_EQ(QThread::currentThread(), thread());
    EXPECT_EQ(wParam, 0u);
    EXPECT_EQ(lParam, 0);
    messages.push_back(message);
    // Read while the message is being handled, which shows that the policy was stored before the
    // window was told about it.
    policiesSeen.push_back(CurrentPolicy());
    return 0;
  }
  std::vector<std::uint32_t> messages;
  std::vector<BurnPolicy> policiesSeen;
};

// One process: an application, the real queue wired in, a recording box presenter.
class Fixture {
 public:
  explicit Fixture(bool queueAvailable) {
    mq::SetAvailable(queueAvailable);
    SetMessageQueueApi({&Init, &MQHookEvent, &MQPushMessage});
    SetMessageBoxPresenter([this](QObject* owner, const BoxRequest& request) {
      EXPECT_EQ(QThread::currentThread(), app_.thread());
      boxes.push_back({owner, request.text, request.caption, request.icon});
      return kBoxOk;
    });
  }
  ~Fixture() { mq::Shutdown(); }

  // Lets the queue deliver everything and the window receive what was posted.
  void Drain() {
    QElapsedTimer timer;
    timer.start();
    while (!mq::WaitIdle(std::chrono::milliseconds(0))) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      ASSERT_LT(timer.elapsed(), 10000) << "the queue did not drain";
    }
    QCoreApplication::processEvents();
  }

  void Deliver(const std::vector<unsigned char>& bytes) {
    mq::Deliver(kPolicyEventName, bytes.data(), static_cast<std::int32_t>(bytes.size()));
    Drain();
  }

  std::vector<Box> boxes;

 private:
  // QCoreApplication keeps references to the argument count and array, so these members must
  // outlive it. Being declared before app_, they are built first and destroyed last.
  int argc_ = 1;
  char arg0_[5] = "test";
  char* argv_[2] = {arg0_, nullptr};
  QCoreApplication app_{argc_, argv_};
};

// Writes each value as four bytes, lowest first, whatever the byte order of the host: 1 becomes 01
// 00 00 00 and -1 becomes FF FF FF FF. The extra bytes are 0xEE, so they would be noticed if they
// ended up in a field.
std::vector<unsigned char> Payload(std::vector<std::int32_t> values, std::size_t extra = 0) {
  std::vector<unsigned char> out;
  for (std::int32_t v : values) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<unsigned char>(u >> shift));
  }
  out.resize(out.size() + extra, 0xEE);
  return out;
}

// The expected values are given in the order in which the fields lie in the payload.
void ExpectPolicy(const BurnPolicy& p, std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) {
  EXPECT_EQ(p.burnForbidden, a);
  EXPECT_EQ(p.secureBurn, b);
  EXPECT_EQ(p.reserved, c);
  EXPECT_EQ(p.closeDisc, d);
}

void ExpectInvalidPolicyBox(const Box& box, QObject* owner) {
  EXPECT_EQ(box.owner, owner);
  EXPECT_EQ(box.text, QStringLiteral("收到无效的刻录策略!"));
  EXPECT_EQ(box.caption, QStringLiteral("提示"));
  EXPECT_EQ(box.icon, BoxIcon::Error);
}

TEST(PolicyChannelTest, StartsWithAllZerosAndTheLockIsRecursive) {
  RunInChild([] {
    ExpectPolicy(CurrentPolicy(), 0, 0, 0, 0);
    // The second lock on the same thread would hang with a plain mutex. CurrentPolicy is then read
    // with both held, as code that already owns the lock may do.
    std::lock_guard<std::recursive_mutex> outer(PolicyLock());
    std::lock_guard<std::recursive_mutex> inner(PolicyLock());
    ExpectPolicy(CurrentPolicy(), 0, 0, 0, 0);
  });
}

TEST(PolicyChannelTest, SubscriptionHooksOnceAndPushesTheRequestEachTime) {
  RunInChild([] {
    Fixture f(true);
    EXPECT_TRUE(OpenPolicyChannel());
    auto first = std::make_unique<RecordingWindow>();
    SubscribePolicy(first.get());
    EXPECT_EQ(mq::HookedEvents(), std::vector<std::u16string>{kPolicyEventName});
    auto pushes = mq::PushedMessages();
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].name, u"Kolbar_BurnCd_Ctrl_Policy_Request");
    EXPECT_TRUE(pushes[0].nullData);
    EXPECT_EQ(pushes[0].size, 0);

    // A recreated window asks again but is not hooked twice, so one message posts once.
    ReleasePolicyWindow(first.get());
    first.reset();
    RecordingWindow second;
    SubscribePolicy(&second);
    EXPECT_EQ(mq::HookedEvents().size(), 1u);
    EXPECT_EQ(mq::PushedMessages().size(), 2u);
    f.Deliver(Payload({0, 1, 0, 0}));
    EXPECT_EQ(second.messages, std::vector<std::uint32_t>{WM_BURN_POLICY});
    EXPECT_TRUE(f.boxes.empty());
  });
}

TEST(PolicyChannelTest, EachPayloadIsCheckedInOrder) {
  const struct Case {
    const char* name;
    std::optional<std::vector<unsigned char>> bytes;  // nullopt: a null data pointer
    std::int32_t size;
    bool box;
    bool stored;
  } cases[] = {
      {"16 bytes", Payload({0, 1, 0, 0}), 16, false, true},
      {"12 bytes", Payload({1, 1, 1}), 12, true, false},
      {"20 bytes", Payload({0, 1, 0, 0}, 4), 20, true, true},
      {"empty", std::vector<unsigned char>{}, 0, true, false},
      {"null, size 16", std::nullopt, 16, false, false},
      {"null, size 12", std::nullopt, 12, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunInChild([&c] {
      Fixture f(true);
      ASSERT_TRUE(OpenPolicyChannel());
      RecordingWindow window;
      SubscribePolicy(&window);
      mq::Deliver(kPolicyEventName, c.bytes ? c.bytes->data() : nullptr, c.size);
      f.Drain();
      ASSERT_EQ(f.boxes.size(), c.box ? 1u : 0u);
      if (c.box) ExpectInvalidPolicyBox(f.boxes[0], &window);
      if (c.stored) {
        ExpectPolicy(CurrentPolicy(), 0, 1, 0, 0);
        ASSERT_EQ(window.messages, std::vector<std::uint32_t>{WM_BURN_POLICY});
        ExpectPolicy(window.policiesSeen[0], 0, 1, 0, 0);
      } else {
        ExpectPolicy(CurrentPolicy(), 0, 0, 0, 0);
        EXPECT_TRUE(window.messages.empty());
      }
    });
  }
}

TEST(PolicyChannelTest, FieldsAreLittleEndianSigned32BitIntegers) {
  RunInChild([] {
    Fixture f(true);
    ASSERT_TRUE(OpenPolicyChannel());
    RecordingWindow window;
    SubscribePolicy(&window);
    f.Deliver(
        {0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80});
    // The third field, FF FF FF FF, is -1 and the last, 00 00 00 80, is 0x80000000, the smallest
    // 32-bit value. Reading the fields as unsigned or in the other byte order would give different
    // numbers.
    ExpectPolicy(CurrentPolicy(), 1, 2, -1, INT32_MIN);
  });
}

TEST(PolicyChannelTest, NullContextIsIgnored) {
  RunInChild([] {
    Fixture f(true);
    ASSERT_TRUE(OpenPolicyChannel());
    RecordingWindow window;
    SubscribePolicy(&window);
    const auto valid = Payload({1, 1, 1, 1});
    const auto shortOne = Payload({1, 1, 1});
    // Called directly, since the null context is the point here. The first payload would otherwise
    // be stored and the second would show a box; both calls return 0 and leave no trace.
    EXPECT_EQ(PolicyMessageCallback(valid.data(), 16, nullptr), 0);
    EXPECT_EQ(PolicyMessageCallback(shortOne.data(), 12, nullptr), 0);
    QCoreApplication::processEvents();
    ExpectPolicy(CurrentPolicy(), 0, 0, 0, 0);
    EXPECT_TRUE(window.messages.empty());
    EXPECT_TRUE(f.boxes.empty());
  });
}

TEST(PolicyChannelTest, TwoPoliciesBackToBackEachPostAndTheSecondWins) {
  RunInChild([] {
    Fixture f(true);
    ASSERT_TRUE(OpenPolicyChannel());
    RecordingWindow window;
    SubscribePolicy(&window);
    const auto first = Payload({1, 0, 0, 0});
    const auto second = Payload({0, 1, 0, 1});
    mq::Deliver(kPolicyEventName, first.data(), 16);
    mq::Deliver(kPolicyEventName, second.data(), 16);
    f.Drain();
    EXPECT_EQ(window.messages, (std::vector<std::uint32_t>{WM_BURN_POLICY, WM_BURN_POLICY}));
    ExpectPolicy(CurrentPolicy(), 0, 1, 0, 1);
    EXPECT_TRUE(f.boxes.empty());
  });
}

TEST(PolicyChannelTest, UnavailableQueueIsNeitherHookedNorAskedAndNeverShowsABox) {
  RunInChild([] {
    Fixture f(false);
    EXPECT_FALSE(OpenPolicyChannel());
    RecordingWindow window;
    SubscribePolicy(&window);
    EXPECT_TRUE(mq::HookedEvents().empty());
    EXPECT_TRUE(mq::PushedMessages().empty());
    f.Deliver(Payload({1, 1, 1}));
    f.Deliver(Payload({1, 1, 1, 1}));
    EXPECT_TRUE(f.boxes.empty());
    EXPECT_TRUE(window.messages.empty());
    ExpectPolicy(CurrentPolicy(), 0, 0, 0, 0);
    // The answer is kept: a later subscription does not ask again.
    mq::SetAvailable(true);
    EXPECT_FALSE(OpenPolicyChannel());
  });
}

TEST(PolicyChannelTest, QueueWithoutFunctionsCountsAsUnavailable) {
  RunInChild([] {
    Fixture f(true);
    SetMessageQueueApi({&Init, nullptr, &MQPushMessage});
    EXPECT_FALSE(OpenPolicyChannel());
    RecordingWindow window;
    SubscribePolicy(&window);
    EXPECT_TRUE(mq::PushedMessages().empty());
  });
}

TEST(PolicyChannelTest, LateMessagesAfterTheWindowIsGoneAreStoredButNotPostedOrShown) {
  RunInChild([] {
    Fixture f(true);
    ASSERT_TRUE(OpenPolicyChannel());
    auto window = std::make_unique<RecordingWindow>();
    SubscribePolicy(window.get());
    // Released while the window still exists, before the pointer held by the channel could dangle.
    // The hook stays, so later payloads still arrive.
    ReleasePolicyWindow(window.get());
    window.reset();
    f.Deliver(Payload({1, 1, 1}));
    f.Deliver(Payload({1, 0, 0, 1}));
    EXPECT_TRUE(f.boxes.empty());
    // The short payload was dropped without a box, while the valid one was stored with no window
    // to tell, so a later window can still read it.
    ExpectPolicy(CurrentPolicy(), 1, 0, 0, 1);

    // A window destroyed without releasing itself is gone from the window channel too.
    auto unreleased = std::make_unique<RecordingWindow>();
    SubscribePolicy(unreleased.get());
    unreleased.reset();
    f.Deliver(Payload({1, 1, 1}));
    f.Deliver(Payload({0, 0, 0, 0}));
    EXPECT_TRUE(f.boxes.empty());
    // All zeros differ from the 1, 0, 0, 1 stored before, so this proves that the late payload was
    // stored and not merely ignored.
    ExpectPolicy(CurrentPolicy(), 0, 0, 0, 0);
  });
}

}  // namespace
