#pragma once
// One burn, from the selected recorder to the emptied layout. Runs on the thread the window
// starts for each burn and returns on every path; the window is reached only through the window
// channel and IBurnWindow.

#include "burn/BurnJob.h"

namespace zel {

// The worker's body (install it with SetBurnWorkerEntry). Worker thread.
void BurnWorker(IBurnWindow& window);

}  // namespace zel
