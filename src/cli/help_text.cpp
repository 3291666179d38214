// --help, written from the option table: the usage of every command, then either all commands
// and options or one command and only the options it takes.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/cli_options.h"
#include "cli/option_table.h"

namespace ombrik::cli {
namespace {

constexpr std::size_t kTextColumn = 23;  // where help texts start, after "  -o, --output DIR"

constexpr std::string_view kEnvironment =
    "Environment:\n"
    "  OMBRIK_API_ORIGIN    the album track service, when --api-origin is not given\n"
    "  OMBRIK_CA_FILE       a certificate or bundle to trust, when --cacert is not given\n"
    "  OMBRIK_INSECURE      1: do not check certificates, as --insecure\n";

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

// "get, sync: " at the start of a help line: the commands it holds for, and its length.
std::pair<CommandSet, std::size_t> CommandPrefix(std::string_view line) {
  CommandSet commands = 0;
  std::size_t at = 0;
  while (true) {
    const std::size_t end = line.find_first_of(",:", at);
    if (end == std::string_view::npos) return {0, 0};
    const CommandSpec* command = FindCommand(line.substr(at, end - at));
    if (command == nullptr) return {0, 0};
    commands |= Bit(command->command);
    if (line.substr(end, 2) == ": ") return {commands, end + 2};
    if (line.substr(end, 2) != ", ") return {0, 0};
    at = end + 2;
  }
}

// A label and its text lines, the text from column kTextColumn (on a line of its own below a
// label too long for it).
void Entry(std::string& out, std::string_view label, const std::vector<std::string_view>& lines) {
  std::string first = "  " + std::string{label};
  if (first.size() + 2 > kTextColumn) {
    out += first + "\n";
    first.clear();
  }
  for (std::string_view line : lines) {
    std::string start = first.empty() ? std::string(kTextColumn, ' ') : first;
    start.resize(kTextColumn, ' ');
    out += start + std::string{line} + "\n";
    first.clear();
  }
}

// The help lines of an option, or only those for `command` without their "command: " prefix.
std::vector<std::string_view> HelpLines(const OptionSpec& option, std::optional<Command> command) {
  std::vector<std::string_view> lines;
  bool showing = true;
  for (std::string_view line : Lines(option.help)) {
    const auto [commands, length] = CommandPrefix(line);
    if (command && length > 0) {
      showing = (commands & Bit(*command)) != 0;
      line.remove_prefix(length);
    }
    if (showing) lines.push_back(line);
  }
  return lines;
}

std::string Label(const OptionSpec& option) {
  std::string label = option.shortName.empty() ? "" : std::string{option.shortName} + ", ";
  label += option.name;
  if (option.TakesValue()) label += " " + std::string{option.valueName};
  return label;
}

std::string Usage() {
  std::string out;
  for (const CommandSpec& command : Commands()) {
    const std::string start =
        (out.empty() ? "Usage: " : "       ") + std::string{"ombrik-cli "} + std::string{command.name} + " ";
    bool first = true;
    for (std::string_view line : Lines(command.synopsis)) {
      out += (first ? start : std::string(27, ' ')) + std::string{line} + "\n";
      first = false;
    }
  }
  out += "       ombrik-cli [COMMAND] --help | --version\n";
  return out;
}

}  // namespace

std::string HelpText(std::optional<Command> command) {
  std::string out = Usage() + "\n";
  if (!command) {
    out +=
        "Lists the tracks of an album, or downloads them, with the same core as the Ombrik window.\n"
        "LINK is the album's link or its album id.\n"
        "\nCommands:\n";
    for (const CommandSpec& row : Commands()) Entry(out, row.name, Lines(row.summary));
    out += "\nOptions:\n";
  } else {
    out += "Command:\n";
    Entry(out, CommandOf(*command).name, Lines(CommandOf(*command).summary));
    out += "\nOptions of " + std::string{CommandOf(*command).name} + ":\n";
  }
  for (const OptionSpec& option : OptionTable()) {
    const bool shown = !command || option.For(*command) || option.name == "--help";
    if (shown) Entry(out, Label(option), HelpLines(option, command));
  }
  const std::string_view tail = command ? CommandOf(*command).tail : CommandOf(Command::Get).tail;
  if (!tail.empty()) out += "\n" + std::string{tail};
  if (!command || FindOption("--api-origin")->For(*command)) out += "\n" + std::string{kEnvironment};
  return out;
}

}  // namespace ombrik::cli
