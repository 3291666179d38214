// The native window's control ids, which programs that drive the window (its test program, a
// screen reader's scripts) find its controls by.
#pragma once

namespace ombrik::win32 {

// The window's class; its caption is the program's name.
inline constexpr wchar_t kWindowClass[] = L"OmbrikWindow";

enum ControlId : int {
  kAlbumGroupId = 100,
  kLinkLabelId = 101,
  kLinkBoxId = 102,
  kExtractButtonId = 103,
  kListCaptionId = 104,
  kTrackListId = 105,
  kFolderLabelId = 106,
  kFolderBoxId = 107,
  kBrowseButtonId = 108,
  kDownloadButtonId = 109,
  kProgressBarId = 110,
  kStatusBarId = 111,
};

}  // namespace ombrik::win32
