// What the window's presenter does to the window: the form's controls by their names, and the
// operations a run uses. The presenter calls them from the run's thread; the Qt window carries
// each one over to the GUI thread.
#pragma once

#include <span>
#include <string>

#include "album/track.h"

namespace ombrik {

// The form's controls, by their names on the form.
enum class Control {
  分组框1,
  标签2,
  编辑框_URL,
  按钮_提取音频列表,
  列表标题,
  超级列表框_音频列表,
  标签3,
  编辑框_下载目录,
  按钮_浏览下载目录,
  按钮_下载,
  进度条1,
  状态条1,
};

// Message box icons, by their Windows codes.
enum class MessageIcon { None = 0, Error = 16, Question = 32, Exclamation = 48, Information = 64 };

class WindowView {
 public:
  virtual ~WindowView() = default;

  // The caption of 列表标题.
  virtual void SetCaption(const std::string& text) = 0;
  // 超级列表框_音频列表: all rows go, or rows (number, title, play address) come at the end.
  virtual void ClearRows() = 0;
  virtual void AppendRows(std::span<const Track> tracks) = 0;
  // Part 0 of 状态条1.
  virtual void SetStatus(const std::string& text) = 0;
  // 进度条1: its position (0 to 100), and shown.
  virtual void SetProgress(int position) = 0;
  virtual void ShowProgress() = 0;
  virtual void SetEnabled(Control control, bool enabled) = 0;
  // A modal box with an OK button; returns once it is closed (or the window is closing). An
  // empty title is the default title "信息：".
  virtual void ShowMessage(const std::string& text, const std::string& title, MessageIcon icon) = 0;
};

}  // namespace ombrik
