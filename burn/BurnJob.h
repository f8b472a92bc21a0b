#pragma once
// What a burn worker gets, and which body the burn runner (burn/BurnRunner.h) starts.
//
// The start command copies everything one burn depends on (policy, close-disc flag, title,
// password code, level) into BurnJobSettings before the worker starts, so the burn follows one
// policy even when another arrives meanwhile. The worker reaches the window's widgets only
// through the window channel (Window()) and IBurnView, which says what happens and leaves the
// pictures to the window.

#include "core/PolicyChannel.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

namespace zel {

class CDiscFormatData;
class DiscLayout;
class IRecorderListBox;

struct BurnJobSettings {
  BurnPolicy policy;
  bool closeDisc = false;          // the close-disc flag shown by check box 1012
  QString discTitle;               // the title field when the burn was started
  std::uint32_t passwordCode = 0;  // secure burns only
  QString levelText;               // secure burns only
};

// What a burn shows and touches in the window it runs for. The window implements it; every call
// is safe from the worker's thread.
class IBurnView {
 public:
  virtual ~IBurnView() = default;

  // The window the worker's messages and boxes go to; null once it is gone.
  virtual QObject* Window() const = 0;
  // The recorder list box; read it only on the window's thread (ReadSelectedEntry does).
  virtual const IRecorderListBox* RecorderListBox() const = 0;
  virtual DiscLayout& Layout() = 0;

  // The worker has begun: the window shows that a burn runs.
  virtual void BurningStarted() = 0;
  // The worker is about to end: the window shows its idle look again.
  virtual void BurningEnded() = 0;
  // Empties the progress bar's text and sets its position to 0.
  virtual void ResetProgress() = 0;
};

// What a burn worker gets: the window's view and the state of this one burn.
class IBurnWindow : public IBurnView {
 public:
  // The cancel request, read under the cancel lock.
  virtual bool IsCancelRequested() const = 0;
  // The copy the start command made for this burn.
  virtual const BurnJobSettings& Settings() const = 0;

  // The physical media type of this burn, stored before the image is built.
  virtual void SetMediaType(std::int32_t type) = 0;
  virtual std::int32_t MediaType() const = 0;
  // The data format while it writes, null otherwise.
  virtual void SetRunningJob(CDiscFormatData* job) = 0;
};

// The worker's body, run on the thread the runner creates for each burn; it returns when the burn
// has ended. The runner opens the layout again once it has returned.
using BurnWorkerEntry = std::function<void(IBurnWindow& window)>;

// The body the runner starts: BurnWorker (burn/BurnWorker.h) until replaced. With none (nullptr)
// no worker thread is created and the start command leaves the buttons as they were. Replace it
// before a burn starts.
void SetBurnWorkerEntry(BurnWorkerEntry entry);
BurnWorkerEntry GetBurnWorkerEntry();

}  // namespace zel
