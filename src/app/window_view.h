// What the window's presenter does to the window, in the window's own terms: it is running or
// idle, it shows the tracks, a status, the progress, an error or a notice. The presenter calls
// these from the run's thread; the Qt window carries each one over to the GUI thread in order.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "album/track.h"

namespace ombrik {

class WindowView {
 public:
  virtual ~WindowView() = default;

  // Running: the buttons and boxes that start a run or change what it takes are off until the
  // window is idle again (the list and the status bar stay as they are).
  virtual void SetRunning(bool running) = 0;

  // The caption over the track list.
  virtual void ShowListCaption(const std::string& text) = 0;
  // The list: all rows go, or the tracks (number, title, play address) come at its end.
  virtual void ClearTracks() = 0;
  virtual void AddTracks(std::span<const Track> tracks) = 0;

  // The status bar's own part.
  virtual void ShowStatus(const std::string& text) = 0;
  // The progress bar, shown from now on, at `percent` (0 to 100).
  virtual void ShowProgress(int percent) = 0;

  // A modal box with an OK button, an error's or a notice's; each returns once the user has
  // closed it, or the window is closing. An empty title is the window's usual one. Lines are
  // broken by "\n".
  virtual void ShowError(const std::string& text, const std::string& title) = 0;
  virtual void ShowNotice(const std::string& text) = 0;
  // The error box without waiting for it: `closed` runs, on any thread, once the user has
  // closed it, or at once when the window is closing.
  virtual void OpenError(const std::string& text, const std::string& title, std::function<void()> closed) = 0;
};

}  // namespace ombrik
