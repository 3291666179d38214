// The window as a run's thread sees it, for either window: every operation is carried over to
// the GUI thread in the order it was made, and a box holds the run until the user has closed it.
// The window owns the view and outlives the run; what is still on its way when the window goes
// is dropped.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "app/window_view.h"

namespace ombrik {

// `Window` gives Post(call), which runs call(window) in the GUI thread behind the calls before
// it; Row, a list row made of three texts; and the view's operations on its own texts
// (SetRunning, ShowListCaption, ClearTracks, AddRows, ShowStatus, ShowProgress, ShowError,
// ShowNotice). `ToText` makes the window's text of UTF-8.
template <typename Window, auto ToText>
class PostedRunView final : public WindowView {
 public:
  PostedRunView(Window& window, std::stop_token stop) : window_(window), stop_(std::move(stop)) {}

  void SetRunning(bool running) override {
    window_.Post([running](Window& w) { w.SetRunning(running); });
  }
  void ShowListCaption(const std::string& text) override {
    window_.Post([text = ToText(text)](Window& w) { w.ShowListCaption(text); });
  }
  void ClearTracks() override {
    window_.Post([](Window& w) { w.ClearTracks(); });
  }
  void AddTracks(std::span<const Track> tracks) override {
    // The texts are made here, so that the GUI thread only takes them in.
    std::vector<typename Window::Row> rows;
    rows.reserve(tracks.size());
    for (const Track& t : tracks) rows.push_back({ToText(t.number), ToText(t.title), ToText(t.playPath)});
    window_.Post([rows = std::move(rows)](Window& w) mutable { w.AddRows(std::move(rows)); });
  }
  void ShowStatus(const std::string& text) override {
    window_.Post([text = ToText(text)](Window& w) { w.ShowStatus(text); });
  }
  void ShowProgress(int percent) override {
    window_.Post([percent](Window& w) { w.ShowProgress(percent); });
  }
  void ShowError(const std::string& text, const std::string& title) override {
    WaitForBox([text = ToText(text), title = ToText(title)](Window& w) { w.ShowError(text, title); });
  }
  void ShowNotice(const std::string& text) override {
    WaitForBox([text = ToText(text)](Window& w) { w.ShowNotice(text); });
  }
  void OpenError(const std::string& text, const std::string& title, std::function<void()> closed) override {
    if (stop_.stop_requested()) {  // the window is closing: no new box
      closed();
      return;
    }
    window_.Post([text = ToText(text), title = ToText(title), stop = stop_, closed = std::move(closed)](Window& w) {
      if (!stop.stop_requested()) w.ShowError(text, title);
      closed();
    });
  }

 private:
  // Shows a box in the GUI thread and holds the run until it is closed.
  template <typename F>
  void WaitForBox(F show) {
    if (stop_.stop_requested()) return;  // the window is closing: no new box
    struct Box {
      std::mutex mutex;
      std::condition_variable_any closed;
      bool done = false;
    };
    auto box = std::make_shared<Box>();
    window_.Post([box, stop = stop_, show = std::move(show)](Window& w) {
      // Asked for just before the window began to close: the run no longer waits for it, and a
      // box now would only hold the closing window up.
      if (!stop.stop_requested()) show(w);
      const std::lock_guard lock(box->mutex);
      box->done = true;
      box->closed.notify_all();
    });
    std::unique_lock lock(box->mutex);
    box->closed.wait(lock, stop_, [&box] { return box->done; });
  }

  Window& window_;
  std::stop_token stop_;
};

}  // namespace ombrik
