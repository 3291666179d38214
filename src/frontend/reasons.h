// Why something failed, in words for people: English for the terminal and the --json reason,
// Chinese for the window's boxes. One table of causes, two languages.
#pragma once

#include <string>

#include "download/archive.h"
#include "web/failure.h"

namespace ombrik {

// "HTTP 404", "connection refused", "could not resolve host m.example", ...
std::string Describe(const Failure& failure);
// "服务器返回 404", "连接被拒绝", "无法解析主机 m.example", ...
std::string DescribeInChinese(const Failure& failure);

// "the archive is locked by another run", "cannot write to the archive: No space left on device"
std::string DescribeArchiveFailure(const ArchiveFailure& failure);
// "line too long", "not UTF-8", ...
std::string DescribeArchiveDamage(ArchiveDamage damage);

}  // namespace ombrik
