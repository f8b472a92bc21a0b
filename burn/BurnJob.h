#pragma once
// What a burn worker gets from the burn window, and how the window starts one.
//
// The start command copies everything one burn depends on (policy, close-disc flag, title,
// password code, level) into BurnJobSettings before the worker starts, so the burn follows one
// policy even when another arrives meanwhile. The worker reaches the window's widgets only
// through the window channel (Window()) and the calls below, each safe from the worker's thread.

#include "core/PolicyChannel.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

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

class IBurnWindow {
 public:
  virtual ~IBurnWindow() = default;

  // The window the worker's messages and boxes go to; null once it is gone.
  virtual QObject* Window() const = 0;
  // The recorder list box; read it only on the window's thread (ReadSelectedEntry does).
  virtual const IRecorderListBox* RecorderListBox() const = 0;
  // The cancel request, read under the window's cancel lock.
  virtual bool IsCancelRequested() const = 0;
  // The copy the start command made for this burn.
  virtual const BurnJobSettings& Settings() const = 0;
  virtual DiscLayout& Layout() = 0;

  // The physical media type of this burn, stored before the image is built.
  virtual void SetMediaType(std::int32_t type) = 0;
  virtual std::int32_t MediaType() const = 0;
  // The data format while it writes, null otherwise.
  virtual void SetRunningJob(CDiscFormatData* job) = 0;

  // The start button's disabled face: the burning picture while the worker runs, the normal one
  // when it ends (bitmap ids, see resources/BitmapIds.h).
  virtual void SetStartDisabledImage(int bitmapId) = 0;
  // Empties the progress bar's text and sets its position to 0.
  virtual void ResetProgress() = 0;
};

// The worker's body, run on a thread the window creates for each burn; it returns when the burn
// has ended. The window opens the layout again once it has returned.
using BurnWorkerEntry = std::function<void(IBurnWindow& window)>;

// The body the start command runs: BurnWorker (burn/BurnWorker.h) until replaced. With none
// (nullptr) no worker thread is created and the start command leaves the buttons as they were.
// Replace it before the window starts a burn.
void SetBurnWorkerEntry(BurnWorkerEntry entry);
BurnWorkerEntry GetBurnWorkerEntry();
