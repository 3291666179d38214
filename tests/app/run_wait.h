// A press starts its run on the window's worker thread and returns at once; a test waits for the
// run's end with the GUI thread serving events, as the program's own loop does.
#pragma once

#include <QTest>
#include <chrono>

#include "app/main_window.h"

namespace ombrik::testing {

// Serves the GUI thread's events until the window's run, and any run queued behind it, has
// ended and everything it did is shown; false when that has not happened within the deadline.
inline bool WaitForRunEnd(const MainWindow& window, std::chrono::milliseconds deadline = std::chrono::seconds(90)) {
  return QTest::qWaitFor([&window] { return !window.RunActive(); }, static_cast<int>(deadline.count()));
}

}  // namespace ombrik::testing
