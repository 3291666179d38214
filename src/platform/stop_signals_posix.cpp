/*
 * Turns SIGINT, SIGTERM and SIGHUP into calls of the stop callback through a self-pipe. The
 * handler writes the signal number as one byte into the pipe, and a thread started by the
 * constructor reads each byte and calls onStop_ outside the signal context. The destructor
 * restores the default actions and then closes the writing end, so the reader's read returns zero
 * and the thread can be joined.
 */
#include "platform/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace ombrik::platform {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
// A signal handler may only write to a descriptor: the self-pipe's writing end.
volatile sig_atomic_t writeEnd = -1;

void Handle(int signal) {
  // errno is saved and restored so that the interrupted code never sees the value left by write.
  const int saved = errno;
  const char byte = static_cast<char>(signal);
  if (writeEnd >= 0) [[maybe_unused]]
    const auto n = ::write(writeEnd, &byte, 1);
  errno = saved;
}

}  // namespace

static_assert(SIGINT == kInterrupt && SIGHUP == kHangUp && SIGTERM == kTerminate);

StopSignals::StopSignals(std::function<void(int)> onStop) : onStop_(std::move(onStop)) {
  if (::pipe2(pipe_, O_CLOEXEC) != 0) return;
  thread_ = std::thread([this] {
    for (;;) {
      char byte;
      const auto n = ::read(pipe_[0], &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // the writing end is closed: stopped watching
      onStop_(static_cast<unsigned char>(byte));
    }
  });
  writeEnd = pipe_[1];
  struct sigaction action {};
  action.sa_handler = &Handle;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : kSignals) ::sigaction(signal, &action, nullptr);
}

StopSignals::~StopSignals() {
  if (pipe_[0] < 0) return;
  for (const int signal : kSignals) ::signal(signal, SIG_DFL);
  writeEnd = -1;
  ::close(pipe_[1]);
  if (thread_.joinable()) thread_.join();
  ::close(pipe_[0]);
}

}  // namespace ombrik::platform
