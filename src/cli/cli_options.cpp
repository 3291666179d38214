/*
 * Turns the argument words into Options in one pass: each option word is looked up in the option
 * table and applied at once, every other word collects as an operand, and the first operand picks
 * the command. Options are checked against that command only after the pass, because the command
 * word may come after them. --help and --version end parsing as soon as they are met. On any
 * failure the result holds the first error's text and no options.
 */
#include "cli/cli_options.h"

#include "cli/option_table.h"

namespace ombrik::cli {
namespace {

ParseResult Fail(std::string text) { return ParseResult{std::nullopt, std::move(text)}; }

// The error for an option the command does not take, as typed.
std::string StrayOption(const CommandSpec& command, const OptionSpec& option, std::string_view spelling) {
  // list takes most of get's options; for the rest it names them all, as it always has.
  if (command.command == Command::List && option.For(Command::Get)) {
    // Collects each option that get takes and list does not, by its shortest spelling, in table
    // order.
    std::vector<std::string_view> getOnly;
    for (const OptionSpec& o : OptionTable()) {
      if (o.For(Command::Get) && !o.For(Command::List)) getOnly.push_back(o.Shortest());
    }
    std::string text;
    for (std::size_t i = 0; i < getOnly.size(); ++i) {
      // The separator before the last name is " and ", so three names give "a, b and c" and two
      // give "a and b".
      if (i > 0) text += i + 1 == getOnly.size() ? " and " : ", ";
      text += getOnly[i];
    }
    return text + " belong to get";
  }
  // Names the commands the option belongs to and the one it was given with, using the spelling as
  // typed, so -o and --output each read as the user wrote them.
  return std::string{spelling} + " belongs to " + CommandNames(option.commands, ", ", " and ") + ", not " +
         std::string{command.name};
}

// What a command needs beyond the options' own values; empty when nothing is missing.
std::string Missing(const Options& o, bool folderGiven) {
  // Tags given without --embed-metadata are refused rather than quietly dropped.
  if ((!o.album.empty() || !o.artist.empty()) && !o.embedMetadata) {
    return "--album and --artist are tags: they go with --embed-metadata";
  }
  // The folder defaults to ".", so whether --output was given must be tracked by the caller;
  // comparing the folder with its default could not tell an explicit "." from none.
  if (o.command == Command::Subscribe && !folderGiven) return "subscribe needs -o DIR: the album's folder";
  return {};
}

}  // namespace

ParseResult ParseCommandLine(const std::vector<std::string_view>& args) {
  Options o;
  std::vector<std::string_view> operands;
  // Options given, as typed, to be checked against the command once it is known.
  std::vector<std::pair<const OptionSpec*, std::string_view>> given;
  // After "--" every word is an operand, even one that starts with '-'.
  bool optionsEnded = false;

  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // A lone "-" or any word not starting with '-' is an operand.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // "--name=value" and "--name value" both work.
    std::optional<std::string_view> inlineValue;
    // Only long options split at '='; a short word with '=' is looked up whole.
    if (arg.starts_with("--")) {
      if (const auto eq = arg.find('='); eq != std::string_view::npos) {
        inlineValue = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
      }
    }
    const OptionSpec* option = FindOption(arg);
    // A flag written with "=value" is refused as unknown, quoting the whole word as typed
    // (args[i]), not the cut name.
    if (option == nullptr || (!option->TakesValue() && inlineValue)) {
      return Fail("unknown option: " + std::string{args[i]});
    }
    if (option->name == "--help") {
      o.command = Command::Help;
      // --help after a command word gives that command's help; an unknown first operand leaves
      // helpFor empty, which gives the full help.
      if (!operands.empty()) {
        if (const CommandSpec* command = FindCommand(operands[0])) o.helpFor = command->command;
      }
      return {o, {}};
    }
    if (option->name == "--version") {
      o.command = Command::Version;
      return {o, {}};
    }
    std::optional<std::string_view> value;
    if (option->TakesValue()) {
      if (inlineValue) {
        value = inlineValue;
      } else if (i + 1 < args.size()) {
        // The next word is taken as the value even when it starts with '-', and the loop skips
        // past it.
        value = args[++i];
      }
    }
    // The first value apply rejects ends the parse with its text.
    if (auto error = option->apply(o, arg, value)) return Fail(std::move(*error));
    // Kept with its typed spelling for the command check after the loop.
    given.emplace_back(option, arg);
  }

  // ~CommandSet{0} sets every bit, so every command is named.
  if (operands.empty()) return Fail("missing command: " + CommandNames(~CommandSet{0}, ", ", " or "));
  const CommandSpec* command = FindCommand(operands[0]);
  if (command == nullptr) return Fail("unknown command: " + std::string{operands[0]});
  o.command = command->command;
  // The command word itself is dropped; the words after it are its operands.
  o.operands.assign(operands.begin() + 1, operands.end());
  const int count = static_cast<int>(o.operands.size());
  if (o.command == Command::Schedule) {
    // Anything but exactly one word reads as "", which fails the check below; for example
    // "schedule on off" is refused.
    const std::string_view word = count == 1 ? std::string_view(o.operands[0]) : "";
    if (word != "on" && word != "off" && word != "status") return Fail("schedule takes on, off or status");
    o.schedule = word == "on" ? ScheduleAction::On : word == "off" ? ScheduleAction::Off : ScheduleAction::Status;
  }
  if (count < command->minOperands) return Fail("missing album link");
  if (command->maxOperands >= 0 && count > command->maxOperands) {
    // Quotes the first surplus word: with maxOperands 1 and operands a and b, the error names b.
    return Fail("too many arguments: " + o.operands[command->maxOperands]);
  }
  if (command->maxOperands == 1) o.link = o.operands.front();
  bool folderGiven = false;
  for (const auto& [option, spelling] : given) {
    // Stray options are reported in the order they were typed; only the first one is named.
    if (!option->For(command->command)) return Fail(StrayOption(*command, *option, spelling));
    // option->name is the table's long name, so -o and --output both count as the folder being
    // given.
    folderGiven = folderGiven || option->name == "--output";
  }
  // Missing runs last, once every option is known to suit the command.
  if (std::string missing = Missing(o, folderGiven); !missing.empty()) return Fail(std::move(missing));
  return {o, {}};
}

}  // namespace ombrik::cli
