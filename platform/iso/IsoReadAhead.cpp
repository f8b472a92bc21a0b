#include "platform/iso/IsoReadAhead.h"

#include <algorithm>
#include <utility>

namespace zel {

ReadAhead::ReadAhead(std::vector<IAheadFile*> inOrder) {
  slots_.reserve(inOrder.size());
  for (IAheadFile* file : inOrder) slots_.push_back({file, nullptr, State::Waiting});
  if (slots_.empty()) return;
  for (int i = 0; i < kThreads; ++i) threads_.emplace_back([this] { Run(); });
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  room_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void ReadAhead::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!stopping_ && next_ < slots_.size() && !(next_ < passed_ + kMaxFiles && bytesAhead_ < kMaxBytes)) {
      ++sleeping_;
      room_.wait(lock, [this] { return stopping_ || next_ >= slots_.size() || RoomToRefillLocked(); });
      --sleeping_;
    }
    if (stopping_ || next_ >= slots_.size()) return;
    Slot& slot = slots_[next_++];
    if (slot.state != State::Waiting) continue;
    slot.state = State::Reading;
    const std::int64_t size = slot.file->AheadSize();
    bytesAhead_ += size;
    auto data = std::make_unique<AheadData>();
    lock.unlock();
    slot.file->ReadWhole(data.get());
    lock.lock();
    slot.data = std::move(data);
    slot.state = State::Ready;
    ready_.notify_all();
  }
}

bool ReadAhead::RoomToRefillLocked() const {
  return next_ + kRefillFiles <= passed_ + kMaxFiles && bytesAhead_ + kRefillBytes <= kMaxBytes;
}

// Files before `index` that are not read yet are left to the generator: should it open one of
// them after all, it reads it itself. A file already read ahead keeps its bytes until it is taken,
// since reading it again would go by its path, which may name another file by then.
void ReadAhead::LeavePassedLocked(std::size_t index) {
  for (; swept_ < index; ++swept_) {
    if (slots_[swept_].state == State::Waiting) slots_[swept_].state = State::Gone;
  }
}

bool ReadAhead::Take(std::size_t index, AheadData* data) {
  std::unique_lock lock(mutex_);
  if (index >= slots_.size()) return false;
  LeavePassedLocked(index);
  passed_ = std::max(passed_, index + 1);
  Slot& slot = slots_[index];
  bool taken = false;
  if (slot.state == State::Waiting) {
    slot.state = State::Gone;
  } else if (slot.state != State::Gone) {
    ready_.wait(lock, [&slot] { return slot.state == State::Ready; });
    *data = std::move(*slot.data);
    slot.data.reset();
    slot.state = State::Gone;
    bytesAhead_ -= slot.file->AheadSize();
    taken = true;
  }
  // Woken threads are often placed on the waker's core and would take it from the generator, so
  // they are woken in bursts, once the window has room for many files.
  const bool wake = sleeping_ > 0 && RoomToRefillLocked();
  lock.unlock();
  if (wake) room_.notify_all();
  return taken;
}

}  // namespace zel
