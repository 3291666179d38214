// The option table as the parser, --help, the bash completion and the man page use it.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/option_table.h"
#include "platform/schedule.h"

namespace ombrik::cli {
namespace {

// The views point into `args`, which the caller keeps alive for the whole call.
ParseResult Parse(const std::vector<std::string>& args) {
  const std::vector<std::string_view> views(args.begin(), args.end());
  return ParseCommandLine(views);
}

// Each case parses its arguments and hands the resulting Options to its own check, so one table
// covers every command's options, both the `--name value` and the `--name=value` spellings among
// them.
TEST(Options, TheFollowingCommandsTakeTheirOptions) {
  const struct Case {
    std::vector<std::string> args;
    std::function<void(const Options&)> check;
  } cases[] = {
      {{"subscribe",
        "https://www.ombrik-demo.example/album/3921767",
        "-o",
        "春江",
        "--filename",
        "{index:03} {title}.{ext}",
        "--windows-filenames",
        "--embed-metadata",
        "--album",
        "春江花月夜",
        "--artist",
        "李四",
        "--items",
        "1-20",
        "--feed-url=http://nas.local/春江",
        "--api-origin",
        "https://127.0.0.1:9",
        "--cacert",
        "ca.pem",
        "--insecure",
        "--timeout",
        "5",
        "--proxy",
        "socks5h://127.0.0.1:1080",
        "-q"},
       [](const Options& o) {
         EXPECT_EQ(o.command, Command::Subscribe);
         EXPECT_EQ(o.link, "https://www.ombrik-demo.example/album/3921767");
         EXPECT_EQ(o.folder, "春江");
         EXPECT_TRUE(o.windowsFilenames);
         EXPECT_TRUE(o.embedMetadata);
         EXPECT_EQ(o.album, "春江花月夜");
         EXPECT_EQ(o.artist, "李四");
         // ASSERT comes first because `items` is optional and is dereferenced next; "1-20"
         // contains 20 but not 21, so the range's upper end is inclusive.
         ASSERT_TRUE(o.items);
         EXPECT_TRUE(o.items->Contains(20));
         EXPECT_FALSE(o.items->Contains(21));
         ASSERT_TRUE(o.feedUrl);
         EXPECT_EQ(o.feedUrl->text(), "http://nas.local/春江");
         EXPECT_EQ(o.apiOrigin, "https://127.0.0.1:9");
         EXPECT_EQ(o.caFile, "ca.pem");
         EXPECT_TRUE(o.insecure);
         EXPECT_EQ(o.timeoutSeconds, 5);
         EXPECT_EQ(o.proxy, "socks5h://127.0.0.1:1080");
         EXPECT_TRUE(o.quiet);
       }},
      {{"unsubscribe", "3921767"},
       [](const Options& o) {
         EXPECT_EQ(o.command, Command::Unsubscribe);
         EXPECT_EQ(o.link, "3921767");
       }},
      {{"subscriptions", "--json"},
       [](const Options& o) {
         EXPECT_EQ(o.command, Command::Subscriptions);
         EXPECT_TRUE(o.json);
       }},
      {{"schedule", "on"},
       [](const Options& o) {
         EXPECT_EQ(o.command, Command::Schedule);
         EXPECT_EQ(o.schedule, ScheduleAction::On);
         EXPECT_FALSE(o.json);
       }},
      {{"schedule", "--json", "off"},
       [](const Options& o) {
         EXPECT_EQ(o.schedule, ScheduleAction::Off);
         EXPECT_TRUE(o.json);
       }},
      {{"schedule", "status"}, [](const Options& o) { EXPECT_EQ(o.schedule, ScheduleAction::Status); }},
      {{"list", "3921767", "--proxy", "", "-v"},
       [](const Options& o) {
         EXPECT_EQ(o.proxy, "");  // direct, whatever the environment and the system say
         EXPECT_TRUE(o.verbose);
       }},
      {{"sync"},
       [](const Options& o) {
         EXPECT_EQ(o.command, Command::Sync);
         // With no operands and no flags, sync keeps its defaults: no albums named, dryRun and
         // noWait both false.
         EXPECT_TRUE(o.operands.empty());
         EXPECT_FALSE(o.dryRun);
         EXPECT_FALSE(o.noWait);
       }},
      {{"sync",
        "3921767",
        "-j",
        "4",
        "https://www.ombrik-demo.example/album/1",
        "--json",
        "--dry-run",
        "--no-wait",
        "-q",
        "--retries",
        "2",
        "--limit-rate",
        "1M",
        "--sleep-requests",
        "0.5",
        "--no-continue",
        "--existing",
        "keep",
        "--api-origin=http://127.0.0.1:9",
        "--timeout",
        "7",
        "--",
        "-odd"},
       [](const Options& o) {
         EXPECT_EQ(o.command, Command::Sync);
         // Operands are collected in order, with options between them; after "--" a word is an
         // operand even if it starts with a dash, so "-odd" is not read as -o with the value "dd".
         EXPECT_EQ(o.operands,
                   (std::vector<std::string>{"3921767", "https://www.ombrik-demo.example/album/1", "-odd"}));
         EXPECT_EQ(o.jobs, 4);
         EXPECT_TRUE(o.json && o.dryRun && o.noWait && o.quiet);
         // --no-continue is the one that clears `resume`.
         EXPECT_FALSE(o.resume);
         EXPECT_EQ(o.retries, 2);
         // "1M" is read as a binary multiple: 1 × 1024 × 1024 = 1048576 bytes per second.
         EXPECT_EQ(o.limitRate, 1024 * 1024);
         // --sleep-requests takes seconds with a fraction: "0.5" becomes 500 milliseconds.
         EXPECT_EQ(o.sleepRequests, std::chrono::milliseconds(500));
         EXPECT_EQ(o.existing, ExistingFileMode::KeepExisting);
         EXPECT_EQ(o.apiOrigin, "http://127.0.0.1:9");
         EXPECT_EQ(o.timeoutSeconds, 7);
       }},
  };
  // The printed arguments name the failing case; an ASSERT inside the loop leaves the whole test,
  // so the cases after a failed parse go unchecked.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ParseResult r = Parse(c.args);
    ASSERT_TRUE(r.options) << r.error;
    c.check(*r.options);
  }
}

// Every case must fail to parse and give exactly the message shown, so the parser's first
// complaint for each input is fixed here.
TEST(Options, UsageErrorsSayWhatIsWrong) {
  const struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      // What the following commands need.
      {{"subscribe", "1"}, "subscribe needs -o DIR: the album's folder"},
      {{"subscribe", "-o", "d"}, "missing album link"},
      {{"subscribe", "1", "2", "-o", "d"}, "too many arguments: 2"},
      {{"subscribe", "1", "-o", "d", "--feed-url", "ftp://nas.local/x"}, "--feed-url takes an http:// or https:// URL"},
      {{"subscribe", "1", "-o", "d", "--feed-url=http://"}, "--feed-url takes an http:// or https:// URL"},
      // The same check as the subscriptions file's: file names are appended to the address.
      {{"subscribe", "1", "-o", "d", "--feed-url=http://nas.local/x?k=1"},
       "--feed-url must not have a query or fragment"},
      {{"subscribe", "1", "-o", "d", "--artist", "R"}, "--album and --artist are tags: they go with --embed-metadata"},
      {{"unsubscribe"}, "missing album link"},
      {{"unsubscribe", "1", "2"}, "too many arguments: 2"},
      {{"subscriptions", "1"}, "too many arguments: 1"},
      {{"sync", "--dry-run=yes"}, "unknown option: --dry-run=yes"},
      {{}, "missing command: list, get, subscribe, unsubscribe, subscriptions, sync or schedule"},
      {{"schedule"}, "schedule takes on, off or status"},
      {{"schedule", "enable"}, "schedule takes on, off or status"},
      {{"schedule", "on", "off"}, "schedule takes on, off or status"},
      {{"schedule", "on", "-q"}, "-q belongs to list, get, subscribe and sync, not schedule"},
      // One command's options are refused by another, naming the ones that take it.
      {{"sync", "-o", "d"}, "-o belongs to get and subscribe, not sync"},
      {{"sync", "--output=d"}, "--output belongs to get and subscribe, not sync"},
      {{"sync", "--download-archive", "f"}, "--download-archive belongs to get, not sync"},
      {{"sync", "--windows-filenames"}, "--windows-filenames belongs to get and subscribe, not sync"},
      {{"get", "1", "--feed-url", "http://nas.local/x"}, "--feed-url belongs to subscribe, not get"},
      {{"list", "1", "--no-wait"}, "--no-wait belongs to sync, not list"},
      {{"subscribe", "1", "-o", "d", "-j", "2"}, "-j belongs to get and sync, not subscribe"},
      {{"subscriptions", "--retries", "2"}, "--retries belongs to list, get and sync, not subscriptions"},
      {{"unsubscribe", "1", "-q"}, "-q belongs to list, get, subscribe and sync, not unsubscribe"},
      // list keeps its one message for get's options, sync's and subscribe's among them.
      {{"list", "1", "--existing", "keep"},
       "-o, -j, --existing, --no-continue, --filename, --windows-filenames, --embed-metadata, --album, --artist, "
       "--download-archive and --limit-rate belong to get"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ParseResult r = Parse(c.args);
    // A failed parse carries no Options, only the error text.
    EXPECT_FALSE(r.options);
    EXPECT_EQ(r.error, c.error);
  }
}

// For every command, --help after it gives Command::Help aimed at that command, even with an
// unknown option after it.
TEST(Options, HelpAfterACommandShowsThatCommandsOptionsOnly) {
  for (const CommandSpec& command : Commands()) {
    SCOPED_TRACE(command.name);
    const ParseResult r = Parse({std::string{command.name}, "--help", "--no-such-option"});
    ASSERT_TRUE(r.options) << r.error;
    EXPECT_EQ(r.options->command, Command::Help);
    EXPECT_EQ(r.options->helpFor, command.command);
    const std::string help = HelpText(command.command);
    EXPECT_TRUE(help.starts_with("Usage: ombrik-cli list LINK")) << help;
    for (const OptionSpec& option : OptionTable()) {
      // An option counts as listed when a help line starts with two spaces and its shortest
      // spelling; it must appear exactly when the option is for this command, and --help appears
      // for every command.
      const bool listed = help.find("\n  " + std::string{option.Shortest()}) != std::string::npos;
      EXPECT_EQ(listed, option.For(command.command) || option.name == "--help") << option.name;
    }
  }
  // An option's text for other commands stays out of a command's help.
  const std::string get = HelpText(Command::Get);
  // get's --json line must use get's own text, while the texts for sync and subscribe must stay
  // out.
  EXPECT_NE(get.find("--json               one JSON object per finished track"), std::string::npos) << get;
  EXPECT_EQ(get.find("per album synced"), std::string::npos) << get;
  EXPECT_EQ(get.find("subscribe: "), std::string::npos) << get;
  // Before a command, or after an unknown one: everything.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help", "get"}, {"fetch", "-h"}}) {
    const ParseResult r = Parse(args);
    ASSERT_TRUE(r.options);
    EXPECT_FALSE(r.options->helpFor);
  }
  // The full help has a line for every option's shortest spelling and every command name followed
  // by a space.
  const std::string all = HelpText();
  for (const OptionSpec& option : OptionTable()) {
    EXPECT_NE(all.find("\n  " + std::string{option.Shortest()}), std::string::npos) << option.name;
  }
  for (const CommandSpec& command : Commands()) {
    EXPECT_NE(all.find("\n  " + std::string{command.name} + " "), std::string::npos) << command.name;
  }
}

// The whole file is read as bytes; a file that cannot be opened yields an empty string, which the
// later checks then fail on.
std::string ReadText(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text between `from` and the next `to` after it.
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  // With no `from` the result is empty; with no `to` after it, everything after `from` is
  // returned.
  const std::size_t start = text.find(from);
  if (start == std::string::npos) return {};
  const std::size_t end = text.find(to, start + from.size());
  // For example, Between("a='x y' b", "a='", "'") finds start 0, skips 3 characters and finds end
  // 6, so it returns 6 − 0 − 3 = 3 characters: "x y".
  return text.substr(start + from.size(), end == std::string::npos ? std::string::npos : end - start - from.size());
}

// Splits on any run of whitespace, so blank or indented lines give no empty words.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// No spelling, long or short, may belong to two options. An option has an apply function exactly
// when it is bound to at least one command.
TEST(OptionTable, EverySpellingIsOneOptions) {
  std::set<std::string_view> spellings;
  for (const OptionSpec& option : OptionTable()) {
    EXPECT_TRUE(spellings.insert(option.name).second) << option.name;
    if (!option.shortName.empty()) {
      EXPECT_TRUE(spellings.insert(option.shortName).second) << option.shortName;
    }
    EXPECT_EQ(option.apply == nullptr, option.commands == 0) << option.name;
  }
}

// The completion's own table of options, line by line, says what the option table says.
TEST(OptionTable, TheBashCompletionFollowsIt) {
  const std::string script = ReadText(OMBRIK_COMPLETION_FILE);
  std::map<std::string, std::vector<std::string>> lines;  // spellings -> value kind, scope
  // The block is the single-quoted value of the script's _ombrik_cli_options variable; each
  // non-blank line holds three words: spellings, value kind and scope.
  std::istringstream block(Between(script, "_ombrik_cli_options='", "'"));
  for (std::string line; std::getline(block, line);) {
    const auto words = Words(line);
    if (words.empty()) continue;
    ASSERT_EQ(words.size(), 3u) << line;
    lines[words[0]] = {words[1], words[2]};
  }
  for (const OptionSpec& option : OptionTable()) {
    // The key has the form the completion writes, short spelling first: "-o|--output", or only the
    // name when there is no short spelling.
    const std::string spellings =
        (option.shortName.empty() ? "" : std::string{option.shortName} + "|") + std::string{option.name};
    SCOPED_TRACE(spellings);
    const auto line = lines.find(spellings);
    ASSERT_NE(line, lines.end()) << "no line for it in " << OMBRIK_COMPLETION_FILE;
    const std::string& kind = line->second[0];
    // The four named kinds must match word for word; a Typed value may use any other word, such as
    // the name of a type the completion knows.
    switch (option.kind) {
      case ValueKind::None:
        EXPECT_EQ(kind, "-");
        break;
      case ValueKind::Folder:
        EXPECT_EQ(kind, "folder");
        break;
      case ValueKind::File:
        EXPECT_EQ(kind, "file");
        break;
      case ValueKind::Mode:
        EXPECT_EQ(kind, "mode");
        break;
      case ValueKind::Typed:
        EXPECT_TRUE(kind != "-" && kind != "folder" && kind != "file" && kind != "mode") << kind;
        break;
    }
    // An option takes a value exactly when its kind is not None.
    EXPECT_EQ(option.kind == ValueKind::None, !option.TakesValue());
    const std::string& scope = line->second[1];
    // Options bound to no command are scoped "start" or "any"; the others list the names of their
    // commands joined by commas, with no spaces.
    if (option.commands == 0) {
      EXPECT_TRUE(scope == "start" || scope == "any") << scope;
    } else {
      EXPECT_EQ(scope, CommandNames(option.commands, ",", ","));
    }
    // Matched lines are removed, so any line left at the end names an option the table lacks.
    lines.erase(line);
  }
  for (const auto& [spellings, rest] : lines) ADD_FAILURE() << spellings << " is in the completion, not in the table";
  // ~CommandSet{0} sets every bit, so this is every command name, joined by spaces.
  EXPECT_EQ(Between(script, "_ombrik_cli_commands='", "'"), CommandNames(~CommandSet{0}, " ", " "));
}

// The man page's OPTIONS: an entry for every option with its value's name, beginning with the
// commands that take it in parentheses, and no entry for an option the program lacks.
TEST(OptionTable, TheManPageListsItsOptions) {
  const std::string page = ReadText(OMBRIK_MAN_PAGE);
  // Only the OPTIONS section is searched, up to the next .SH heading.
  const std::string section = Between(page, "\n.SH OPTIONS\n", "\n.SH ");
  ASSERT_FALSE(section.empty());
  // Roff escapes the dashes, so an option appears as "\-o" or "\-\-dry\-run"; `marker` matches a
  // body line that begins with command names in parentheses, such as "(get, sync) ".
  const std::regex spelling(R"((\\-){1,2}[a-z]+(\\-[a-z]+)*)");
  const std::regex marker(R"(^\(([a-z]+(, [a-z]+)*)\) )");
  std::set<std::string_view> documented;
  std::size_t at = 0;
  // Each entry is ".TP", then a header line holding the spellings and the value name, then a body
  // that runs up to the next ".TP" or the end of the section.
  while ((at = section.find(".TP\n", at)) != std::string::npos) {
    at += 4;
    const std::size_t headerEnd = section.find('\n', at);
    const std::string header = section.substr(at, headerEnd - at);
    const std::size_t next = section.find("\n.TP\n", headerEnd);
    // When there is no next ".TP", npos is passed as the length, so the body runs to the end of
    // the section.
    const std::string body = section.substr(headerEnd + 1, next == std::string::npos ? next : next - headerEnd - 1);
    SCOPED_TRACE(header);
    // The commands named in the parentheses of any line in the body are combined into one set.
    CommandSet marked = 0;
    std::istringstream lines(body);
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (!std::regex_search(line, m, marker)) continue;
      std::istringstream names(m[1].str());
      // std::ws drops the space after each comma, so "get, sync" gives "get" and then "sync".
      for (std::string name; std::getline(names >> std::ws, name, ',');) {
        const CommandSpec* command = FindCommand(name);
        ASSERT_NE(command, nullptr) << name;
        marked |= Bit(command->command);
      }
    }
    for (auto it = std::sregex_iterator(header.begin(), header.end(), spelling); it != std::sregex_iterator(); ++it) {
      // Each "\-" is turned back into a plain "-" before the table lookup.
      const std::string name = std::regex_replace(it->str(), std::regex(R"(\\-)"), "-");
      const OptionSpec* option = FindOption(name);
      ASSERT_NE(option, nullptr) << name << " is in the man page, not in the table";
      // The table's own spelling is stored, not the local string, because the set holds
      // string_views that must outlive `name`.
      documented.insert(name == option->name ? option->name : option->shortName);
      EXPECT_EQ(CommandNames(marked), CommandNames(option->commands)) << "the commands " << name << " is for";
      if (option->TakesValue()) {
        // A value-taking option's header must give its value name after a space.
        EXPECT_NE(header.find(" " + std::string{option->valueName}), std::string::npos) << option->valueName;
      }
    }
  }
  // The check runs the other way too: every long and short spelling in the table needs an entry in
  // the man page.
  for (const OptionSpec& option : OptionTable()) {
    EXPECT_TRUE(documented.contains(option.name)) << option.name << " has no entry in " << OMBRIK_MAN_PAGE;
    if (!option.shortName.empty()) {
      EXPECT_TRUE(documented.contains(option.shortName)) << option.shortName;
    }
  }
  // The SYNOPSIS must have a ".B ombrik-cli <command>" line of its own for each command.
  const std::string synopsis = Between(page, "\n.SH SYNOPSIS\n", "\n.SH ");
  for (const CommandSpec& command : Commands()) {
    EXPECT_NE(synopsis.find(".B ombrik-cli " + std::string{command.name} + "\n"), std::string::npos) << command.name;
  }
}

// The Windows task takes its random delay from the timer unit, read as a systemd time span.
TEST(DailySync, TheTimersRandomDelayReadsAsASpan) {
  // Units may be joined with or without a space ("1h 30min" and "1h30m" both give 5400), and a
  // bare number counts as seconds; empty text, an unknown unit, a unit with no number and a
  // negative span all give no value.
  const struct Case {
    std::string_view text;
    std::optional<std::int64_t> seconds;
  } cases[] = {
      {"4h", 14'400},  {"90min", 5'400},   {"1h 30min", 5'400},         {"1h30m", 5'400},    {"45", 45},
      {"2d", 172'800}, {"", std::nullopt}, {"4 parsecs", std::nullopt}, {"h", std::nullopt}, {"-1h", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::SystemdSpanSeconds(c.text), c.seconds) << c.text;
  std::istringstream unit(ReadText(OMBRIK_SYNC_TIMER));
  std::optional<std::int64_t> delay;
  for (std::string line; std::getline(unit, line);) {
    // 19 is the length of "RandomizedDelaySec="; if the key appears more than once, the last line
    // wins.
    if (line.starts_with("RandomizedDelaySec=")) delay = platform::SystemdSpanSeconds(line.substr(19));
  }
  ASSERT_TRUE(delay) << "no RandomizedDelaySec this reads in " << OMBRIK_SYNC_TIMER;
  // The span must be readable and greater than zero.
  EXPECT_GT(*delay, 0);
}

}  // namespace
}  // namespace ombrik::cli
