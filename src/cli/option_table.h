// The commands of ombrik-cli and every option, one row each. The parser, --help (overall and
// per command) and the checks on the bash completion and the man page all read these rows, so
// an option is added in one place.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/cli_options.h"

namespace ombrik::cli {

// Commands as bits, for the commands an option belongs to.
using CommandSet = std::uint32_t;
constexpr CommandSet Bit(Command command) { return CommandSet{1} << static_cast<int>(command); }

struct CommandSpec {
  Command command;
  std::string_view name;
  // After "ombrik-cli NAME "; '\n' continues on the next line of the usage.
  std::string_view synopsis;
  // For the help's list of commands; '\n' continues it.
  std::string_view summary;
  int minOperands = 1;  // after the command word
  int maxOperands = 1;  // -1: no limit
  // Shown after the options in this command's own help; may be empty. The overall help ends
  // with get's.
  std::string_view tail;
};

// What a value looks like to the bash completion: folders and files complete from the disk,
// modes from a list, anything else is typed.
enum class ValueKind { None, Folder, File, Mode, Typed };

// Puts an option's value into the options; returns the usage error, or nullopt when the value
// was fine. `spelling` is the option as typed ("-o" or "--output"); `value` is missing when the
// command line ended before it, and for an option that takes none.
using ApplyOption = std::optional<std::string> (*)(Options& options, std::string_view spelling,
                                                   std::optional<std::string_view> value);

struct OptionSpec {
  std::string_view name;       // "--output"
  std::string_view shortName;  // "-o"; empty for none
  std::string_view valueName;  // "DIR"; empty for an option that takes no value
  ValueKind kind = ValueKind::None;
  CommandSet commands = 0;  // 0: before or after any command (--help, --version)
  // Lines of help; a line that starts with command names and ": " ("get: ", "get, sync: ")
  // begins what holds for those commands only, and a command's own help shows only its part.
  std::string_view help;
  ApplyOption apply = nullptr;  // null for --help and --version, which the parser handles

  bool TakesValue() const { return !valueName.empty(); }
  bool For(Command command) const { return (commands & Bit(command)) != 0; }
  // The short name when there is one: what error texts call the option.
  std::string_view Shortest() const { return shortName.empty() ? name : shortName; }
};

std::span<const CommandSpec> Commands();
std::span<const OptionSpec> OptionTable();

const CommandSpec* FindCommand(std::string_view name);
const CommandSpec& CommandOf(Command command);
// By either spelling; null for an unknown option.
const OptionSpec* FindOption(std::string_view spelling);

// The names of the commands in `commands`, in table order, joined: "get, sync" or, with
// `lastJoin` " and ", "get and sync".
std::string CommandNames(CommandSet commands, std::string_view join = ", ", std::string_view lastJoin = ", ");

}  // namespace ombrik::cli
