/*
 * Turns listing and download events into lines on a stream. ListingReport prints the listing's
 * caption and failed pages and numbers the tracks. DownloadReport keeps one entry per running
 * track and, with live progress on, redraws a block of lines in place using ANSI cursor moves.
 * Every permanent line first clears that block, and the next redraw paints it again below.
 * Unforced redraws are limited to one per 100 ms, and widths are counted in terminal columns.
 */
#include "cli/terminal_report.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "cli/list_output.h"
#include "cli/visible_text.h"
#include "frontend/reasons.h"
#include "frontend/texts.h"
#include "platform/utf8_path.h"
#include "text/utf8.h"

namespace ombrik::cli {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

// Decodes one UTF-8 sequence at s[i], advancing i; a malformed one counts as one character.
char32_t NextCodePoint(std::string_view s, std::size_t& i) {
  const Utf8Char c = DecodeUtf8At(s, i);
  i += c.length;
  return c.cp;
}

// Code points in these ranges count as two columns; all others, control characters included, count
// as one.
bool IsWide(char32_t cp) {
  return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) || (cp >= 0xAC00 && cp <= 0xD7A3) ||
         (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
         (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) || (cp >= 0x1F900 && cp <= 0x1F9FF) ||
         (cp >= 0x20000 && cp <= 0x3FFFD);
}

// The end of the text that fits in `columns`, with "…" in front when something was cut.
std::string FitTail(const std::string& utf8, int columns) {
  // Collects each character's start, then walks back from the end, adding whole characters while
  // they still fit beside the one-column ellipsis. For example, "abcdef" in 4 columns gives
  // "…def".
  if (DisplayWidth(utf8) <= columns) return utf8;
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < utf8.size();) {
    starts.push_back(i);
    NextCodePoint(utf8, i);
  }
  int used = 1;  // the ellipsis
  std::size_t from = utf8.size();
  for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
    const int w = DisplayWidth(utf8.substr(*it, from - *it));
    if (used + w > columns) break;
    used += w;
    from = *it;
  }
  return "…" + utf8.substr(from);
}

// Gives bytes per second in HumanBytes form. Less than a millisecond elapsed gives empty text
// instead of an oversized rate.
std::string Rate(std::int64_t bytes, Clock::duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  if (seconds < 0.001) return {};
  return HumanBytes(static_cast<std::int64_t>(static_cast<double>(bytes) / seconds)) + "/s";
}

std::string Clockface(double seconds) {
  // Rounds to whole seconds. For example, 3725.4 gives "1:02:05" and 59.6 gives "1:00".
  const long s = static_cast<long>(seconds + 0.5);
  char buffer[32];
  if (s >= 3600) {
    std::snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(buffer, sizeof buffer, "%ld:%02ld", s / 60, s % 60);
  }
  return buffer;
}

const char* OutcomeName(TrackOutcome outcome) {
  switch (outcome) {
    case TrackOutcome::Fetched:
      return "fetched";
    case TrackOutcome::Kept:
      return "kept";
    case TrackOutcome::Skipped:
      return "skipped";
    case TrackOutcome::InArchive:
      return "in archive";
    case TrackOutcome::Failed:
      return "failed";
  }
  // Reached only with a value outside the listed enumerators.
  return "failed";
}

}  // namespace

// Uses binary units with one decimal and stops at TiB. For example, 1023 gives "1023 B" and 1536
// gives "1.5 KiB".
std::string HumanBytes(std::int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024;
  int unit = 0;
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f %s", value, kUnits[unit]);
  return buffer;
}

int DisplayWidth(const std::string& utf8) {
  int width = 0;
  for (std::size_t i = 0; i < utf8.size();) width += IsWide(NextCodePoint(utf8, i)) ? 2 : 1;
  return width;
}

// A null stream means no output. Each line is filtered through VisibleText and flushed at once.
void PrintLine(std::FILE* err, const std::string& utf8) {
  if (err == nullptr) return;
  std::fprintf(err, "%s\n", VisibleText(utf8).c_str());
  std::fflush(err);
}

// --- The listing ------------------------------------------------------------------------------

ListingReport::ListingReport(const TerminalSettings& settings, std::function<void(int, const Track&)> onTrack)
    : settings_(settings), onTrack_(std::move(onTrack)) {}

void ListingReport::CountRead(bool, std::string_view count) {
  if (!settings_.quiet) PrintLine(settings_.err, texts::ListCaption(count));
}

// The numbers passed to onTrack_ start at 0 and run on across pages, one per track delivered.
void ListingReport::PageRead(int, std::span<const Track> tracks) {
  for (const Track& track : tracks) {
    if (onTrack_) onTrack_(tracks_, track);
    ++tracks_;
  }
}

void ListingReport::PageFailed(int page, const Failure& why) {
  // The probe shows no message of its own; the caller reports it with the listing's outcome.
  if (page == 0) return;
  PrintLine(settings_.err, std::string(texts::kPageNotJson) + "  (" + Describe(why) + ")");
}

// --- The download -----------------------------------------------------------------------------

DownloadReport::DownloadReport(const TerminalSettings& settings, std::span<const Track> tracks,
                               std::span<const int> indexes, int listed)
    : settings_(settings), tracks_(tracks), indexes_(indexes), listed_(listed), runStarted_(Clock::now()) {}

void DownloadReport::TrackStarted(std::size_t track, const std::filesystem::path& file) {
  // Each started track is kept with its visible path, zero bytes so far, and its start time for
  // the rate. The draw is forced so the new track appears at once.
  running_.push_back({track, VisibleText(PathUtf8(file)), 0, 0, Clock::now(), {}});
  DrawLive(true);
}

// Updates every entry for that track. A byte count also clears any retry notice, so the line shows
// progress again. This draw is not forced, so it is throttled.
void DownloadReport::TrackBytes(std::size_t track, std::int64_t received, std::int64_t total) {
  for (Running& r : running_) {
    if (r.track != track) continue;
    r.received = received;
    r.total = total;
    r.waiting.clear();
  }
  DrawLive(false);
}

void DownloadReport::TrackWaiting(std::size_t track, int failedTries, std::chrono::milliseconds pause,
                                  const Failure& why) {
  // For example, a 2500 ms pause after 2 failed tries shows "retry 2 in 2.5 s: " followed by the
  // reason. Without live progress, the notice is printed as a permanent line instead, unless
  // quiet.
  const double seconds = static_cast<double>(pause.count()) / 1000;
  char wait[64];
  std::snprintf(wait, sizeof wait, "retry %d in %.1f s: ", failedTries, seconds);
  for (Running& r : running_) {
    if (r.track != track) continue;
    r.waiting = VisibleText(wait + Describe(why));
    if (!settings_.liveProgress && !settings_.quiet) Line(Count(track) + r.path + "  " + r.waiting);
  }
  DrawLive(true);
}

void DownloadReport::TrackFinished(std::size_t track, const TrackReport& report) {
  // Starts as now for a track that was never announced, so its rate covers no time and none is
  // shown.
  Clock::time_point started = Clock::now();
  for (auto it = running_.begin(); it != running_.end(); ++it) {
    if (it->track == track) {
      started = it->started;
      running_.erase(it);
      break;
    }
  }
  ++finished_;
  const Track& listed = tracks_[track];
  const std::string path = PathUtf8(report.path);
  const bool cancelled = report.failure.cause == FailureCause::Cancelled;
  // Cancelled tracks write no JSON record. Every other outcome writes one object per line to
  // trackJson, flushed at once.
  if (settings_.trackJson && !cancelled) {
    std::optional<std::string> reason;
    if (report.outcome == TrackOutcome::Failed) reason = Describe(report.failure);
    if (report.outcome == TrackOutcome::Skipped) reason = "no file to fetch";
    std::string line;
    JsonObject object(line);
    object.ListNumber("number", listed.number)
        .String("title", listed.title)
        .StringOrNull("path", path.empty() ? std::nullopt : std::optional<std::string>(path))
        .String("outcome", OutcomeName(report.outcome))
        .StringOrNull("reason", reason)
        .Integer("bytes", report.bytes);
    // "tagged" only where tags were asked for and a file was written.
    if (report.tagged) object.Bool("tagged", *report.tagged);
    object.End();
    line += '\n';
    std::fputs(line.c_str(), settings_.trackJson);
    std::fflush(settings_.trackJson);
  }
  switch (report.outcome) {
    case TrackOutcome::Fetched: {
      // Only the bytes moved in this run count toward the totals. For example, a 10 MiB file
      // resumed from 4 MiB adds 6 MiB.
      const std::int64_t moved = report.bytes - report.resumedFrom;
      bytesDone_ += moved;
      std::string line = Count(track) + path + "  " + HumanBytes(report.bytes);
      // A part that was already whole moved nothing: no rate to show.
      if (const std::string rate = moved > 0 ? Rate(moved, Clock::now() - started) : std::string(); !rate.empty())
        line += "  " + rate;
      if (report.resumedFrom > 0) line += "  (resumed at " + HumanBytes(report.resumedFrom) + ")";
      // True only when report.tagged holds a value and that value is false.
      if (report.tagged == false) {
        line += report.untagged == Untagged::TooLarge ? "  (not tagged: too large for the tagger here, 2 GiB or more)"
                                                      : "  (not tagged: no audio the tagger reads)";
      }
      if (!settings_.quiet) Line(line);
      break;
    }
    case TrackOutcome::Kept:
      if (!settings_.quiet) Line(Count(track) + path + "  kept (already there)");
      break;
    case TrackOutcome::Skipped:
      // Skipped and failed lines print even when quiet; fetched, kept and in-archive lines do not.
      Line(Count(track) + listed.number + "  skipped: no file to fetch");
      break;
    case TrackOutcome::InArchive:
      if (!settings_.quiet) Line(Count(track) + listed.number + " " + listed.title + "  in archive");
      break;
    case TrackOutcome::Failed:
      // A stopped run's tracks are no news to the user who stopped it.
      if (!cancelled) {
        Line(texts::DownloadFailed(path) + " " + listed.playPath + "  (" + Describe(report.failure) + ")");
      }
      break;
  }
  DrawLive(true);
}

// Archive warnings print even in quiet mode, and archiveFailed_ records that one happened.
void DownloadReport::ArchiveFailed(std::size_t track, const ArchiveFailure& why) {
  archiveFailed_ = true;
  Line("ombrik-cli: warning: " + Count(track) + "not recorded in the download archive: " + DescribeArchiveFailure(why));
}

void DownloadReport::End() {
  ClearLive();
  running_.clear();
}

// For example, index 12 of 40 listed gives "[12/40] ". The index comes from indexes_, not from the
// track's position in tracks_.
std::string DownloadReport::Count(std::size_t track) const {
  // Appended piece by piece: GCC 12 warns (wrongly) about the chained operator+ at -O2.
  std::string count = "[";
  count.append(std::to_string(indexes_[track])).append("/").append(std::to_string(listed_)).append("] ");
  return count;
}

void DownloadReport::DrawLive(bool force) {
  // Nothing is drawn without live progress, when quiet, or once silenced. Unforced redraws within
  // kRedrawEvery of the last one are dropped.
  if (!settings_.liveProgress || settings_.quiet || silenced_) return;
  const auto now = Clock::now();
  if (!force && now - lastDraw_ < kRedrawEvery) return;
  lastDraw_ = now;
  std::vector<std::string> lines;
  std::vector<const Running*> shown;
  for (const Running& r : running_) shown.push_back(&r);
  // Running tracks are drawn in track order, whatever order they started in.
  std::sort(shown.begin(), shown.end(), [](const Running* a, const Running* b) { return a->track < b->track; });
  // Finished tracks count as whole. A running track with a known total adds its received share,
  // and its bytes are added to bytesDone_ for the byte count.
  double fraction = finished_;
  std::int64_t moving = bytesDone_;
  for (const Running* r : shown) {
    std::string numbers;
    if (!r->waiting.empty()) {
      numbers = "  " + r->waiting;
    } else {
      numbers = "  " + HumanBytes(r->received);
      if (r->total > 0) numbers += " / " + HumanBytes(r->total);
      if (now - r->started >= std::chrono::milliseconds(200)) numbers += "  " + Rate(r->received, now - r->started);
    }
    if (r->total > 0) fraction += static_cast<double>(r->received) / static_cast<double>(r->total);
    moving += r->received;
    const std::string count = Count(r->track);
    // Room for the path is the width minus the count, the numbers and one spare column, never less
    // than 8. The path is shortened from the front, so its end stays visible.
    const int room = settings_.width - 1 - DisplayWidth(count) - DisplayWidth(numbers);
    lines.push_back(count + FitTail(r->path, std::max(room, 8)) + numbers);
  }
  // The whole run: tracks finished, speed, and the time left at the pace so far.
  const double elapsed = std::chrono::duration<double>(now - runStarted_).count();
  // At least 1, so an empty track list never divides by zero.
  const std::size_t tracks = std::max<std::size_t>(tracks_.size(), 1);
  std::string overall =
      "[" + std::to_string(finished_) + "/" + std::to_string(tracks_.size()) + " done]  " + HumanBytes(moving);
  // Speed and ETA wait for half a second of run time, and the ETA also needs more than 1% done.
  // For example, 20 s elapsed at a fraction of 0.25 gives 20 × 0.75 / 0.25 = 60 s, shown as
  // "1:00".
  if (elapsed >= 0.5) {
    overall += "  " + Rate(moving, now - runStarted_);
    fraction /= static_cast<double>(tracks);
    if (fraction > 0.01) overall += "  ETA " + Clockface(elapsed * (1 - fraction) / fraction);
  }
  lines.push_back(overall);

  std::string out;
  // Moves the cursor up over the previous block, clears and rewrites each line, then clears
  // everything below, so a shorter block leaves no stale lines.
  if (liveLines_ > 0) out += "\x1b[" + std::to_string(liveLines_) + "A";
  for (const std::string& line : lines) out += "\r\x1b[K" + line + "\n";
  out += "\x1b[J";
  std::fputs(out.c_str(), settings_.err);
  std::fflush(settings_.err);
  liveLines_ = static_cast<int>(lines.size());
}

void DownloadReport::ClearLive() {
  if (liveLines_ == 0) return;
  // Moves up over the block and clears to the end of the screen, leaving the cursor where the
  // block began so the next line prints in its place.
  std::fprintf(settings_.err, "\x1b[%dA\r\x1b[J", liveLines_);
  liveLines_ = 0;
}

// Clears the live block first, so a permanent line never mixes with progress lines; the next draw
// puts the block back below it.
void DownloadReport::Line(const std::string& utf8) {
  ClearLive();
  PrintLine(settings_.err, utf8);
}

}  // namespace ombrik::cli
