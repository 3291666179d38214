// The program's one window on Windows, made of native controls at the Qt window's pixel
// positions (scaled to the monitor's dots per inch): the album link, the track list, the
// download folder, a progress bar and a status bar. Its two long runs work on a thread of their
// own; the GUI thread only shows what they report, in the order they report it.
#pragma once

#include <windows.h>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/window_runs.h"

namespace ombrik::win32 {

class NativeWindow {
 public:
  // Outer size at 96 dots per inch, and the status bar's first part's right edge.
  static constexpr int kOuterWidth = 528;
  static constexpr int kOuterHeight = 445;
  static constexpr int kStatusPart0RightEdge = 350;

  explicit NativeWindow(RunHandlers handlers);
  // Stops a run that is still going and waits for its thread.
  ~NativeWindow();
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;

  // Makes the window, centred on the primary monitor, and shows it. False if Windows refused.
  bool Create(HINSTANCE instance, int show);
  HWND Handle() const { return window_; }
  // Runs the message loop until the window is gone; answers the exit code.
  int RunMessageLoop();

  // A call from the run's thread, carried over to the GUI thread behind the ones before it.
  // Dropped once the window is gone.
  void Post(std::function<void(NativeWindow&)> call);

  // What a run shows, in the GUI thread (see WindowView).
  void SetRunning(bool running);
  void ShowListCaption(const std::wstring& text);
  void ClearTracks();
  using Row = std::array<std::wstring, 3>;
  void AddRows(std::vector<Row> rows);
  void ShowStatus(const std::wstring& text);
  void ShowProgress(int percent);
  // An empty title is the window's usual one.
  void ShowError(const std::wstring& text, const std::wstring& title);
  void ShowNotice(const std::wstring& text);

 private:
  class DialogOpen;

  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);

  void BuildControls();
  void DescribeForScreenReaders();
  // Places every control for the window's dots per inch, with a font to match.
  void Layout();
  int Scale(int pixels) const;
  HWND Control(int id) const { return ::GetDlgItem(window_, id); }

  void OnCommand(int id, int code);
  void OnNotify(const NMHDR& header, LRESULT& result);
  void OnBrowseDownloadDir();
  void OnClose();
  // The session ends: the run stops, its thread is waited for, and the window goes.
  void EndWithSession();
  void StartOrQueue(const RunHandler* handler);
  void StartNext();
  // In the GUI thread, after the run's thread has finished its work.
  void RunEnded();
  // Runs the calls the run's thread posted, oldest first.
  void RunPostedCalls();
  // A modal box of the window; `text` breaks its lines with "\n".
  void ShowBox(const std::wstring& text, const std::wstring& title, UINT icon);

  RunHandlers handlers_;
  HWND window_ = nullptr;
  HFONT font_ = nullptr;
  UINT dpi_ = USER_DEFAULT_SCREEN_DPI;

  // Calls from the run's thread that wait for the GUI thread; one posted message stands for
  // all of them.
  std::mutex postedMutex_;
  std::deque<std::function<void(NativeWindow&)>> posted_;
  bool messagePosted_ = false;
  bool gone_ = false;

  // Runs asked for while another was going, oldest first.
  std::deque<const RunHandler*> queued_;
  std::unique_ptr<WindowView> view_;
  std::stop_source stop_;
  std::thread worker_;
  bool closeRequested_ = false;
  // Dialogs of the window open now (boxes, the folder chooser), each in a loop of its own.
  int dialogsOpen_ = 0;

  // The list's rows; the list view asks for the cells it shows.
  std::vector<Row> rows_;
};

}  // namespace ombrik::win32
