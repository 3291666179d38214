/*
 * Tests WriteTags on audio that ffmpeg encodes in each supported format. Tags are written to a
 * copy with a misleading name, then read back through TagLib's format-specific readers into a
 * ReadBack and compared with what was asked; where a decoder exists, the audio is also decoded to
 * check it still plays. The other tests check three things: content that is not whole audio is
 * left byte for byte, a sparse WAV over 2 GiB is tagged or left whole depending on the width of
 * FdStream::Offset, and a write through a read-only handle reports its error. The later tests pick
 * kFormats rows by position (0 Mp3, 1 M4a, 2 M4aMovieFirst, 5 OggOpus, 6 Wav), so reordering the
 * table changes what they sample.
 */
#include "download/tags.h"

#include <gtest/gtest.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "download/fd_stream.h"
#include "encoded_audio.h"
#include "platform/file.h"
#include "platform/utf8_path.h"
#include "temp_dir.h"

namespace ombrik {
namespace {

#ifndef _WIN32
using testing::DecodeErrors;
#endif
using testing::Encode;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// What a player would read back. Several values of one field are joined with " | ", so a
// duplicate shows.
struct ReadBack {
  std::string title, track, album, artist;
  // Every reader fills this from TagLib's audio properties, and the test expects it above zero as
  // a sign the stream still parses.
  int lengthMs = 0;
  int id3Version = 0;                    // MP3 and WAV
  std::vector<std::string> id3NotUtf16;  // our frames stored in another encoding
  // Only ReadMp3 sets this, and the test expects false even though the MP3 source carries an ID3v1
  // tag.
  bool id3v1 = false;
};

// Converts each value to UTF-8 and separates values with " | ", so {"a","b"} gives "a | b" and an
// empty list gives "".
std::string Join(const TagLib::StringList& values) {
  std::string joined;
  for (const auto& v : values) joined += (joined.empty() ? "" : " | ") + v.to8Bit(true);
  return joined;
}

// Appends the text of every frame with each of the four IDs, so two TIT2 frames read "x | y" and
// fail the comparison. One entry per frame goes to id3NotUtf16 when the frame is not a text frame
// or is not stored as TagLib's UTF16.
void ReadId3(const TagLib::ID3v2::Tag& tag, ReadBack& r) {
  r.id3Version = tag.header()->majorVersion();
  const std::pair<const char*, std::string*> fields[] = {
      {"TIT2", &r.title}, {"TRCK", &r.track}, {"TALB", &r.album}, {"TPE1", &r.artist}};
  for (const auto& [id, out] : fields) {
    for (const auto* frame : tag.frameList(id)) {
      *out += (out->empty() ? "" : " | ") + frame->toString().to8Bit(true);
      const auto* text = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(frame);
      if (!text || text->textEncoding() != TagLib::String::UTF16) r.id3NotUtf16.push_back(id);
    }
  }
}

void ReadVorbis(const TagLib::Ogg::XiphComment& comments, ReadBack& r) {
  const auto& fields = comments.fieldListMap();
  // A missing key gives an empty string instead of a lookup of an absent field.
  auto field = [&](const char* key) { return fields.contains(key) ? Join(fields[key]) : std::string(); };
  r.title = field("TITLE");
  // Number and total are separate Vorbis fields, joined here so that 3 and 12 read "3/12", like
  // the other formats. With neither field present this reads "/".
  r.track = field("TRACKNUMBER") + "/" + field("TRACKTOTAL");
  r.album = field("ALBUM");
  r.artist = field("ARTIST");
}

ReadBack ReadMp4(const std::filesystem::path& path) {
  TagLib::MP4::File file(path.c_str());
  ReadBack r;
  const TagLib::MP4::Tag& tag = *file.tag();
  auto text = [&](const char* key) { return tag.contains(key) ? Join(tag.item(key).toStringList()) : std::string(); };
  r.title = text("\251nam");
  if (tag.contains("trkn")) {
    // trkn holds a (number, total) pair: (3, 12) becomes "3/12".
    const auto n = tag.item("trkn").toIntPair();
    r.track = std::to_string(n.first) + "/" + std::to_string(n.second);
  }
  r.album = text("\251alb");
  r.artist = text("\251ART");
  r.lengthMs = file.audioProperties()->lengthInMilliseconds();
  return r;
}

ReadBack ReadMp3(const std::filesystem::path& path) {
  TagLib::MPEG::File file(path.c_str());
  ReadBack r;
  if (file.hasID3v2Tag()) ReadId3(*file.ID3v2Tag(), r);
  r.id3v1 = file.hasID3v1Tag();
  r.lengthMs = file.audioProperties()->lengthInMilliseconds();
  return r;
}

ReadBack ReadWav(const std::filesystem::path& path) {
  TagLib::RIFF::WAV::File file(path.c_str());
  ReadBack r;
  if (file.hasID3v2Tag()) ReadId3(*file.ID3v2Tag(), r);
  r.lengthMs = file.audioProperties()->lengthInMilliseconds();
  return r;
}

ReadBack ReadFlac(const std::filesystem::path& path) {
  TagLib::FLAC::File file(path.c_str());
  ReadBack r;
  if (file.hasXiphComment()) ReadVorbis(*file.xiphComment(), r);
  r.lengthMs = file.audioProperties()->lengthInMilliseconds();
  return r;
}

// Serves both Vorbis and Opus files, whose tag() is a Xiph comment in each case.
template <class OggFile>
ReadBack ReadOgg(const std::filesystem::path& path) {
  OggFile file(path.c_str());
  ReadBack r;
  ReadVorbis(*file.tag(), r);
  r.lengthMs = file.audioProperties()->lengthInMilliseconds();
  return r;
}

// One row per encoding. `read` picks the reader, and `id3` says whether the ID3 version and
// encoding checks apply.
struct Format {
  const char* name;
  std::vector<std::string> encode;  // ffmpeg's output options
  AudioFormat format;
  ReadBack (*read)(const std::filesystem::path&);
  bool id3;
};

// Lets gtest print a parameter by its name in failure messages.
std::ostream& operator<<(std::ostream& out, const Format& f) { return out << f.name; }

const Format kFormats[] = {
    // The source MP3 carries an ID3v2.4 tag and an ID3v1 tag, as many files in the wild do.
    {"Mp3", {"-c:a", "libmp3lame", "-write_id3v1", "1", "-f", "mp3"}, AudioFormat::Mp3, ReadMp3, true},
    {"M4a", {"-c:a", "aac", "-f", "mp4"}, AudioFormat::Mp4, ReadMp4, false},
    // Movie box before the media: a larger tag moves the media, whose offsets must follow.
    {"M4aMovieFirst", {"-c:a", "aac", "-movflags", "+faststart", "-f", "mp4"}, AudioFormat::Mp4, ReadMp4, false},
    {"Flac", {"-c:a", "flac", "-f", "flac"}, AudioFormat::Flac, ReadFlac, false},
    {"OggVorbis",
     {"-c:a", "libvorbis", "-f", "ogg"},
     AudioFormat::OggVorbis,
     ReadOgg<TagLib::Ogg::Vorbis::File>,
     false},
    {"OggOpus",
     {"-ar", "48000", "-c:a", "libopus", "-f", "ogg"},
     AudioFormat::OggOpus,
     ReadOgg<TagLib::Ogg::Opus::File>,
     false},
    {"Wav", {"-c:a", "pcm_s16le", "-f", "wav"}, AudioFormat::Wav, ReadWav, true},
};

// Emoji, Hangul, CJK Extension B (U+20000), a combining acute accent, Hebrew and Arabic.
const std::string kTitle =
    "Ep 3 \U0001F3A7 \uD55C\uAD6D\uC5B4 \U00020000\u4E2D e\u0301 \u05E9\u05DC\u05D5\u05DD "
    "\u0645\u0631\u062D\u0628\u0627";

class EachFormat : public ::testing::TestWithParam<Format> {};

TEST_P(EachFormat, TagsReadBackExactlyAndTheAudioStillPlays) {
  const Format& f = GetParam();
  TempDir dir;
  // The name points at MP3 for every format: only the content may decide.
  const std::string source = dir / "source.mp3.part";
  // Encode reports failures with fatal assertions inside a helper; this stops the test when it
  // could not make the source.
  ASSERT_NO_FATAL_FAILURE(Encode(source, f.encode));
  // TagLib's default ID3v2 text encoding is process-wide; it is saved so the end of the test can
  // check WriteTags left it as it found it.
  const auto defaultEncoding = TagLib::ID3v2::FrameFactory::instance()->defaultTextEncoding();

  const struct {
    const char* what;
    TrackTags tags;
  } cases[] = {
      {"all fields", {kTitle, 3, 12, "\u4E13\u8F91 \u2713", "\u0412\u0435\u0434\u0443\u0449\u0438\u0439 \U0001F600"}},
      {"no album, no artist", {kTitle, 3, 12, "", ""}},
  };
  // Each case starts from a fresh copy of the untagged source, so one case's tags cannot leak into
  // the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A name beyond any code page: the tagger opens it as it is.
    const std::string path = dir / "曲目 \U0001F3A7.mp3.part";
    // Removed first: MinGW's copy_file refuses to overwrite whatever the options say.
    std::filesystem::remove(Utf8Path(path));
    std::filesystem::copy_file(Utf8Path(source), Utf8Path(path));

    const TagWrite result = WriteTags(Utf8Path(path), c.tags);
    EXPECT_EQ(result.format, f.format);
    // Fatal, because reading back a file that was not written would only add noise.
    ASSERT_TRUE(result.written);

    const ReadBack r = f.read(Utf8Path(path));
    EXPECT_EQ(r.title, kTitle);
    EXPECT_EQ(r.track, "3/12");
    EXPECT_EQ(r.album, c.tags.album);
    EXPECT_EQ(r.artist, c.tags.artist);
    if (f.id3) {
      // The source carries ID3v2.4, yet the written tag must be version 3, with every frame of
      // ours in UTF-16.
      EXPECT_EQ(r.id3Version, 3);
      EXPECT_EQ(r.id3NotUtf16, std::vector<std::string>());
    }
    // Expected for every format, so the writer must drop the MP3 source's ID3v1 tag.
    EXPECT_FALSE(r.id3v1);
    EXPECT_GT(r.lengthMs, 0);
#ifndef _WIN32
    // No decoder on Windows; the tag writers are Linux's, and the file stream under them is
    // checked there against TagLib's own (fd_stream_test).
    EXPECT_EQ(DecodeErrors(path), "");
#endif
  }
  // Checked after all cases, once WriteTags has run twice.
  EXPECT_EQ(TagLib::ID3v2::FrameFactory::instance()->defaultTextEncoding(), defaultEncoding);
}

// Names each instance after its row, as in Tags/EachFormat.Mp3.
INSTANTIATE_TEST_SUITE_P(Tags, EachFormat, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WriteTags, LeavesWhatIsNotWholeAudioByteForByte) {
  TempDir dir;
  // Encodes row `row` into a file named after that format and returns its bytes.
  auto sample = [&](int row) {
    const std::string path = dir / kFormats[row].name;
    Encode(path, kFormats[row].encode);
    return ReadFile(path);
  };
  std::string mp3, m4a, faststart, opus, wav;
  ASSERT_NO_FATAL_FAILURE(mp3 = sample(0));
  ASSERT_NO_FATAL_FAILURE(m4a = sample(1));
  ASSERT_NO_FATAL_FAILURE(faststart = sample(2));
  ASSERT_NO_FATAL_FAILURE(opus = sample(5));
  ASSERT_NO_FATAL_FAILURE(wav = sample(6));
  // Goes through unsigned char so bytes of 0x80 and above do not sign-extend.
  auto byte = [&](int i) { return size_t(static_cast<unsigned char>(mp3[i])); };
  // The ID3v2 size is synchsafe: bytes 6 to 9 give seven bits each, plus the 10-byte header. For
  // example, 00 00 02 01 gives 2<<7|1 = 257, so the tag spans 267 bytes.
  const size_t id3Size = 10 + (byte(6) << 21 | byte(7) << 14 | byte(8) << 7 | byte(9));  // ffmpeg's tag header

  // A fixed seed makes the noise the same on every run.
  std::mt19937 random(20240611);
  std::string noise(4096, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  const std::string html = "<!DOCTYPE html><html><body>Not found</body></html>\n";

  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"an HTML page", html},
      {"random bytes", noise},
      {"an empty file", ""},
      {"an MP4 cut before its movie box", m4a.substr(0, m4a.size() / 2)},
      {"an MP4 cut inside its media", faststart.substr(0, faststart.size() - 100)},
      {"an MP4 header alone", m4a.substr(0, 40)},
      {"an Ogg stream cut inside its last page", opus.substr(0, opus.size() - 1)},
      {"an Ogg stream cut inside its first pages", opus.substr(0, opus.size() / 10)},
      {"a WAV cut inside its samples", wav.substr(0, wav.size() / 2)},
      {"an ID3 tag over an HTML page", mp3.substr(0, id3Size) + html},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir / "x.part";
    WriteFile(path, c.bytes);
    EXPECT_FALSE(WriteTags(Utf8Path(path), {kTitle, 3, 12, "Album", "Artist"}).written);
    // Each rejected input must stay exactly as it was written.
    EXPECT_TRUE(ReadFile(path) == c.bytes);
  }

  // A path that does not exist is neither tagged nor created.
  EXPECT_FALSE(WriteTags(dir.path() / "missing.part", {kTitle, 3, 12, "", ""}).written);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing.part"));
}

// A WAV of more than 2 GiB (sparse: its samples are a hole) is tagged where TagLib's offsets have
// 64 bits; where they have 32 (TagLib 1 on Windows) it would be tagged at a wrong offset, so it
// is left untagged, byte for byte, and says why.
TEST(WriteTags, AFileOfMoreThan2GiBIsTaggedAtItsEndOrLeftWhole) {
  TempDir dir;
  const std::filesystem::path path = Utf8Path(dir / "large.part");
  // This is the data chunk's size in bytes, just over 2^31, so offsets past it do not fit in 32
  // signed bits.
  const std::uint32_t samples = (1u << 31) + 4096;
  // Little-endian bytes: 16000 (0x3E80) becomes 80 3E 00 00.
  const auto le32 = [](std::uint32_t v) {
    return std::string{char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24 & 0xFF)};
  };
  // 16-bit mono PCM at 16 kHz.
  const std::string header = "RIFF" + le32(36 + samples) + "WAVEfmt " + le32(16) + std::string("\x01\x00\x01\x00", 4) +
                             le32(16000) + le32(32000) + std::string("\x02\x00\x10\x00", 4) + "data" + le32(samples);
  const std::string last = "the last samples";
  const std::int64_t end = static_cast<std::int64_t>(header.size()) + samples;
  std::error_code error;
  {
    platform::File file = platform::File::Open(path, {.write = true, .create = true}, error);
    ASSERT_TRUE(file) << error.message();
    file.WriteAllAt(0, header, error);
    // Only the header and the last bytes are written; the gap between them is a hole, so the file
    // takes little real disk space.
    file.WriteAllAt(end - static_cast<std::int64_t>(last.size()), last, error);
    ASSERT_FALSE(error) << error.message();
  }
  const TagWrite result = WriteTags(path, {kTitle, 3, 12, "", ""});
  platform::File file = platform::File::Open(path, {}, error);
  ASSERT_TRUE(file) << error.message();
  std::int64_t size = 0;
  // Size returns an error code, so false means the size was read.
  ASSERT_FALSE(file.Size(size));
  std::string tail(last.size(), '\0');
  file.ReadAt(end - static_cast<std::int64_t>(last.size()), tail.data(), tail.size(), error);
  // In both branches the samples' last bytes must remain at their offset.
  EXPECT_EQ(tail, last);
  EXPECT_EQ(result.format, AudioFormat::Wav);
  EXPECT_FALSE(result.error);
  // The outcome depends on the width of the offsets the tagger's stream uses.
  if (sizeof(FdStream::Offset) < 8) {
    EXPECT_FALSE(result.written);
    EXPECT_EQ(result.untagged, Untagged::TooLarge);
    EXPECT_EQ(size, end);
    std::string head(header.size(), '\0');
    file.ReadAt(0, head.data(), head.size(), error);
    EXPECT_EQ(head, header);
  } else {
    EXPECT_TRUE(result.written);
    EXPECT_GT(size, end);  // the ID3 chunk after the samples
    // Our handle is closed before TagLib opens the file on its own.
    file.Close();
    TagLib::RIFF::WAV::File wav(path.c_str());
    ASSERT_TRUE(wav.isValid());
    EXPECT_EQ(wav.ID3v2Tag()->title().to8Bit(true), kTitle);
  }
}

// The committer must not give the name to a file whose tags failed half-way.
TEST(WriteTags, AnswersAWriteThatFailed) {
  TempDir dir;
  const std::string path = dir / "x.part";
  // Row 6 is the WAV encoding.
  ASSERT_NO_FATAL_FAILURE(Encode(path, kFormats[6].encode));
  const std::string before = ReadFile(path);
  std::error_code error;
  // Opened with default options, as the variable's name says: writes through this handle fail.
  platform::File readOnly = platform::File::Open(Utf8Path(path), {}, error);
  ASSERT_TRUE(readOnly) << error.message();
  // This overload writes through the given handle instead of opening the path itself.
  const TagWrite result = WriteTags(readOnly, Utf8Path(path), {kTitle, 3, 12, "", ""});
  readOnly.Close();
  EXPECT_EQ(result.format, AudioFormat::Wav);
  EXPECT_FALSE(result.written);
  // A failed write is reported as an error, not as a file left untagged, and the bytes must still
  // match their earlier copy.
  EXPECT_TRUE(result.error);
  EXPECT_TRUE(ReadFile(path) == before);
}

}  // namespace
}  // namespace ombrik
