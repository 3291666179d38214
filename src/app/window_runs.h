// What a window's two runs are and what they are told, without any toolkit: the Qt window on
// Linux and the native window on Windows start the same runs on the same presenter.
#pragma once

#include <functional>
#include <stop_token>
#include <string>

#include "app/window_view.h"
#include "catalogue/listing.h"
#include "download/download.h"
#include "frontend/settings.h"

namespace ombrik {

// What a run is given, read from the window on the GUI thread when the run starts.
struct RunInput {
  std::string link;    // the link box
  std::string folder;  // the folder box
};

// A long run started by a button: the extraction or the download. It runs on the window's
// worker thread; `view` carries what it does over to the GUI thread. Once `stop` is requested
// (the window is closing) it should end soon.
using RunHandler = std::function<void(WindowView& view, const RunInput& input, std::stop_token stop)>;

struct RunHandlers {
  RunHandler extract;   // "提取音频列表"
  RunHandler download;  // "下载"
};

// Further tries of a page or track that failed in a way that can heal.
inline constexpr int kWindowRetries = 2;

// What the window's runs are told, from the environment (OMBRIK_API_ORIGIN, OMBRIK_CA_FILE,
// OMBRIK_INSECURE=1) with the window's own defaults.
RunSettings WindowSettingsFromEnvironment(const Environment& environment = ProcessVariable);

// What the window's two runs ask of the album library, from the settings.
ListingOptions WindowListingOptions(const RunSettings& settings);
DownloadOptions WindowDownloadOptions(const RunSettings& settings);

// The run handlers of the program's two buttons: one presenter, which keeps the listed tracks
// from the extraction to the downloads, behind both.
RunHandlers ProgramRunHandlers(const RunSettings& settings);

}  // namespace ombrik
