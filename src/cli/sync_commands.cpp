// Placeholders until the commands that follow albums are built on the sync library.
#include "cli/sync_commands.h"

#include <cstdio>

#include "cli/command_support.h"

namespace ombrik::cli {
namespace {

int NotAvailable() {
  std::fputs("ombrik-cli: not available yet\n", stderr);
  return kUsageOrNoList;
}

}  // namespace

int RunSubscribe(const Options&) { return NotAvailable(); }
int RunUnsubscribe(const Options&) { return NotAvailable(); }
int RunSubscriptions(const Options&) { return NotAvailable(); }
int RunSync(const Options&, const StopOnSignals&) { return NotAvailable(); }

}  // namespace ombrik::cli
