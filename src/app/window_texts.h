// The window's own texts, without any toolkit: the caption, the controls' texts, the list's
// columns, the boxes' titles and the screen readers' names. The native window on Windows shows
// these; the Qt window's tests check that it shows the same.
#pragma once

#include <array>
#include <string_view>

namespace ombrik::window_texts {

inline constexpr std::string_view kCaption = "Ombrik";

inline constexpr std::string_view kAlbumGroup = "专辑下载";
inline constexpr std::string_view kLinkLabel = "专辑链接：";
inline constexpr std::string_view kInitialLink = "https://www.ombrik-demo.example/album/3921767";
inline constexpr std::string_view kExtractButton = "提取音频列表";
inline constexpr std::string_view kListCaption = "音频列表：";
inline constexpr std::array<std::string_view, 3> kColumns = {"序号", "标题", "地址"};
inline constexpr std::array<int, 3> kColumnWidths = {40, 200, 200};
inline constexpr std::string_view kFolderLabel = "下载目录：";
inline constexpr std::string_view kBrowseButton = "浏览..";
inline constexpr std::string_view kDownloadButton = "下载";
inline constexpr std::string_view kCreditLine = "  fxt.example Ferrox Tesk ";
inline constexpr std::string_view kCreditTip = "制作者";

// Titles of the window's boxes and of the folder chooser.
inline constexpr std::string_view kDefaultMessageTitle = "信息：";
inline constexpr std::string_view kFolderDialogTitle = "请选择可保存音频文件的目录";
inline constexpr std::string_view kAboutTitle = "关于..";
// The credit part answers a double click only strictly between these x positions (in the
// status bar's own pixels at 96 dots per inch).
inline constexpr int kAboutLeftExclusive = 354;
inline constexpr int kAboutRightExclusive = 507;
// The about box's text, lines broken by "\n".
inline constexpr std::string_view kAboutText =
    "本程序只能下载免费专辑音频，也包括收费专辑中免费音频。\n"
    "                                                      -- Ferrox Tesk\n"
    "2023.12.27 格式化音频文件名，剔除不合法字符\n"
    "2023.12.25 优化下载地址获取方式，避免获取错误地址";

// What screen readers call the controls, and what they say of them.
inline constexpr std::string_view kLinkName = "专辑链接";
inline constexpr std::string_view kLinkDescription = "要提取音频列表的专辑网址";
inline constexpr std::string_view kExtractDescription = "列出专辑中的全部音频";
inline constexpr std::string_view kListName = "音频列表";
inline constexpr std::string_view kListDescription = "专辑的音频：序号、标题、地址";
inline constexpr std::string_view kFolderName = "下载目录";
inline constexpr std::string_view kFolderDescription = "音频文件保存到这个目录";
inline constexpr std::string_view kBrowseDescription = "选择下载目录";
inline constexpr std::string_view kDownloadDescription = "把列表中的音频全部下载到下载目录";
inline constexpr std::string_view kProgressName = "下载进度";
inline constexpr std::string_view kStatusBarName = "状态栏";

}  // namespace ombrik::window_texts
