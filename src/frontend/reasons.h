// Why something failed, in words for people: English for the terminal and the --json reason,
// Chinese for the window's boxes. One table of causes, two languages.
#pragma once

#include <string>

#include "web/failure.h"

namespace ombrik {

// "HTTP 404", "connection refused", "could not resolve host m.example", ...
std::string Describe(const Failure& failure);
// "服务器返回 404", "连接被拒绝", "无法解析主机 m.example", ...
std::string DescribeInChinese(const Failure& failure);

}  // namespace ombrik
