/*
 * Holds the command and option tables as constexpr arrays and answers lookups into them by command
 * word, option spelling or Command value. Each option row carries a bit set of the commands that
 * accept it, its help lines and a plain function pointer that checks a value, stores it into
 * Options and returns a usage error text or nothing. Value checks go through the small readers in
 * option_values, directly or through the Number helper, so ranges and messages follow one form.
 * Every lookup is a linear scan in table order, so the first matching row wins and row order fixes
 * the order in which CommandNames joins names.
 */
#include "cli/option_table.h"

#include <array>
#include <vector>

#include "cli/option_values.h"

namespace ombrik::cli {
namespace {

using Value = std::optional<std::string_view>;
using Error = std::optional<std::string>;

// Each constant holds only its command's bit, so sets combine with |: kList | kGet marks an option
// that list and get both accept, and OptionSpec::For tests membership with &.
constexpr CommandSet kList = Bit(Command::List);
constexpr CommandSet kGet = Bit(Command::Get);
constexpr CommandSet kSubscribe = Bit(Command::Subscribe);
constexpr CommandSet kSubscriptions = Bit(Command::Subscriptions);
constexpr CommandSet kSync = Bit(Command::Sync);
constexpr CommandSet kSchedule = Bit(Command::Schedule);
// The commands that ask the album track service.
constexpr CommandSet kNetwork = kList | kGet | kSubscribe | kSync;

// Used as the tail of both the list row and the get row, so any change here shows in the help of
// both commands.
constexpr std::string_view kAlbumTail =
    "A track is fetched into <file>.part beside its file and renamed when complete. A transfer\n"
    "that fails or is interrupted (Ctrl-C, a crash) keeps its part file, and the next get of\n"
    "the same track continues it where the server confirms that the file is unchanged (ETag or\n"
    "Last-Modified); otherwise it starts over, so two versions are never mixed. Names longer\n"
    "than the file system takes (255 bytes) have their title shortened.\n"
    "\n"
    "Messages are the program's own (Chinese) texts, one per line on standard error, with the\n"
    "reason of a failure in English after them; the program never asks for input.\n"
    "\n"
    "Exit status:\n"
    "  0    every listed track was fetched (with --existing keep: or already there); for list,\n"
    "       the whole album was listed\n"
    "  1    some tracks failed, or some pages of the album could not be read\n"
    "  2    usage error, empty or invalid link, or the service gave no list\n"
    "  130  interrupted (SIGINT); 143 for SIGTERM\n";

// Used by the schedule row alone; its exit codes 0, 1 and 2 carry other meanings than the same
// codes in kAlbumTail.
constexpr std::string_view kScheduleTail =
    "The daily run starts at a random time in the first hours after midnight, and after a day\n"
    "the machine was off, as soon as it can. It runs 'ombrik-cli sync' with no options.\n"
    "\n"
    "Exit status:\n"
    "  0    done (status: the state was read, on or off)\n"
    "  1    the scheduler could not be reached or refused; the message says why and what to do\n"
    "  2    usage error\n";

// Each row gives the command, its word, synopsis, summary, least and most operands after the
// command word, and tail. Subscriptions, with 0 and 0, takes no operand, sync with 0 and -1 takes
// any number, and the other five need exactly one. Only list, get and schedule have a tail. Help
// and Version have no row here.
constexpr std::array kCommands{
    CommandSpec{Command::List, "list", "LINK [--json] [--items LIST] [options]",
                "print one line per track on standard output: number, TAB, title,\n"
                "TAB, play address (UTF-8); the track count goes to standard error",
                1, 1, kAlbumTail},
    CommandSpec{Command::Get, "get",
                "LINK [-o DIR] [-j N] [--existing replace|number|keep] [--no-continue]\n"
                "[--filename FORMAT] [--windows-filenames]\n"
                "[--embed-metadata [--album TEXT] [--artist TEXT]]\n"
                "[--download-archive FILE] [--limit-rate RATE]\n"
                "[--items LIST] [--json] [options]",
                "download every track into DIR as <number><title>.<extension>\n"
                "(or as --filename says)",
                1, 1, kAlbumTail},
    CommandSpec{Command::Subscribe,
                "subscribe",
                "LINK -o DIR [--filename FORMAT] [--windows-filenames]\n"
                "[--embed-metadata [--album TEXT] [--artist TEXT]] [--items LIST]\n"
                "[--feed-url URL] [options]",
                "follow an album: sync keeps DIR up to date with it",
                1,
                1,
                {}},
    CommandSpec{Command::Unsubscribe, "unsubscribe", "LINK|ALBUM_ID", "stop following an album", 1, 1, {}},
    CommandSpec{Command::Subscriptions, "subscriptions", "[--json]", "print the albums followed", 0, 0, {}},
    CommandSpec{Command::Sync,
                "sync",
                "[LINK|ALBUM_ID ...] [-j N] [--json] [--dry-run] [--no-wait] [options]",
                "fetch what is new in the albums followed (all, or those named)",
                0,
                -1,
                {}},
    CommandSpec{Command::Schedule, "schedule", "on|off|status [--json]",
                "run sync once a day (on), no more (off), or tell when it runs next\n"
                "(status): the systemd user timer ombrik-sync.timer on Linux, a task\n"
                "of the user's own in the Task Scheduler on Windows",
                1, 1, kScheduleTail},
};

// Shared by --jobs, --retries and --timeout: a missing value and a number outside min..max both
// return the given error text. On refusal field is left as it was; it is written only after
// SmallNumber succeeds.
template <typename Field>
std::optional<std::string> Number(Field& field, Value v, int min, int max, std::string_view error) {
  const auto n = v ? SmallNumber(*v, min, max) : std::nullopt;
  if (!n) return std::string{error};
  field = *n;
  return {};
}

// Table order is the help's order, and the order in which list's error names get's options.
constexpr std::array kOptions{
    OptionSpec{"--json", "", "", ValueKind::None, kList | kGet | kSubscriptions | kSync | kSchedule,
               "list: one JSON object per track with number, title and playPath;\n"
               "get: one JSON object per finished track with number, title, path,\n"
               "outcome (fetched, kept, skipped, in archive, failed), reason and\n"
               "bytes (and tagged, with --embed-metadata)\n"
               "subscriptions: one JSON object per album followed\n"
               "sync: one JSON object per album synced\n"
               "schedule: the daily sync's state as one JSON object",
               [](Options& o, std::string_view, Value) -> Error {
                 o.json = true;
                 return {};
               }},
    OptionSpec{"--output", "-o", "DIR", ValueKind::Folder, kGet | kSubscribe,
               "get: the download folder, created when missing (default: .)\n"
               "subscribe: the album's folder (required)",
               [](Options& o, std::string_view spelling, Value v) -> Error {
                 // Refuses a missing value and an empty one alike; the message repeats the
                 // spelling that was typed, so a bad "-o" is reported as -o, not --output.
                 if (!v || v->empty()) return "missing folder after " + std::string{spelling};
                 o.folder = *v;
                 return {};
               }},
    OptionSpec{"--jobs", "-j", "N", ValueKind::Typed, kGet | kSync,
               "get, sync: download up to N tracks at once, 1 to 16 (default 3)",
               [](Options& o, std::string_view, Value v) -> Error {
                 return Number(o.jobs, v, 1, 16, "--jobs takes a number from 1 to 16");
               }},
    OptionSpec{"--existing", "", "MODE", ValueKind::Mode, kGet | kSync,
               "get, sync: what to do with a file that is already there:\n"
               "  replace  fetch it again and replace it (default)\n"
               "  number   fetch to a free name: name(1).wav .. name(99).wav;\n"
               "           the track fails when all 99 are taken\n"
               "  keep     leave it and fetch nothing",
               [](Options& o, std::string_view, Value v) -> Error {
                 // Comparing the optional with a literal is false when v is empty, so a missing
                 // MODE falls through to the error text just like an unknown word does.
                 if (v == "replace") {
                   o.existing = ExistingFileMode::ReplaceExisting;
                 } else if (v == "number") {
                   o.existing = ExistingFileMode::NumberedName;
                 } else if (v == "keep") {
                   o.existing = ExistingFileMode::KeepExisting;
                 } else {
                   return "--existing takes replace, number or keep";
                 }
                 return {};
               }},
    OptionSpec{"--no-continue", "", "", ValueKind::None, kGet | kSync,
               "get, sync: start every track from byte 0, ignoring part files",
               [](Options& o, std::string_view, Value) -> Error {
                 o.resume = false;
                 return {};
               }},
    OptionSpec{"--filename", "", "FORMAT", ValueKind::Typed, kGet | kSubscribe,
               "get, subscribe: name files by FORMAT (default {number}{title}.{ext});\n"
               "fields: {number} the list number, {index} the place in album order\n"
               "(from 1), {count} the album's tracks, {title} the cleaned title, {ext}\n"
               "the extension, {album} the album id; {index:03} pads with zeros to 3\n"
               "digits; {{ and }} are braces. A track whose name another track has\n"
               "already taken fails.",
               [](Options& o, std::string_view, Value v) -> Error {
                 // A missing value and a format that ParseNameFormat rejects both return a usage
                 // error, the latter with the parser's own message after "--filename: ". On
                 // success both the parsed format and the text as typed are stored.
                 if (!v) return "missing format after --filename";
                 NameFormatResult parsed = ParseNameFormat(*v);
                 if (!parsed.format) return "--filename: " + parsed.error.message;
                 o.nameFormat = std::move(*parsed.format);
                 o.nameFormatText = *v;
                 return {};
               }},
    OptionSpec{"--windows-filenames", "", "", ValueKind::None, kGet | kSubscribe,
               "get, subscribe: make names that Windows takes, on any file system:\n"
               "< > : \" \\ | ? * become their full-width forms\n"
               "＜ ＞ ： ＂ ＼ ｜ ？ ＊, control characters are dropped, trailing dots\n"
               "and spaces too, and a device name (CON, PRN, AUX, NUL, COM1-9,\n"
               "LPT1-9) gets \"_\" (CON_.m4a). Without it this happens by itself\n"
               "where the folder is on FAT, exFAT, NTFS or an SMB share.",
               [](Options& o, std::string_view, Value) -> Error {
                 o.windowsFilenames = true;
                 return {};
               }},
    OptionSpec{"--embed-metadata", "", "", ValueKind::None, kGet | kSubscribe,
               "get, subscribe: write title, track number (index/count), and album\n"
               "and artist when given, into each file (MP4/M4A, MP3 as ID3v2.3, FLAC\n"
               "and Ogg as Vorbis comments, WAV); a file that is no such audio stays\n"
               "untagged",
               [](Options& o, std::string_view, Value) -> Error {
                 o.embedMetadata = true;
                 return {};
               }},
    OptionSpec{"--album", "", "TEXT", ValueKind::Typed, kGet | kSubscribe,
               "get, subscribe: the album tag, with --embed-metadata",
               [](Options& o, std::string_view spelling, Value v) -> Error {
                 // Unlike --output, an empty TEXT is accepted here; only a missing value is
                 // refused. The same holds for --artist below.
                 if (!v) return "missing text after " + std::string{spelling};
                 o.album = *v;
                 return {};
               }},
    OptionSpec{"--artist", "", "TEXT", ValueKind::Typed, kGet | kSubscribe,
               "get, subscribe: the artist tag, with --embed-metadata",
               [](Options& o, std::string_view spelling, Value v) -> Error {
                 if (!v) return "missing text after " + std::string{spelling};
                 o.artist = *v;
                 return {};
               }},
    OptionSpec{"--feed-url", "", "URL", ValueKind::Typed, kSubscribe,
               "subscribe: keep DIR/feed.xml, a podcast feed of the album, for\n"
               "the folder served at this http:// or https:// address",
               [](Options& o, std::string_view, Value v) -> Error {
                 // Starting at NotHttp means a missing URL, for which Parse is never called, gets
                 // the same message as a wrong scheme.
                 FeedUrlProblem problem = FeedUrlProblem::NotHttp;
                 if (v) o.feedUrl = FeedUrl::Parse(*v, &problem);
                 // NotHttp and NoHost share one message; any other problem is named by
                 // FeedUrlProblemText after the option name.
                 if (problem == FeedUrlProblem::NotHttp || problem == FeedUrlProblem::NoHost) {
                   return "--feed-url takes an http:// or https:// URL";
                 }
                 if (problem != FeedUrlProblem::None) return "--feed-url " + std::string{FeedUrlProblemText(problem)};
                 return {};
               }},
    OptionSpec{"--download-archive", "", "FILE", ValueKind::File, kGet,
               "get: remember every fetched track in FILE (album id and the play\n"
               "address's path) and never fetch it again, even when its file was\n"
               "moved or renamed; such tracks are reported as in archive",
               [](Options& o, std::string_view, Value v) -> Error {
                 if (!v || v->empty()) return "missing file after --download-archive";
                 o.downloadArchive = std::string{*v};
                 return {};
               }},
    OptionSpec{"--limit-rate", "", "RATE", ValueKind::Typed, kGet | kSync,
               "get, sync: receive at most RATE bytes a second in all, across every\n"
               "running transfer: 500K, 2M (K and M count 1024; at least 1K)",
               [](Options& o, std::string_view, Value v) -> Error {
                 // ParseRate turns "500K" into 500000 thousandths × 1024 / 1000 = 512000 bytes a
                 // second; its refusal covers a missing value, a malformed number and any rate
                 // under 1024.
                 const auto rate = v ? ParseRate(*v) : std::nullopt;
                 if (!rate) return "--limit-rate takes bytes a second of at least 1K, like 500K or 2M";
                 o.limitRate = *rate;
                 return {};
               }},
    OptionSpec{"--items", "", "LIST", ValueKind::Typed, kList | kGet | kSubscribe,
               "only the tracks at these positions of the list (1-based, in list\n"
               "order), e.g. 1-3,7,10- (10- is 10 to the end)",
               [](Options& o, std::string_view, Value v) -> Error {
                 // Assigned before the check, so a rejected LIST also clears an --items given
                 // earlier on the command line instead of keeping it.
                 o.items = v ? ParseItems(*v) : std::nullopt;
                 if (!o.items)
                   return "--items takes positions in list order, like 1-3,7,10- (1-based, ranges ascending)";
                 // Reached only when o.items holds a value, which requires v to be present, so *v
                 // is never read from an empty optional.
                 o.itemsText = *v;
                 return {};
               }},
    OptionSpec{"--dry-run", "", "", ValueKind::None, kSync,
               "sync: list what would be fetched; fetch nothing, record nothing",
               [](Options& o, std::string_view, Value) -> Error {
                 o.dryRun = true;
                 return {};
               }},
    OptionSpec{"--no-wait", "", "", ValueKind::None, kSync,
               "sync: skip an album that another sync is working on, instead of\n"
               "waiting for it",
               [](Options& o, std::string_view, Value) -> Error {
                 o.noWait = true;
                 return {};
               }},
    OptionSpec{"--retries", "", "N", ValueKind::Typed, kList | kGet | kSync,
               "try a page or track that failed in a way that can heal (time-out,\n"
               "broken connection, HTTP 408, 425, 429, 500, 502, 503, 504) up to\n"
               "N more times, pausing 1 s, 2 s, 4 s ... (at most 30 s) or as long\n"
               "as the server's Retry-After asks, up to 300 s (default 3, at most 20)",
               [](Options& o, std::string_view, Value v) -> Error {
                 // Unlike --jobs the lower bound is 0, so no further tries after the first one is
                 // a valid setting.
                 return Number(o.retries, v, 0, 20, "--retries takes a number from 0 to 20");
               }},
    OptionSpec{"--api-origin", "", "URL", ValueKind::Typed, kNetwork,
               "the album track service, scheme://host[:port]; overrides\n"
               "OMBRIK_API_ORIGIN",
               [](Options& o, std::string_view, Value v) -> Error {
                 if (!v || !HasScheme(*v, {"http://", "https://"})) {
                   return "--api-origin takes http://host[:port] or https://host[:port]";
                 }
                 o.apiOrigin = std::string{*v};
                 return {};
               }},
    OptionSpec{"--cacert", "", "FILE", ValueKind::File, kNetwork,
               "trust the certificate (or bundle, PEM) in FILE besides the\n"
               "system's; overrides OMBRIK_CA_FILE",
               [](Options& o, std::string_view, Value v) -> Error {
                 // Refuses a missing and an empty FILE alike, as --download-archive does.
                 if (!v || v->empty()) return "missing file after --cacert";
                 o.caFile = std::string{*v};
                 return {};
               }},
    OptionSpec{"--insecure", "", "", ValueKind::None, kNetwork,
               "do not check the servers' certificates (anyone on the way could\n"
               "then hand over other lists and files); also OMBRIK_INSECURE=1",
               [](Options& o, std::string_view, Value) -> Error {
                 o.insecure = true;
                 return {};
               }},
    OptionSpec{"--timeout", "", "SECONDS", ValueKind::Typed, kNetwork,
               "give up on a connection, or on a transfer that receives nothing,\n"
               "after this long (default 60)",
               [](Options& o, std::string_view, Value v) -> Error {
                 // 86'400 is the number of seconds in one day, the upper limit the error text
                 // states.
                 return Number(o.timeoutSeconds, v, 1, 86'400, "--timeout takes a number of seconds from 1 to 86400");
               }},
    OptionSpec{"--proxy", "", "URL", ValueKind::Typed, kNetwork,
               "send every request through this proxy: http://, https://, socks5://\n"
               "or socks5h:// (host names resolved by the proxy), then host:port;\n"
               "'' for none. Without it: https_proxy, http_proxy, all_proxy and\n"
               "no_proxy, else the system's proxy (Windows)",
               [](Options& o, std::string_view, Value v) -> Error {
                 // An empty value passes even though it has none of the listed schemes, and is
                 // stored as the empty string the help writes as ''; only a missing value or
                 // non-empty text without a listed scheme is refused.
                 if (!v || (!v->empty() && !HasScheme(*v, {"http://", "https://", "socks5://", "socks5h://"}))) {
                   return "--proxy takes http://, https://, socks5:// or socks5h:// and host:port, or ''";
                 }
                 o.proxy = std::string{*v};
                 return {};
               }},
    OptionSpec{"--sleep-requests", "", "SECONDS", ValueKind::Typed, kList | kGet | kSync,
               "wait this long (0.5, 2 ...) after each page of the album before\n"
               "asking for the next one",
               [](Options& o, std::string_view, Value v) -> Error {
                 // Thousandths turns "0.5" into 500 and "2" into 2000, which go straight into
                 // milliseconds; more than three decimals or more than 3600 seconds is refused.
                 const auto pause = v ? Thousandths(*v, 3600) : std::nullopt;
                 if (!pause) return "--sleep-requests takes seconds from 0 to 3600, like 0.5 or 2";
                 o.sleepRequests = std::chrono::milliseconds(*pause);
                 return {};
               }},
    OptionSpec{"--quiet", "-q", "", ValueKind::None, kNetwork,
               "only errors on standard error: no count, progress or summary",
               [](Options& o, std::string_view, Value) -> Error {
                 o.quiet = true;
                 return {};
               }},
    OptionSpec{"--verbose", "-v", "", ValueKind::None, kNetwork,
               "also tell on standard error how each host is reached: through\n"
               "which proxy (its password hidden), or directly",
               [](Options& o, std::string_view, Value) -> Error {
                 o.verbose = true;
                 return {};
               }},
    OptionSpec{"--help", "-h", "", ValueKind::None, 0,
               "show this text; after a command (ombrik-cli get --help), that\n"
               "command's options only"},
    OptionSpec{"--version", "", "", ValueKind::None, 0, "show the version"},
};

}  // namespace

// The arrays convert to spans over static storage, so callers can keep them for the whole run of
// the program.
std::span<const CommandSpec> Commands() { return kCommands; }
std::span<const OptionSpec> OptionTable() { return kOptions; }

// Exact, case-sensitive match on the command word; null for any word that has no row.
const CommandSpec* FindCommand(std::string_view name) {
  for (const CommandSpec& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// Maps a Command value back to its row by scanning; when none matches, the list row at
// kCommands.front() is returned rather than a failure.
const CommandSpec& CommandOf(Command command) {
  for (const CommandSpec& row : kCommands) {
    if (row.command == command) return row;
  }
  return kCommands.front();  // Help and Version have no row; never asked for
}

// Matches the long name, or the short name when the row has one; the emptiness check keeps an
// empty spelling from matching every row that lacks a short name.
const OptionSpec* FindOption(std::string_view spelling) {
  for (const OptionSpec& option : kOptions) {
    if (option.name == spelling || (!option.shortName.empty() && option.shortName == spelling)) return &option;
  }
  return nullptr;
}

// Names come in table order, not in the order of bits in the set; an empty set gives an empty
// string and a single command gives its name with no join.
std::string CommandNames(CommandSet commands, std::string_view join, std::string_view lastJoin) {
  std::vector<std::string_view> names;
  for (const CommandSpec& command : kCommands) {
    if ((commands & Bit(command.command)) != 0) names.push_back(command.name);
  }
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // lastJoin goes only before the final name: for list, get and sync with join ", " and lastJoin
    // " and ", i = 1 adds ", " and i = 2 adds " and ", giving "list, get and sync".
    if (i > 0) text += i + 1 == names.size() ? lastJoin : join;
    text += names[i];
  }
  return text;
}

}  // namespace ombrik::cli
