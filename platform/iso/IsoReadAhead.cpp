#include "platform/iso/IsoReadAhead.h"

#include <algorithm>
#include <utility>

namespace zel {

ReadAhead::ReadAhead(std::vector<IAheadFile*> inOrder) : files_(std::move(inOrder)) {
  if (files_.empty()) return;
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
    // Files the generator has passed without finding them read are left to it: should it open
    // one of them after all, it reads it itself.
    next_ = std::max(next_, passed_);
    if (!stopping_ && next_ < files_.size() && !(next_ < passed_ + kMaxFiles && bytesAhead_ < kMaxBytes)) {
      ++sleeping_;
      room_.wait(lock, [this] { return stopping_ || next_ >= files_.size() || RoomToRefillLocked(); });
      --sleeping_;
      continue;
    }
    if (stopping_ || next_ >= files_.size()) return;
    const std::size_t index = next_++;
    IAheadFile* file = files_[index];
    flights_.emplace(index, nullptr);
    bytesAhead_ += file->AheadSize();
    auto data = std::make_unique<AheadData>();
    lock.unlock();
    file->ReadWhole(data.get());
    lock.lock();
    flights_[index] = std::move(data);
    ready_.notify_all();
  }
}

bool ReadAhead::RoomToRefillLocked() const {
  return next_ + kRefillFiles <= passed_ + kMaxFiles && bytesAhead_ + kRefillBytes <= kMaxBytes;
}

// A file already read ahead keeps its bytes until it is taken, even when the generator has passed
// it, since reading it again would go by its path, which may name another file by then.
bool ReadAhead::Take(std::size_t index, AheadData* data) {
  std::unique_lock lock(mutex_);
  if (index >= files_.size()) return false;
  passed_ = std::max(passed_, index + 1);
  bool taken = false;
  const auto flight = flights_.find(index);
  if (flight != flights_.end()) {
    // A reference, unlike the iterator, outlives a rehash by a read-ahead thread meanwhile.
    std::unique_ptr<AheadData>& read = flight->second;
    ready_.wait(lock, [&read] { return read != nullptr; });
    *data = std::move(*read);
    flights_.erase(index);
    bytesAhead_ -= files_[index]->AheadSize();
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
