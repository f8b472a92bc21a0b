/*
 * Answers burn platform calls from a FakeScript and notes what was asked in a FakeRecord. The
 * platform object hands a copy of the current script to each master, recorder and writer it
 * creates, so SetScript affects objects created later and not those already in use. Writers also
 * get a raw pointer to the platform's record, through which tests see the calls made on them; the
 * platform must therefore outlive its writers. Output parameters are left untouched when a
 * scripted failure is returned, so callers cannot pick up a value by accident.
 */
#include "FakeBurnPlatform.h"

#include <chrono>
#include <thread>

// Clearing `blocked_` begins a new round; otherwise WaitBlocked would return at once on the
// strength of an earlier Pass.
void Gate::Arm() {
  std::lock_guard<std::mutex> hold(lock_);
  armed_ = true;
  blocked_ = false;
}

// The flag changes under the lock, so a thread in Pass cannot miss it between its check and its
// wait. Notifying after the unlock lets that thread take the lock straight away. `blocked_` stays
// true until the next Arm.
void Gate::Release() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    armed_ = false;
  }
  changed_.notify_all();
}

// An unarmed gate costs only the check. An armed one first announces the block to WaitBlocked,
// which sleeps on the same condition variable, then waits; the wait gives up the lock so that
// Release can get in. The predicate sends the thread back to sleep on wake-ups that were not a
// release.
void Gate::Pass() {
  std::unique_lock<std::mutex> hold(lock_);
  if (!armed_) return;
  blocked_ = true;
  changed_.notify_all();
  changed_.wait(hold, [this] { return !armed_; });
}

// Returns true at once if a caller has already arrived and false when the time runs out, so a test
// need not win a race with the scanning thread.
bool Gate::WaitBlocked(int timeoutMs) {
  std::unique_lock<std::mutex> hold(lock_);
  return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [this] { return blocked_; });
}

namespace {

class FakeMaster : public IDiscMaster {
 public:
  explicit FakeMaster(FakeScript script) : script_(std::move(script)) {}
  HRESULT IsSupportedEnvironment(bool* supported) override {
    if (Succeeded(script_.supportedHr)) *supported = script_.supported;
    return script_.supportedHr;
  }
  // A scripted `count` overrides the number of items and may disagree with it. With one item and a
  // count of 3, GetItem(1) returns E_INVALIDARG, which lets a test play a list that shrinks during
  // enumeration.
  HRESULT GetCount(std::int32_t* count) override {
    if (Failed(script_.countHr)) return script_.countHr;
    *count = script_.count ? *script_.count : static_cast<std::int32_t>(script_.items.size());
    return S_OK;
  }
  HRESULT GetItem(std::int32_t index, QString* uniqueId) override {
    if (index < 0 || index >= static_cast<std::int32_t>(script_.items.size())) return E_INVALIDARG;
    const FakeItem& item = script_.items[static_cast<size_t>(index)];
    if (Succeeded(item.hr)) *uniqueId = item.id;
    return item.hr;
  }

 private:
  FakeScript script_;
};

class FakeRecorder : public IRecorder {
 public:
  explicit FakeRecorder(FakeScript script) : script_(std::move(script)) {}
  // An id without a script entry counts as a missing device. Drive and id are stored only after
  // success, so a failed open leaves the earlier state, which is an empty drive on a new object.
  HRESULT InitializeDiscRecorder(const QString& uniqueId) override {
    auto it = script_.recorders.find(uniqueId);
    if (it == script_.recorders.end()) return E_IMAPI_RECORDER_NO_SUCH_DEVICE;
    if (Failed(it->second.initHr)) return it->second.initHr;
    drive_ = it->second;
    id_ = uniqueId;
    return S_OK;
  }
  // `volumesHr` is separate from `initHr`, so a drive can open and still refuse to list its
  // volumes.
  HRESULT GetVolumePathNames(QStringList* paths) override {
    if (Failed(drive_.volumesHr)) return drive_.volumesHr;
    *paths = drive_.volumes;
    return S_OK;
  }
  HRESULT GetProductId(QString* product) override {
    *product = drive_.product;
    return S_OK;
  }
  HRESULT EjectMedia() override { return drive_.ejectHr; }
  HRESULT GetUniqueId(QString* uniqueId) override {
    *uniqueId = id_;
    return S_OK;
  }

 private:
  FakeScript script_;
  FakeDrive drive_;
  QString id_;
};

class FakeEventArgs : public IWriteEventArgs {
 public:
  explicit FakeEventArgs(const FakeEvent& event) : event_(event) {}
  HRESULT GetCurrentAction(std::int32_t* action) override {
    if (event_.failing & kFailAction) return E_FAIL;
    *action = event_.action;
    return S_OK;
  }
  HRESULT GetElapsedTime(std::int32_t* v) override { return Field(0, v); }
  HRESULT GetRemainingTime(std::int32_t* v) override { return Field(1, v); }
  HRESULT GetTotalTime(std::int32_t* v) override { return Field(2, v); }
  HRESULT GetStartLba(std::int32_t* v) override { return Field(3, v); }
  HRESULT GetSectorCount(std::int32_t* v) override { return Field(4, v); }
  HRESULT GetLastReadLba(std::int32_t* v) override { return Field(5, v); }
  HRESULT GetLastWrittenLba(std::int32_t* v) override { return Field(6, v); }
  HRESULT GetTotalSystemBuffer(std::int32_t* v) override { return Field(7, v); }
  HRESULT GetUsedSystemBuffer(std::int32_t* v) override { return Field(8, v); }
  HRESULT GetFreeSystemBuffer(std::int32_t* v) override { return Field(9, v); }

 private:
  // The index serves both as the position in `values` and as the bit in `failing`. With `failing`
  // 0x5, bits 0 and 2 are set, so elapsed and total time fail while the other getters work.
  HRESULT Field(int index, std::int32_t* value) {
    if (event_.failing & (1u << index)) return E_FAIL;
    *value = event_.values[index];
    return S_OK;
  }
  FakeEvent event_;
};

class FakeWriter : public IDataWriter {
 public:
  FakeWriter(FakeScript script, FakeRecord* record) : script_(std::move(script)), record_(record) {}

  // The recorder argument is ignored; the script alone decides. A failed query and a successful
  // query that answers no are separate results.
  HRESULT IsRecorderSupported(IRecorder*, bool* supported) override {
    if (Succeeded(script_.isSupportedHr)) *supported = script_.isSupported;
    return script_.isSupportedHr;
  }
  HRESULT PutRecorder(std::shared_ptr<IRecorder> recorder) override {
    if (Failed(script_.putRecorderHr)) return script_.putRecorderHr;
    recorder_ = std::move(recorder);
    return S_OK;
  }
  HRESULT GetRecorder(std::shared_ptr<IRecorder>* recorder) override {
    *recorder = recorder_;
    return S_OK;
  }
  HRESULT PutClientName(const QString& name) override {
    if (Failed(script_.clientNameHr)) return script_.clientNameHr;
    std::lock_guard<std::mutex> hold(record_->lock);
    record_->clientName = name;
    return S_OK;
  }
  HRESULT GetSupportedMediaTypes(std::vector<std::int32_t>* types) override {
    if (Failed(script_.mediaTypesHr)) return script_.mediaTypesHr;
    *types = {kMediaTypeCdR, kMediaTypeDvdPlusR};
    return S_OK;
  }
  HRESULT GetCurrentMediaStatus(std::int32_t* state) override {
    if (Failed(script_.mediaStatusHr)) return script_.mediaStatusHr;
    *state = script_.mediaStatus;
    return S_OK;
  }
  HRESULT GetFreeSectorsOnMedia(std::int32_t* sectors) override {
    if (Failed(script_.freeSectorsHr)) return script_.freeSectorsHr;
    *sectors = script_.freeSectors;
    return S_OK;
  }
  HRESULT GetCurrentPhysicalMediaType(std::int32_t* type) override {
    *type = kMediaTypeDvdPlusR;
    return S_OK;
  }
  HRESULT GetMediaHeuristicallyBlank(bool* blank) override {
    *blank = true;
    return S_OK;
  }
  HRESULT GetMultisessionInterfaces(std::shared_ptr<IMultisessionInfo>*) override { return E_NOTIMPL; }
  HRESULT PutForceMediaToBeClosed(bool close) override {
    std::lock_guard<std::mutex> hold(record_->lock);
    record_->forceClose = close;
    return S_OK;
  }
  // Attempts are counted before any failure. One sink can be registered at a time, so a second
  // Advise without an Unadvise between them fails.
  HRESULT Advise(IWriteEventSink* sink, std::uint32_t* cookie) override {
    ++record_->advises;
    if (Failed(script_.adviseHr)) return script_.adviseHr;
    if (sink_ != nullptr) return E_FAIL;
    sink_ = sink;
    *cookie = 0x5eed;
    std::lock_guard<std::mutex> hold(record_->lock);
    record_->adviseCookie = *cookie;
    return S_OK;
  }
  // Any cookie is accepted and ends the registration; the value is recorded so that a test can
  // compare it with the one Advise gave out.
  HRESULT Unadvise(std::uint32_t cookie) override {
    ++record_->unadvises;
    {
      std::lock_guard<std::mutex> hold(record_->lock);
      record_->unadviseCookie = cookie;
    }
    sink_ = nullptr;
    return S_OK;
  }
  HRESULT Write(std::shared_ptr<IImageStream> stream) override {
    ++record_->writes;
    if (!stream) return E_POINTER;
    // Read on the calling thread before the event thread starts, so one sink receives the whole
    // run even if the registration changes meanwhile.
    IWriteEventSink* sink = sink_;
    std::thread events([this, sink] {
      for (size_t i = 0; i < script_.events.size(); ++i) {
        // Set before Update, so that a CancelWrite made inside the callback records this event's
        // index. The record's lock is not held during Update, since CancelWrite takes it.
        current_ = static_cast<int>(i);
        FakeEventArgs args(script_.events[i]);
        ++record_->eventsRaised;
        if (sink != nullptr) sink->Update(this, &args);
      }
    });
    // Joining makes Write return after the last event, which also keeps `this` valid for the
    // thread. Cancelling does not cut the events short: with three events and a cancel during the
    // second, `cancelAtEvent` holds 1, `eventsRaised` reaches 3 and the result is
    // `cancelledWriteHr`.
    events.join();
    return cancelled_ ? script_.cancelledWriteHr : script_.writeHr;
  }
  HRESULT CancelWrite() override {
    cancelled_ = true;
    ++record_->cancels;
    std::lock_guard<std::mutex> hold(record_->lock);
    record_->cancelAtEvent.push_back(current_);
    return S_OK;
  }

 private:
  FakeScript script_;
  FakeRecord* record_;
  std::shared_ptr<IRecorder> recorder_;
  IWriteEventSink* sink_ = nullptr;
  // Atomic because CancelWrite may come from the event thread or another one. It is not reset, so
  // later writes on the same writer also end as cancelled.
  std::atomic<bool> cancelled_{false};
  // -1 until the first event, so a cancel made before that is recorded as -1.
  std::atomic<int> current_{-1};
};

// Claims a size of one sector, but Read delivers 0 bytes; it suits a writer that needs a non-null
// stream and ignores the content.
class FakeImageStream : public IImageStream {
 public:
  HRESULT GetSize(std::int64_t* bytes) override {
    *bytes = kSectorSize;
    return S_OK;
  }
  HRESULT Read(void*, std::int64_t, std::int64_t* read) override {
    *read = 0;
    return S_OK;
  }
  HRESULT Rewind() override { return S_OK; }
  std::int32_t StartSector() const override { return 0; }
  QByteArray HeaderOverwrite() const override { return {}; }
};

}  // namespace

FakeBurnPlatform::FakeBurnPlatform(FakeScript script) : script_(std::move(script)) {}

HRESULT FakeBurnPlatform::CreateDiscMaster(std::unique_ptr<IDiscMaster>* master) {
  // The gate comes before the count and the script copy. While a caller is held here,
  // `mastersCreated` has not moved yet, and a script set in the meantime is the one that applies.
  masterGate.Pass();
  ++record.mastersCreated;
  const FakeScript script = Script();
  if (Failed(script.masterCreateHr)) return script.masterCreateHr;
  *master = std::make_unique<FakeMaster>(script);
  return S_OK;
}

HRESULT FakeBurnPlatform::CreateRecorder(std::shared_ptr<IRecorder>* recorder) {
  const FakeScript script = Script();
  if (Failed(script.recorderCreateHr)) return script.recorderCreateHr;
  *recorder = std::make_shared<FakeRecorder>(script);
  return S_OK;
}

HRESULT FakeBurnPlatform::CreateDataWriter(std::unique_ptr<IDataWriter>* writer) {
  // Counts attempts, including those the script makes fail, so 0 proves that no writer was
  // requested.
  ++record.writersCreated;
  const FakeScript script = Script();
  if (Failed(script.writerCreateHr)) return script.writerCreateHr;
  *writer = std::make_unique<FakeWriter>(script, &record);
  return S_OK;
}

HRESULT FakeBurnPlatform::CreateFileSystemImage(std::unique_ptr<IFileSystemImage>*) { return E_NOTIMPL; }

void FakeBurnPlatform::SetScript(FakeScript script) {
  std::lock_guard<std::mutex> hold(lock_);
  script_ = std::move(script);
}

// Returns a copy, so callers can read it after the lock is gone while another thread replaces the
// script.
FakeScript FakeBurnPlatform::Script() {
  std::lock_guard<std::mutex> hold(lock_);
  return script_;
}

ScopedFakePlatform::ScopedFakePlatform(FakeScript script)
    : fake_(std::make_shared<FakeBurnPlatform>(std::move(script))) {
  SetBurnPlatform(fake_);
}

// The body runs before `fake_` is released, so the fake is uninstalled while still alive. Objects
// declared after this one in a test are destroyed first, which keeps the record valid for their
// writers.
ScopedFakePlatform::~ScopedFakePlatform() { SetBurnPlatform(nullptr); }

std::shared_ptr<IImageStream> MakeFakeImageStream() { return std::make_shared<FakeImageStream>(); }
