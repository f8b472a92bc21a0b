// The read-ahead of small image files: whatever order the generator opens them in, each open
// gets the file's own bytes exactly once, from the read-ahead or by reading the file itself;
// nothing waits forever, and stopping with reads under way ends.

#include "platform/iso/IsoReadAhead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

using namespace zel;


namespace {

// A file whose bytes tell its index; it counts how often it was read.
class NumberedFile final : public IAheadFile {
 public:
  NumberedFile(std::size_t index, int openResult = 1)
      : text_("file " + std::to_string(index)), open_(openResult) {}
  std::int64_t AheadSize() const override { return std::int64_t(text_.size()); }
  void ReadWhole(AheadData* out) override {
    ++reads;
    if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    out->openResult = open_;
    if (open_ < 0) return;
    out->bytes.reset(new char[text_.size()]);
    std::memcpy(out->bytes.get(), text_.data(), text_.size());
    out->fill = std::int64_t(text_.size());
  }
  const std::string& Text() const { return text_; }

  std::atomic<int> reads{0};
  bool slow = false;

 private:
  std::string text_;
  int open_;
};

// Waits until the read-ahead has picked up the first `count` files.
bool PickedUp(const std::vector<std::unique_ptr<NumberedFile>>& files, std::size_t count) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (std::size_t i = 0; i < count; ++i) {
    while (files[i]->reads.load() == 0) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::yield();
    }
  }
  return true;
}

struct Files {
  explicit Files(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) owned.push_back(std::make_unique<NumberedFile>(i));
  }
  std::vector<IAheadFile*> Order() const {
    std::vector<IAheadFile*> order;
    for (const auto& f : owned) order.push_back(f.get());
    return order;
  }
  std::vector<std::unique_ptr<NumberedFile>> owned;
};

TEST(ReadAhead, EveryOpenGetsItsOwnBytesOnceWhateverTheOrder) {
  constexpr std::size_t kFiles = 3000;  // more than the window holds
  constexpr std::size_t kPicked = 100;
  std::vector<std::size_t> inOrder(kFiles);
  std::iota(inOrder.begin(), inOrder.end(), 0);
  std::vector<std::size_t> reversed(inOrder.rbegin(), inOrder.rend());
  std::vector<std::size_t> everyOther;
  for (std::size_t i = 0; i < kFiles; i += 2) everyOther.push_back(i);
  std::vector<std::size_t> twice = inOrder;  // a second open of each reads the file itself
  twice.insert(twice.end(), inOrder.begin(), inOrder.end());
  const struct {
    const char* name;
    const std::vector<std::size_t>& opens;
    bool ahead;  // the files picked up before the first open are handed over from the read-ahead
  } cases[] = {
      {"as foreseen", inOrder, true},
      {"reversed", reversed, false},
      {"every other file", everyOther, true},
      {"each file twice", twice, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Files files(kFiles);
    std::vector<int> opened(kFiles, 0);
    std::size_t pickedTaken = 0;
    std::size_t pickedOpened = 0;
    {
      ReadAhead readAhead(files.Order());
      ASSERT_TRUE(PickedUp(files.owned, kPicked));
      for (std::size_t index : c.opens) {
        AheadData data;
        const bool taken = readAhead.Take(index, &data);
        if (++opened[index] > 1) {
          EXPECT_FALSE(taken) << index;
        } else if (index < kPicked) {
          ++pickedOpened;
          pickedTaken += taken ? 1 : 0;
        }
        if (!taken) continue;
        const std::string& text = files.owned[index]->Text();
        ASSERT_EQ(data.openResult, 1);
        ASSERT_EQ(data.fill, std::int64_t(text.size()));
        EXPECT_EQ(std::string(data.bytes.get(), std::size_t(data.fill)), text);
      }
    }
    if (c.ahead) {
      EXPECT_EQ(pickedTaken, pickedOpened);
    }
    for (const auto& f : files.owned) EXPECT_LE(f->reads.load(), 1);
  }
}

TEST(ReadAhead, FailedOpenIsHandedOverAsItsResult) {
  NumberedFile good(0);
  NumberedFile gone(1, -7);
  ReadAhead readAhead({&good, &gone});
  while (good.reads.load() == 0 || gone.reads.load() == 0) std::this_thread::yield();
  AheadData first;
  AheadData second;
  ASSERT_TRUE(readAhead.Take(0, &first));
  ASSERT_TRUE(readAhead.Take(1, &second));
  EXPECT_EQ(first.openResult, 1);
  EXPECT_EQ(second.openResult, -7);
  EXPECT_EQ(second.bytes, nullptr);
}

TEST(ReadAhead, StoppingWithReadsUnderWayEnds) {
  Files files(64);
  for (const auto& f : files.owned) f->slow = true;
  const auto began = std::chrono::steady_clock::now();
  {
    ReadAhead readAhead(files.Order());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Each thread finishes the file it is reading and stops.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
  int reads = 0;
  for (const auto& f : files.owned) reads += f->reads.load();
  EXPECT_LE(reads, ReadAhead::kThreads);
}

}  // namespace
