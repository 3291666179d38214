/*
 * Turns failures into text for the user, in English or Chinese, and archive failures and damage
 * kinds into English. PhraseOf gives each cause its words and the separators that wrap a failure's
 * detail; Say picks one language through a pointer to a Words member and joins the words with the
 * detail, the HTTP status or the retry delay. Describe and DescribeInChinese share that one table,
 * so a new cause needs its words in both languages in PhraseOf.
 */
#include "frontend/reasons.h"

#include <cstring>

namespace ombrik {
namespace {

struct Words {
  const char* english;
  const char* chinese;
};

// A cause's words; where the failure's detail (a host, a scheme, a content type, a system
// message) completes them, it follows after `before` and is closed by `after`.
struct Phrase {
  Words text;
  // Empty by default: a cause without its own separators has its detail appended straight after
  // the words.
  Words before{"", ""};
  Words after{"", ""};
};

Phrase PhraseOf(FailureCause cause) {
  switch (cause) {
    case FailureCause::None:
      return {{"ok", "成功"}};
    case FailureCause::Cancelled:
      return {{"stopped", "已停止"}};
    case FailureCause::SchemeRefused:
      return {{"not an http or https address", "不是 http 或 https 地址"}, {": ", "："}};
    case FailureCause::BadAddress:
      return {{"not a usable address", "地址无效"}, {": ", "："}};
    case FailureCause::HostNotFound:
      return {{"could not resolve host", "无法解析主机"}, {" ", " "}};
    case FailureCause::Refused:
      return {{"connection refused", "连接被拒绝"}};
    case FailureCause::Timeout:
      return {{"timed out", "连接超时"}};
    case FailureCause::Reset:
      return {{"connection lost", "连接中断"}};
    case FailureCause::Tls:
      return {{"TLS handshake failed", "TLS 握手失败"}};
    case FailureCause::CertificateNotTrusted:
      return {{"certificate not trusted", "证书不受信任"}};
    case FailureCause::NotFound:
    case FailureCause::HttpError:
    case FailureCause::RetryAfterTooLong:
      // The words end in a space because Say appends the status: "HTTP 404".
      return {{"HTTP ", "服务器返回 "}};
    case FailureCause::ShortBody:
      return {{"transfer ended early", "传输提前结束"}};
    case FailureCause::TooLarge:
      return {{"answer too large", "应答过大"}};
    case FailureCause::DiskFull:
      return {{"disk full", "磁盘已满"}};
    case FailureCause::NameTooLong:
      return {{"file name too long", "文件名过长"}};
    case FailureCause::Permission:
      return {{"permission denied", "没有权限"}};
    case FailureCause::NoSuchFolder:
      return {{"no such folder", "文件夹不存在"}};
    case FailureCause::NoFreeName:
      return {{"no free numbered name (1 to 99 are taken)", "没有可用的编号文件名（1 至 99 均已占用）"}};
    case FailureCause::InUse:
      return {{"another download is writing this file", "另一个下载正在写入此文件"}};
    case FailureCause::HeldOpen:
      return {{"the file is open in another program", "文件正被其他程序占用"}};
    case FailureCause::NotAudio:
      return {{"not audio", "不是音频"}, {" (", "（"}, {")", "）"}};
    case FailureCause::EmptyAnswer:
      return {{"empty answer", "服务器返回了空内容"}};
    case FailureCause::NameClash:
      // With detail "3" this reads "same file name as track 3" and "与另一首的文件名相同：第 3 首".
      return {{"same file name as track", "与另一首的文件名相同：第"}, {" ", " "}, {"", " 首"}};
    case FailureCause::Other:
      return {{"failed", "失败"}, {": ", "："}};
  }
  // Reached only by a value outside the enum.
  return {{"failed", "失败"}};
}

// `language` selects the Words member for every phrase; `english` picks between the two sentence
// shapes where word order differs.
std::string Say(const Failure& f, const char* Words::*language) {
  const Phrase phrase = PhraseOf(f.cause);
  std::string text = phrase.text.*language;
  const bool english = language == &Words::english;
  switch (f.cause) {
    case FailureCause::NotFound:
    case FailureCause::HttpError:
      return text + std::to_string(f.httpStatus);
    case FailureCause::RetryAfterTooLong: {
      // Without a retryAfter value the delay reads as 0: status 429 with 120 s gives "HTTP 429,
      // asked to retry after 120 s".
      const long long seconds = f.retryAfter ? f.retryAfter->count() : 0;
      text += std::to_string(f.httpStatus);
      return english ? text + ", asked to retry after " + std::to_string(seconds) + " s"
                     : text + "，要求 " + std::to_string(seconds) + " 秒后重试";
    }
    case FailureCause::Other:
      // A system or library message says it all.
      if (!f.detail.empty()) return english ? f.detail : text + phrase.before.*language + f.detail;
      return text;
    default:
      if (f.detail.empty()) return text;
      // HostNotFound with detail "h" gives "could not resolve host h".
      return text + phrase.before.*language + f.detail + phrase.after.*language;
  }
}

}  // namespace

std::string Describe(const Failure& failure) { return Say(failure, &Words::english); }
std::string DescribeInChinese(const Failure& failure) { return Say(failure, &Words::chinese); }

std::string DescribeArchiveFailure(const ArchiveFailure& failure) {
  std::string text;
  switch (failure.error) {
    case ArchiveError::None:
      return "no error";
    case ArchiveError::NoSuchFolder:
      return "the archive's folder does not exist";
    case ArchiveError::Permission:
      return "no permission to read and write the archive";
    case ArchiveError::NotAFile:
      return "the archive is not a regular file";
    case ArchiveError::Locked:
      return "the archive is locked by another run";
    case ArchiveError::BadKey:
      return "the track has no album id or no path to record";
    case ArchiveError::OpenFailed:
      text = "cannot open the archive";
      break;
    case ArchiveError::ReadFailed:
      text = "cannot read the archive";
      break;
    case ArchiveError::WriteFailed:
      text = "cannot write to the archive";
      break;
  }
  // Only open, read and write failures get here, since the other cases return first; a system
  // error's message is appended after ": ".
  if (failure.systemError) text.append(": ").append(failure.systemError.message());
  return text;
}

std::string DescribeArchiveDamage(ArchiveDamage damage) {
  switch (damage) {
    case ArchiveDamage::EmptyLine:
      return "empty line";
    case ArchiveDamage::TooLong:
      return "line too long";
    case ArchiveDamage::Unterminated:
      return "last line cut short";
    case ArchiveDamage::NotUtf8:
      return "not UTF-8";
    case ArchiveDamage::ControlCharacter:
      return "control character in the line";
    case ArchiveDamage::BadEscape:
      return "bad escape";
    case ArchiveDamage::NotARecord:
      return "not an archive record";
  }
  // Reached only by a value outside the enum.
  return "damaged";
}

}  // namespace ombrik
