// The CPU an extraction spends on each track once its page has arrived: the body
// percent-decoded into its UTF-8 bytes, parsed as they are, the titles and play addresses
// read for the page at once as UTF-8, then per track kept in the track arrays and shown as a
// list row with its number. The page is the loopback album service's own answer for a full
// page of the 10,000-track album. The counter per_track is the figure to compare with the
// 2.5 µs target; the other benchmarks split it into its steps.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "album_service/albums.h"
#include "catalogue/album_link.h"
#include "json/json_document.h"
#include "text/percent_decode.h"

namespace ombrik {
namespace {

constexpr int kTracks = 100;
constexpr double kTotal = 10000;
constexpr int kPage = 37;

const std::string& PageBody() {
  static const std::string body = [] {
    const albumservice::Answer answer = albumservice::AnswerPage(
        {"1010000", std::to_string(kPage), std::to_string(kTracks), "true"}, "http://127.0.0.1:8080");
    return answer.body;
  }();
  return body;
}

// The track arrays, in UTF-8 as the listing keeps them.
struct Tracks {
  std::vector<std::string> titles;
  std::vector<std::string> playPaths;
  // Memory given back too, as a new run's arrays start empty.
  void Clear() {
    titles = {};
    playPaths = {};
  }
};

// Rows kept as texts, the least a list can do: what remains is the run's own cost.
struct Row {
  std::string number;
  std::string title;
  std::string playPath;
};

void PerTrackCounter(benchmark::State& state) {
  state.counters["per_track"] = benchmark::Counter(static_cast<double>(state.iterations()) * kTracks,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

const std::vector<Text>& Members() {
  static const std::vector<Text> members = {Text("trackInfo.title"), Text("trackInfo.playPath")};
  return members;
}

// The page's answer as the parser reads it: the percent-decoded bytes, which are UTF-8.
std::string DecodedPage(const std::string& body) { return PercentDecode(body); }

// One page as the listing reads it.
void ReadPage(JsonDocument& doc, Tracks& tracks, std::vector<Row>& rows, const std::string& body) {
  if (!doc.ParseUtf8(DecodedPage(body))) return;
  std::vector<std::string> texts = doc.GetItemUtf8Texts("data.trackDetailInfos", kTracks, Members());
  for (int k = 1; k <= kTracks; ++k) {
    tracks.titles.push_back(std::move(texts[static_cast<std::size_t>(2 * k - 2)]));
    tracks.playPaths.push_back(std::move(texts[static_cast<std::size_t>(2 * k - 1)]));
    rows.push_back({TrackNumber(kTotal, kPage, k), tracks.titles.back(), tracks.playPaths.back()});
  }
}

void ExtractionPerTrack(benchmark::State& state) {
  const std::string& body = PageBody();
  JsonDocument doc;
  Tracks tracks;
  std::vector<Row> rows;
  int pages = 0;
  for (auto _ : state) {
    // A whole album's worth of rows at most, like one run.
    if (++pages % 100 == 0) {
      state.PauseTiming();
      tracks.Clear();
      rows.clear();
      state.ResumeTiming();
    }
    ReadPage(doc, tracks, rows, body);
  }
  if (rows.empty() || tracks.titles.front().empty()) state.SkipWithError("no rows read");
  PerTrackCounter(state);
}
BENCHMARK(ExtractionPerTrack)->Unit(benchmark::kMicrosecond);

void DecodeOnly(benchmark::State& state) {
  const std::string& body = PageBody();
  for (auto _ : state) benchmark::DoNotOptimize(DecodedPage(body));
  PerTrackCounter(state);
}
BENCHMARK(DecodeOnly)->Unit(benchmark::kMicrosecond);

void ParseOnly(benchmark::State& state) {
  const std::string page = DecodedPage(PageBody());
  JsonDocument doc;
  for (auto _ : state) benchmark::DoNotOptimize(doc.ParseUtf8(page));
  PerTrackCounter(state);
}
BENCHMARK(ParseOnly)->Unit(benchmark::kMicrosecond);

void ReadsOnly(benchmark::State& state) {
  JsonDocument doc;
  doc.ParseUtf8(DecodedPage(PageBody()));
  for (auto _ : state) benchmark::DoNotOptimize(doc.GetItemUtf8Texts("data.trackDetailInfos", kTracks, Members()));
  PerTrackCounter(state);
}
BENCHMARK(ReadsOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ombrik
