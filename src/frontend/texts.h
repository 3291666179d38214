// The program's own texts: those both front ends show (the window in its boxes, captions and
// status bar, the terminal on its lines), then those only the window shows. Lines inside a
// text are broken by "\n"; each front end turns that into what its output needs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ombrik::texts {

inline constexpr std::string_view kNoAlbumId = "专辑链接为空 或 专辑未找到！";
inline constexpr std::string_view kPageNotJson = "网页Json数据格式不正确！";
inline constexpr std::string_view kFolderEmpty = "下载目录为空！";
inline constexpr std::string_view kAllDone = "全部完成！";
inline constexpr std::string_view kDownloadInterrupted = "   下载中断，请检查下载目录是否正确！！";

// "音频列表（共250个）:": the count exactly as the service wrote it, empty when it wrote none.
std::string ListCaption(std::string_view count);
// "正在下载 3 /music/3第1集.m4a": the track's 1-based place in the list and its file.
std::string DownloadingStatus(std::size_t place, std::string_view file);
// "12 项下载完毕".
std::string DownloadedCount(int done);
// "/music/3第1集.m4a  下载失败！": a failed track's file and the words.
std::string DownloadFailed(std::string_view file);

// --- The window's own ---------------------------------------------------------------------

// Titles of the window's boxes.
inline constexpr std::string_view kErrorTitle = "错误";
inline constexpr std::string_view kInformationTitle = "信息";

// "  12 项下载完毕": the status bar's line after a download.
std::string DownloadedStatus(int done);
// A failed track's box: its file and the words, its play address, and why, one to a line.
std::string DownloadFailedBox(std::string_view file, std::string_view playPath, std::string_view reason);

}  // namespace ombrik::texts
