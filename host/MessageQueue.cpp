/*
 * Keeps one process-wide queue that records pushes and hooks and hands queued deliveries to
 * matching callbacks on a worker thread. A push is recorded, may queue the answer set for its
 * name, and is then shown to the observer on the pushing thread. The shared state sits behind one
 * mutex, which is released while callbacks and the observer run, so they may call back into the
 * queue. The worker starts with the first accepted delivery and ends at Shutdown, after which
 * nothing more is queued.
 */
#include "host/MessageQueueControl.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace zel {

namespace {

struct Hook {
  std::int32_t handle;
  std::u16string event;
  MQEventCallback callback;
  void* context;
};

struct Delivery {
  std::u16string event;
  std::optional<std::vector<unsigned char>> data;  // nullopt: a null pointer
  std::int32_t size;
};

struct Answer {
  std::u16string event;
  std::vector<unsigned char> payload;
};

struct Queue {
  std::mutex lock;
  // Signalled for both new work and finished work, so it wakes the worker as well as WaitIdle
  // callers; each rechecks its own condition.
  std::condition_variable changed;
  bool available = true;
  bool stopped = false;
  bool busy = false;
  std::int32_t nextHandle = 1;
  std::vector<Hook> hooks;
  std::deque<Delivery> pending;
  std::vector<mq::PushedMessage> pushed;
  std::map<std::u16string, Answer> answers;
  std::function<void(const mq::PushedMessage&)> observer;
  std::thread worker;
};

// Never destroyed: callers may still push or hook during static destruction.
Queue& State() {
  static Queue* queue = new Queue;
  return *queue;
}

void RunDeliveries() {
  Queue& q = State();
  std::unique_lock<std::mutex> hold(q.lock);
  for (;;) {
    q.changed.wait(hold, [&] { return q.stopped || !q.pending.empty(); });
    if (q.stopped) return;
    Delivery delivery = std::move(q.pending.front());
    q.pending.pop_front();
    // Copied under the lock: a callback may hook more events, which would otherwise change the
    // vector being walked. A hook added meanwhile first sees the next delivery.
    std::vector<Hook> targets;
    for (const Hook& hook : q.hooks) {
      if (hook.event == delivery.event) targets.push_back(hook);
    }
    // Set before the lock is released, so WaitIdle can't take the empty queue for idle while
    // callbacks are still to run.
    q.busy = true;
    hold.unlock();
    const void* data = delivery.data ? static_cast<const void*>(delivery.data->data()) : nullptr;
    for (const Hook& hook : targets) hook.callback(data, delivery.size, hook.context);
    hold.lock();
    q.busy = false;
    q.changed.notify_all();
  }
}

// The caller must hold q.lock; a newly started worker blocks on it until the caller lets go.
void EnqueueLocked(Queue& q, Delivery delivery) {
  if (!q.available || q.stopped) return;
  q.pending.push_back(std::move(delivery));
  if (!q.worker.joinable()) q.worker = std::thread(RunDeliveries);
  q.changed.notify_all();
}

Delivery MakeDelivery(const std::u16string& event, const void* data, std::int32_t size) {
  Delivery d{event, std::nullopt, size};
  if (data != nullptr) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    // A negative size copies nothing but is still passed on: data with size -1 gives an empty
    // buffer and size -1.
    d.data.emplace(bytes, bytes + (size > 0 ? size : 0));
  }
  return d;
}

}  // namespace

ZEL_HOST_API std::int32_t Init() {
  Queue& q = State();
  std::lock_guard<std::mutex> hold(q.lock);
  return q.available ? 1 : 0;
}

ZEL_HOST_API std::int32_t MQHookEvent(const char16_t* event, MQEventCallback callback, void* context) {
  if (event == nullptr || callback == nullptr) return 0;
  Queue& q = State();
  std::lock_guard<std::mutex> hold(q.lock);
  // Handles count up from 1, leaving 0 to mean a refused hook.
  const std::int32_t handle = q.nextHandle++;
  q.hooks.push_back({handle, event, callback, context});
  return handle;
}

ZEL_HOST_API void MQPushMessage(const char16_t* message, const void* data, std::int32_t size) {
  if (message == nullptr) return;
  mq::PushedMessage pushed;
  pushed.name = message;
  pushed.nullData = data == nullptr;
  pushed.size = size;
  if (data != nullptr && size > 0) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    pushed.data.assign(bytes, bytes + size);
  }
  std::function<void(const mq::PushedMessage&)> observer;
  {
    Queue& q = State();
    std::lock_guard<std::mutex> hold(q.lock);
    q.pushed.push_back(pushed);
    observer = q.observer;
    const auto answer = q.answers.find(pushed.name);
    if (answer != q.answers.end()) {
      const Answer& a = answer->second;
      EnqueueLocked(q, MakeDelivery(a.event, a.payload.data(), static_cast<std::int32_t>(a.payload.size())));
    }
  }
  if (observer) observer(pushed);
}

namespace mq {

void SetAvailable(bool available) {
  Queue& q = State();
  std::lock_guard<std::mutex> hold(q.lock);
  // Deliveries already queued still go out; only new ones are dropped.
  q.available = available;
}

bool Available() {
  Queue& q = State();
  std::lock_guard<std::mutex> hold(q.lock);
  return q.available;
}

void Deliver(const std::u16string& event, const void* data, std::int32_t size) {
  Queue& q = State();
  std::lock_guard<std::mutex> hold(q.lock);
  EnqueueLocked(q, MakeDelivery(event, data, size));
}

void SetAnswer(const std::u16string& request, const std::u16string& event,
               const std::vector<unsigned char>& payload) {
  Queue& q = State();
  std::lock_guard<std::mutex> hold(q.lock);
  q.answers[request] = Answer{event, payload};
}

void ClearAnswer(const std::u16string& request) {
  Queue& q = State();
  std::lock_guard<std::mutex> hold(q.lock);
  q.answers.erase(request);
}

std::vector<PushedMessage> PushedMessages() {
  Queue& q = State();
  std::lock_guard<std::mutex> hold(q.lock);
  return q.pushed;
}

void SetPushObserver(std::function<void(const PushedMessage&)> observer) {
  Queue& q = State();
  std::lock_guard<std::mutex> hold(q.lock);
  // A push that has already copied the old observer may still call it after this returns.
  q.observer = std::move(observer);
}

std::vector<std::u16string> HookedEvents() {
  Queue& q = State();
  std::lock_guard<std::mutex> hold(q.lock);
  std::vector<std::u16string> out;
  for (const Hook& hook : q.hooks) out.push_back(hook.event);
  return out;
}

bool WaitIdle(std::chrono::milliseconds timeout) {
  Queue& q = State();
  std::unique_lock<std::mutex> hold(q.lock);
  // Called from within a callback, this runs to its timeout, since busy stays set until that
  // callback returns.
  return q.changed.wait_for(hold, timeout, [&] { return q.pending.empty() && !q.busy; });
}

void Shutdown() {
  Queue& q = State();
  std::thread worker;
  {
    std::lock_guard<std::mutex> hold(q.lock);
    q.stopped = true;
    q.pending.clear();
    // Taken out under the lock, so a second call finds no thread to join.
    worker = std::move(q.worker);
    q.changed.notify_all();
  }
  if (!worker.joinable()) return;
  if (worker.get_id() == std::this_thread::get_id()) {
    worker.detach();  // called from a callback: the loop ends when the callback returns
  } else {
    // The lock is released by now; the worker needs it to leave its loop.
    worker.join();
  }
}

}  // namespace mq

}  // namespace zel
