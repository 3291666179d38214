// The program's command line and its standard streams as a terminal: the arguments in UTF-8,
// UTF-8 text readable on a console, and whether standard error takes the live progress lines.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace ombrik::platform {

// The arguments after the program's name, in UTF-8. POSIX: argv as given (its bytes are the
// file names' own); Windows: the UTF-16 command line, split by Windows' own rules for quotes and
// backslashes, each argument converted (argv, in the ANSI code page, loses what it cannot hold).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Makes UTF-8 written to standard output and standard error readable where it is shown. Pipes
// and files get the bytes unchanged everywhere; on Windows a console is switched to UTF-8 output
// until the program ends. Call once, before any output.
void PrepareConsole();

// Standard error is a terminal that takes the live lines' cursor movements: a tty on POSIX, a
// console with virtual-terminal processing (turned on here when it can be) on Windows. Not for
// a pipe, a file or the null device.
bool ErrorStreamTakesLiveLines();

// The width, in columns, of the terminal on standard error; 80 when it has none.
int ErrorStreamWidth();

// For a program without a console: standard output and standard error from here on go to the
// end of `file` (made, with its folder, when missing), unbuffered. Every write lands at the end
// even while another process appends, so no line overwrites another. On failure the streams
// stay as they were.
std::error_code AppendOutputTo(const std::filesystem::path& file);

}  // namespace ombrik::platform
