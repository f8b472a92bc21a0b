// The data writer of the default platform. It checks the calls, runs each write on a thread of
// its own (the event thread) and raises the write events there; the medium work itself belongs
// to the recorder's backend.

#include "core/RunLog.h"
#include "platform/PlatformBackend.h"
#include "platform/SessionVerifier.h"
#include "platform/WriteEvents.h"

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

namespace zel {

namespace {

// What the calls that need a recorder answer before PutRecorder succeeded.
constexpr HRESULT kNoRecorder = E_IMAPI_DF2DATA_RECORDER_NOT_SUPPORTED;

// Trimming only decides emptiness: " App " passes and PutClientName keeps its spaces, while
// "App\n" is refused, because the loop looks at the untrimmed name.
bool IsValidClientName(const QString& name) {
  if (name.trimmed().isEmpty()) return false;
  for (QChar c : name) {
    if (c.category() == QChar::Other_Control) return false;
  }
  return true;
}

class DataWriter;

// Stands between the backend's WriteSession and the writer: takes progress reports on the event
// thread, raises those the pacer lets through and answers with the cancel state. Write makes a new
// one for each write, so pacing and elapsed time start afresh.
class EventMonitor final : public IWriteMonitor {
 public:
  explicit EventMonitor(DataWriter* writer) : writer_(writer), started_(WriteEventPacer::Clock::now()) {}
  bool Report(const WriteFacts& facts) override;
  bool CancelRequested() const override;
  const WriteFacts& LastFacts() const { return last_; }

 private:
  DataWriter* writer_;
  WriteEventPacer pacer_;
  WriteEventPacer::Clock::time_point started_;
  WriteFacts last_;
};

class DataWriter final : public IDataWriter {
 public:
  ~DataWriter() override = default;

  HRESULT IsRecorderSupported(IRecorder* recorder, bool* supported) override {
    if (recorder == nullptr || supported == nullptr) return E_POINTER;
    auto* backend = dynamic_cast<IBackendRecorder*>(recorder);
    *supported = backend != nullptr && backend->CanWrite();
    return S_OK;
  }

  // A failure at any step leaves the earlier recorder and medium in place, because the members
  // change only after OpenMedium succeeded. A running write refuses the call, since the event
  // thread is using medium_.
  HRESULT PutRecorder(std::shared_ptr<IRecorder> recorder) override {
    if (writing_) return E_IMAPI_DF2DATA_WRITE_IN_PROGRESS;
    if (!recorder) return E_POINTER;
    auto* backend = dynamic_cast<IBackendRecorder*>(recorder.get());
    if (backend == nullptr || !backend->CanWrite()) return E_IMAPI_DF2DATA_RECORDER_NOT_SUPPORTED;
    std::unique_ptr<IMediumAccess> medium;
    const HRESULT hr = backend->OpenMedium(&medium);
    if (Failed(hr)) return hr;
    medium_ = std::move(medium);
    recorder_ = std::move(recorder);
    return S_OK;
  }

  HRESULT GetRecorder(std::shared_ptr<IRecorder>* recorder) override {
    if (recorder == nullptr) return E_POINTER;
    if (!recorder_) return kNoRecorder;
    *recorder = recorder_;
    return S_OK;
  }

  HRESULT PutClientName(const QString& name) override {
    if (!IsValidClientName(name)) return E_IMAPI_DF2DATA_CLIENT_NAME_IS_NOT_VALID;
    clientName_ = name;
    return S_OK;
  }

  // Like the queries below, checks the out pointer first, answers kNoRecorder until PutRecorder
  // has set medium_, then passes on the medium's own result.
  HRESULT GetSupportedMediaTypes(std::vector<std::int32_t>* types) override {
    if (types == nullptr) return E_POINTER;
    return medium_ ? medium_->GetSupportedMediaTypes(types) : kNoRecorder;
  }
  HRESULT GetCurrentMediaStatus(std::int32_t* state) override {
    if (state == nullptr) return E_POINTER;
    return medium_ ? medium_->GetMediaState(state) : kNoRecorder;
  }
  HRESULT GetFreeSectorsOnMedia(std::int32_t* sectors) override {
    if (sectors == nullptr) return E_POINTER;
    return medium_ ? medium_->GetFreeSectors(sectors) : kNoRecorder;
  }
  HRESULT GetCurrentPhysicalMediaType(std::int32_t* type) override {
    if (type == nullptr) return E_POINTER;
    return medium_ ? medium_->GetPhysicalMediaType(type) : kNoRecorder;
  }
  HRESULT GetMediaHeuristicallyBlank(bool* blank) override {
    if (blank == nullptr) return E_POINTER;
    return medium_ ? medium_->GetHeuristicallyBlank(blank) : kNoRecorder;
  }
  HRESULT GetMultisessionInterfaces(std::shared_ptr<IMultisessionInfo>* info) override {
    if (info == nullptr) return E_POINTER;
    return medium_ ? medium_->GetMultisessionInfo(info) : kNoRecorder;
  }

  HRESULT PutForceMediaToBeClosed(bool close) override {
    if (writing_) return E_IMAPI_DF2DATA_WRITE_IN_PROGRESS;
    forceClose_ = close;
    return S_OK;
  }

  // Holds one sink at a time; a second Advise gets E_FAIL until Unadvise. Cookies count up from 1,
  // so the next sink gets 2 and a late Unadvise(1) is refused.
  HRESULT Advise(IWriteEventSink* sink, std::uint32_t* cookie) override {
    if (sink == nullptr || cookie == nullptr) return E_POINTER;
    std::lock_guard lock(sinkLock_);
    if (sink_ != nullptr) return E_FAIL;
    sink_ = sink;
    cookie_ = nextCookie_++;
    *cookie = cookie_;
    return S_OK;
  }

  // Raise holds the same lock during Update, so a call from another thread waits for a running
  // event, and once it returns the old sink gets no more.
  HRESULT Unadvise(std::uint32_t cookie) override {
    std::lock_guard lock(sinkLock_);
    if (sink_ == nullptr || cookie != cookie_) return E_INVALIDARG;
    sink_ = nullptr;
    cookie_ = 0;
    return S_OK;
  }

  // Blocks the caller until the event thread has ended, so the lambda may capture locals by
  // reference, and hr and error can be read after the join without a lock.
  HRESULT Write(std::shared_ptr<IImageStream> stream) override {
    if (!stream) return E_POINTER;
    if (!medium_) return kNoRecorder;
    if (writing_.exchange(true)) return E_IMAPI_DF2DATA_WRITE_IN_PROGRESS;
    // Clears a cancel left from the previous write, which would otherwise make the first Report
    // return false.
    cancel_ = false;
    HRESULT hr = E_FAIL;
    QString error;
    try {
      std::thread events([&] {
        EventMonitor monitor(this);
        hr = medium_->WriteSession(*stream, forceClose_, VerificationLevelOr(medium_->DefaultVerification()),
                                   monitor, &error);
        if (Succeeded(hr)) {
          // Builds the closing event from the last facts: after a report of 950 of 1000 sectors
          // the sink sees 1000 of 1000 and no buffer in use.
          WriteFacts done = monitor.LastFacts();
          done.action = kWriteCompleted;
          done.sectorsRead = done.sectorsWritten = done.sectorCount;
          done.bufferUsed = 0;
          monitor.Report(done);
        }
      });
      events.join();
    } catch (const std::system_error&) {
      hr = E_OUTOFMEMORY;
      error = QStringLiteral("the write thread could not be started");
    }
    writing_ = false;
    if (Failed(hr)) {
      WriteRunLog(QStringLiteral("Data writer (%1): write failed, %2: %3")
                      .arg(clientName_, HResultHex(hr), error));
    }
    return hr;
  }

  HRESULT CancelWrite() override {
    // A cancel outside a write is ignored. This takes no lock and merely sets a flag that the
    // backend sees through the monitor.
    if (writing_) cancel_ = true;
    return S_OK;
  }

  bool cancelled() const { return cancel_; }

  void Raise(const WriteEventValues& values) {
    WriteEventArgs args(values);
    std::lock_guard lock(sinkLock_);
    if (sink_ != nullptr) sink_->Update(this, &args);
  }

 private:
  // Declared before medium_, so the medium is destroyed first, while the recorder it was opened
  // from is still held.
  std::shared_ptr<IRecorder> recorder_;
  std::unique_ptr<IMediumAccess> medium_;
  QString clientName_;
  bool forceClose_ = false;
  // Recursive: the sink may call Unadvise from inside Update. Lock order: this lock, then any lock
  // the sink takes in Update; a sink never calls Advise or Unadvise holding its own lock.
  std::recursive_mutex sinkLock_;
  IWriteEventSink* sink_ = nullptr;
  std::uint32_t cookie_ = 0;
  std::uint32_t nextCookie_ = 1;
  std::atomic<bool> writing_{false};
  std::atomic<bool> cancel_{false};
};

bool EventMonitor::Report(const WriteFacts& facts) {
  if (writer_->cancelled()) return false;
  // Kept before pacing, so the closing event in Write starts from the newest facts even when the
  // pacer held that report back.
  last_ = facts;
  const auto now = WriteEventPacer::Clock::now();
  if (pacer_.Due(facts.action, facts.sectorsWritten, facts.sectorCount, now)) {
    const double elapsed = std::chrono::duration<double>(now - started_).count();
    writer_->Raise(MakeWriteEventValues(facts, elapsed));
  }
  // Asked again because the sink may have called CancelWrite during Raise; the backend then learns
  // of it from this report.
  return !writer_->cancelled();
}

bool EventMonitor::CancelRequested() const { return writer_->cancelled(); }

}  // namespace

std::unique_ptr<IDataWriter> NewDataWriter() { return std::make_unique<DataWriter>(); }

}  // namespace zel
