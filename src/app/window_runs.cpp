/*
 * Derives the options the album library takes for listing and downloading from the run settings,
 * and builds the two button handlers around them. Both handlers capture one shared presenter, so
 * tracks listed by an extraction remain for a later download.
 */
#include "app/window_runs.h"

#include <memory>
#include <utility>

#include "app/presenter.h"

namespace ombrik {

RunSettings WindowSettingsFromEnvironment(const Environment& environment) {
  return MakeRunSettings({}, kWindowRetries, environment);
}

ListingOptions WindowListingOptions(const RunSettings& settings) {
  ListingOptions options;
  options.apiOrigin = settings.apiOrigin;
  options.retry = settings.retry;
  options.network = settings.network;
  return options;
}

DownloadOptions WindowDownloadOptions(const RunSettings& settings) {
  // The window fetches one track at a time and replaces what is there.
  DownloadOptions options;
  options.fetch.retry = settings.retry;
  options.fetch.network = settings.network;
  return options;
}

RunHandlers ProgramRunHandlers(const RunSettings& settings) {
  // Shared ownership keeps the presenter alive while either handler exists.
  auto presenter = std::make_shared<Presenter>();
  // Options are computed once and copied into each closure; later changes to `settings` don't
  // reach the runs.
  return {[presenter, options = WindowListingOptions(settings)](WindowView& view, const RunInput& input,
                                                                std::stop_token stop) {
            presenter->RunExtraction(view, input.link, options, std::move(stop));
          },
          [presenter, options = WindowDownloadOptions(settings)](WindowView& view, const RunInput& input,
                                                                 std::stop_token stop) {
            presenter->RunDownload(view, input.folder, options, std::move(stop));
          }};
}

}  // namespace ombrik
