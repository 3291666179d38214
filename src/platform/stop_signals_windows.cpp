#include "platform/stop_signals.h"

#include <windows.h>

#include <atomic>

namespace ombrik::platform {
namespace {

std::atomic<std::function<void(int)>*> installed{nullptr};

// Runs on a thread the system starts for it.
BOOL WINAPI Handle(DWORD event) {
  std::function<void(int)>* onStop = installed.load();
  if (!onStop) return FALSE;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      (*onStop)(kInterrupt);
      return TRUE;
    case CTRL_CLOSE_EVENT:
      (*onStop)(kTerminate);
      // The system ends the process once this returns (or after five seconds): the run gets
      // the time to stop as asked, and the process ends sooner when it does.
      ::Sleep(4500);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

StopSignals::StopSignals(std::function<void(int)> onStop) : onStop_(std::move(onStop)) {
  installed.store(&onStop_);
  ::SetConsoleCtrlHandler(&Handle, TRUE);
}

StopSignals::~StopSignals() {
  ::SetConsoleCtrlHandler(&Handle, FALSE);
  installed.store(nullptr);
}

}  // namespace ombrik::platform
