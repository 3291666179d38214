/*
 * Builds the Chinese captions, status lines and failure texts by appending the caller's pieces to
 * fixed words. The window's texts reuse the shared ones, so changing DownloadedCount or
 * DownloadFailed also changes DownloadedStatus and DownloadFailedBox.
 */
#include "frontend/texts.h"

namespace ombrik::texts {

std::string ListCaption(std::string_view count) {
  std::string caption = "音频列表（共";
  caption.append(count).append("个）:");
  return caption;
}

std::string DownloadingStatus(std::size_t place, std::string_view file) {
  std::string status = "正在下载 ";
  // The place is written as given, so the caller must already pass it 1-based.
  status.append(std::to_string(place)).append(" ").append(file);
  return status;
}

std::string DownloadedCount(int done) { return std::to_string(done) + " 项下载完毕"; }

std::string DownloadFailed(std::string_view file) {
  std::string text(file);
  text.append("  下载失败！");
  return text;
}

std::string DownloadedStatus(int done) { return "  " + DownloadedCount(done); }

std::string DownloadFailedBox(std::string_view file, std::string_view playPath, std::string_view reason) {
  std::string text = DownloadFailed(file);
  text.append("\n").append(playPath).append("\n原因：").append(reason);
  return text;
}

}  // namespace ombrik::texts
