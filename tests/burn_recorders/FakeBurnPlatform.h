#pragma once
// A scripted burn platform: every result of the recorder, enumeration and data-writer
// operations comes from a FakeScript, so tests reach each failure path. The writer raises its
// scripted write events on a thread of its own while Write runs, as a backend does.

#include "platform/BurnPlatform.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

using namespace zel;


struct FakeItem {
  QString id;
  HRESULT hr = S_OK;
};

struct FakeDrive {
  HRESULT initHr = S_OK;
  HRESULT volumesHr = S_OK;
  QStringList volumes;
  QString product;
  HRESULT ejectHr = S_OK;
};

// One write event: the action and the figures; `failing` names getters that fail (bit per
// field, in the order of WriteProgress, bit 10 = the action itself).
struct FakeEvent {
  std::int32_t action = 0;
  std::int32_t values[10] = {};
  std::uint32_t failing = 0;
};
constexpr std::uint32_t kFailAction = 1u << 10;

struct FakeScript {
  HRESULT masterCreateHr = S_OK;
  HRESULT supportedHr = S_OK;
  bool supported = true;
  HRESULT countHr = S_OK;
  std::optional<std::int32_t> count;  // default: the number of items
  std::vector<FakeItem> items;

  HRESULT recorderCreateHr = S_OK;
  std::map<QString, FakeDrive> recorders;

  HRESULT writerCreateHr = S_OK;
  HRESULT isSupportedHr = S_OK;
  bool isSupported = true;
  HRESULT putRecorderHr = S_OK;
  HRESULT clientNameHr = S_OK;
  HRESULT mediaTypesHr = S_OK;
  HRESULT mediaStatusHr = S_OK;
  std::int32_t mediaStatus = kMediaStateBlank | kMediaStateAppendable;
  HRESULT freeSectorsHr = S_OK;
  std::int32_t freeSectors = 0;

  HRESULT adviseHr = S_OK;
  std::vector<FakeEvent> events;
  HRESULT writeHr = S_OK;
  HRESULT cancelledWriteHr = E_IMAPI_REQUEST_CANCELLED;  // Write's result once CancelWrite was called
};

// What the fake saw.
struct FakeRecord {
  std::atomic<int> mastersCreated{0};
  std::atomic<int> writersCreated{0};
  std::atomic<int> writes{0};
  std::atomic<int> cancels{0};
  std::atomic<int> advises{0};
  std::atomic<int> unadvises{0};
  std::atomic<int> eventsRaised{0};
  std::mutex lock;
  std::vector<int> cancelAtEvent;  // index of the event during which CancelWrite was called
  std::optional<bool> forceClose;
  QString clientName;
  std::uint32_t adviseCookie = 0;
  std::uint32_t unadviseCookie = 0;
};

// Holds the next CreateDiscMaster until released, so a test can act while a rescan runs.
class Gate {
 public:
  void Arm();
  void Release();
  // Called by the fake; blocks while armed.
  void Pass();
  // Waits until a caller is blocked in Pass.
  bool WaitBlocked(int timeoutMs);

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool armed_ = false;
  bool blocked_ = false;
};

class FakeBurnPlatform : public IBurnPlatform {
 public:
  explicit FakeBurnPlatform(FakeScript script = {});

  HRESULT CreateDiscMaster(std::unique_ptr<IDiscMaster>* master) override;
  HRESULT CreateRecorder(std::shared_ptr<IRecorder>* recorder) override;
  HRESULT CreateDataWriter(std::unique_ptr<IDataWriter>* writer) override;
  HRESULT CreateFileSystemImage(std::unique_ptr<IFileSystemImage>* image) override;

  // The script may be changed between operations (under the fake's lock).
  void SetScript(FakeScript script);
  FakeScript Script();

  FakeRecord record;
  Gate masterGate;

 private:
  std::mutex lock_;
  FakeScript script_;
};

// Installs a fresh fake for the lifetime of the object and puts the default back afterwards.
class ScopedFakePlatform {
 public:
  explicit ScopedFakePlatform(FakeScript script = {});
  ~ScopedFakePlatform();
  FakeBurnPlatform& operator*() { return *fake_; }
  FakeBurnPlatform* operator->() { return fake_.get(); }

 private:
  std::shared_ptr<FakeBurnPlatform> fake_;
};

// A stream with a few bytes, enough for a writer that does not read it.
std::shared_ptr<IImageStream> MakeFakeImageStream();
