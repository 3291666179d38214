#include "download/tags.h"

#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "download/audio_signature.h"
#include "download/fd_stream.h"
#include "platform/utf8_path.h"

namespace ombrik {
namespace {

using Bytes = std::array<unsigned char, 512>;

// Room left below the largest offset TagLib takes, for the tags a file gains and the bytes moved
// to make room for them.
constexpr std::int64_t kTagRoom = 64 << 20;

// Whether TagLib can address every byte of a file of `size` and the tags it gains: not 2 GiB and
// more where its offsets have 32 bits (TagLib 1 on Windows), which would tag at a wrong offset.
bool WithinTagLibOffsets(std::int64_t size) { return size <= std::numeric_limits<FdStream::Offset>::max() - kTagRoom; }

size_t ReadAt(FdStream& in, std::uint64_t offset, unsigned char* out, size_t want) {
  const FdStream::Offset got = in.ReadAt(static_cast<FdStream::Offset>(offset), reinterpret_cast<char*>(out),
                                         static_cast<FdStream::Offset>(want));
  return static_cast<size_t>(got);
}

bool StartsWith(const unsigned char* data, size_t size, const char* magic) {
  const size_t n = std::strlen(magic);
  return size >= n && std::memcmp(data, magic, n) == 0;
}

AudioFormat DetectFormat(FdStream& in) {
  Bytes head{};
  const size_t size = ReadAt(in, 0, head.data(), head.size());
  const unsigned char* b = head.data();
  if (StartsWith(b, size, "ID3") && size >= 10) {
    // An ID3v2 tag may stand before FLAC as well as MP3: look past it.
    std::uint64_t end = 10 + ((std::uint64_t(b[6] & 0x7F) << 21) | (std::uint64_t(b[7] & 0x7F) << 14) |
                              (std::uint64_t(b[8] & 0x7F) << 7) | std::uint64_t(b[9] & 0x7F));
    if (b[5] & 0x10) end += 10;  // footer
    unsigned char after[4] = {};
    const size_t n = ReadAt(in, end, after, sizeof after);
    return StartsWith(after, n, "fLaC") ? AudioFormat::Flac : AudioFormat::Mp3;
  }
  switch (AudioSignatureOf(std::string_view(reinterpret_cast<const char*>(b), size))) {
    case AudioSignature::Flac:
      return AudioFormat::Flac;
    case AudioSignature::Mp4:
      return AudioFormat::Mp4;
    case AudioSignature::Wav:
      return AudioFormat::Wav;
    case AudioSignature::Mp3:
      return AudioFormat::Mp3;
    case AudioSignature::Ogg: {
      // The first page holds the codec's identification packet alone.
      const size_t packet = size >= 27 ? 27 + size_t(b[26]) : size;
      if (packet < size && StartsWith(b + packet, size - packet, "\x01vorbis")) return AudioFormat::OggVorbis;
      if (packet < size && StartsWith(b + packet, size - packet, "OpusHead")) return AudioFormat::OggOpus;
      return AudioFormat::Unknown;
    }
    default:
      return AudioFormat::Unknown;  // audio the tagger does not write
  }
}

std::uint64_t BigEndian(const unsigned char* b, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | b[i];
  return v;
}

// The top-level boxes must tile the file exactly and include the movie box. The MP4 reader
// accepts a file cut short inside its media data and would save it, tagging a broken download.
bool IsWholeMp4(FdStream& in, std::uint64_t fileSize) {
  std::uint64_t pos = 0;
  bool movie = false;
  while (pos < fileSize) {
    unsigned char h[16];
    if (ReadAt(in, pos, h, 8) != 8) return false;
    std::uint64_t boxSize = BigEndian(h, 4);
    std::uint64_t header = 8;
    if (boxSize == 1) {
      if (ReadAt(in, pos + 8, h + 8, 8) != 8) return false;
      boxSize = BigEndian(h + 8, 8);
      header = 16;
    } else if (boxSize == 0) {
      boxSize = fileSize - pos;  // runs to the end of the file
    }
    if (boxSize < header || boxSize > fileSize - pos) return false;
    if (std::memcmp(h + 4, "moov", 4) == 0) movie = true;
    pos += boxSize;
  }
  return movie;
}

// The stream's last page must end where the file ends: a download cut short stops inside a page,
// and the Ogg readers tag such a file as it is.
bool EndsWithWholeOggPage(FdStream& in, std::uint64_t fileSize) {
  constexpr size_t kLargestPage = 27 + 255 + 255 * 255;
  const size_t n = static_cast<size_t>(std::min<std::uint64_t>(fileSize, kLargestPage));
  std::vector<unsigned char> tail(n);
  if (ReadAt(in, fileSize - n, tail.data(), n) != n) return false;
  for (size_t i = n < 27 ? 0 : n - 26; i-- > 0;) {
    if (std::memcmp(&tail[i], "OggS", 4) != 0) continue;
    const size_t segments = tail[i + 26];
    if (i + 27 + segments > n) continue;
    size_t end = i + 27 + segments;
    for (size_t k = 0; k < segments; ++k) end += tail[i + 27 + k];
    if (end == n) return true;
  }
  return false;
}

// Formats whose own sizes show a cut: a file cut short is not tagged.
bool IsWhole(FdStream& in, AudioFormat format, std::uint64_t fileSize) {
  switch (format) {
    case AudioFormat::Mp4:
      return IsWholeMp4(in, fileSize);
    case AudioFormat::OggVorbis:
    case AudioFormat::OggOpus:
      return EndsWithWholeOggPage(in, fileSize);
    default:
      return true;  // WAV's reader checks its chunk sizes itself; MP3 and FLAC record no size to check
  }
}

// The reader found audio it can play and may write the file. A header over something else (an
// ID3 tag over a page, say) has no length.
bool Taggable(const TagLib::File& file) {
  const TagLib::AudioProperties* audio = file.audioProperties();
  return file.isValid() && !file.readOnly() && audio && audio->lengthInMilliseconds() > 0;
}

TagLib::String Utf8(const std::string& s) { return TagLib::String(s, TagLib::String::UTF8); }

std::string TrackNumber(const TrackTags& tags) {
  std::string n = std::to_string(tags.index);
  if (tags.count > 0) n += "/" + std::to_string(tags.count);
  return n;
}

// Each frame names its own encoding, so the factory's process-wide default stays untouched.
void SetId3Text(TagLib::ID3v2::Tag& tag, const char* id, const std::string& value) {
  tag.removeFrames(id);
  auto* frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::UTF16);
  frame->setText(Utf8(value));
  tag.addFrame(frame);
}

void SetId3(TagLib::ID3v2::Tag& tag, const TrackTags& tags) {
  if (!tags.title.empty()) SetId3Text(tag, "TIT2", tags.title);
  if (tags.index > 0) SetId3Text(tag, "TRCK", TrackNumber(tags));
  if (!tags.album.empty()) SetId3Text(tag, "TALB", tags.album);
  if (!tags.artist.empty()) SetId3Text(tag, "TPE1", tags.artist);
}

void SetVorbisComments(TagLib::Ogg::XiphComment& comments, const TrackTags& tags) {
  if (!tags.title.empty()) comments.addField("TITLE", Utf8(tags.title));
  if (tags.index > 0) {
    comments.addField("TRACKNUMBER", TagLib::String::number(tags.index));
    if (tags.count > 0) {
      comments.addField("TRACKTOTAL", TagLib::String::number(tags.count));
    } else {
      comments.removeFields("TRACKTOTAL");  // a count left from before would be wrong
    }
  }
  if (!tags.album.empty()) comments.addField("ALBUM", Utf8(tags.album));
  if (!tags.artist.empty()) comments.addField("ARTIST", Utf8(tags.artist));
}

bool TagMp4(TagLib::IOStream* stream, const TrackTags& tags) {
  TagLib::MP4::File file(stream, true, TagLib::AudioProperties::Fast);
  if (!Taggable(file)) return false;
  TagLib::MP4::Tag& tag = *file.tag();
  if (!tags.title.empty()) tag.setTitle(Utf8(tags.title));
  if (tags.index > 0) tag.setItem("trkn", TagLib::MP4::Item(tags.index, tags.count));
  if (!tags.album.empty()) tag.setAlbum(Utf8(tags.album));
  if (!tags.artist.empty()) tag.setArtist(Utf8(tags.artist));
  return file.save();
}

bool TagMp3(TagLib::IOStream* stream, const TrackTags& tags) {
  TagLib::MPEG::File file(stream, TagLib::ID3v2::FrameFactory::instance(), true, TagLib::AudioProperties::Fast);
  if (!Taggable(file)) return false;
  SetId3(*file.ID3v2Tag(true), tags);
  // Other tags (APE, which may hold gain data) stay as they were.
  if (!file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v3, TagLib::File::DoNotDuplicate)) {
    return false;
  }
  return !file.hasID3v1Tag() || file.strip(TagLib::MPEG::File::ID3v1);
}

bool TagWav(TagLib::IOStream* stream, const TrackTags& tags) {
  TagLib::RIFF::WAV::File file(stream, true, TagLib::AudioProperties::Fast);
  if (!Taggable(file)) return false;
  SetId3(*file.ID3v2Tag(), tags);
  // The INFO chunk stays: it is Latin-1 only, so the ID3 chunk carries the real titles.
  return file.save(TagLib::RIFF::WAV::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v3);
}

bool TagFlac(TagLib::IOStream* stream, const TrackTags& tags) {
  TagLib::FLAC::File file(stream, TagLib::ID3v2::FrameFactory::instance(), true, TagLib::AudioProperties::Fast);
  if (!Taggable(file)) return false;
  SetVorbisComments(*file.xiphComment(true), tags);
  return file.save();
}

template <class OggFile>
bool TagOgg(TagLib::IOStream* stream, const TrackTags& tags) {
  OggFile file(stream, true, TagLib::AudioProperties::Fast);
  if (!Taggable(file) || !file.tag()) return false;
  SetVorbisComments(*file.tag(), tags);
  return file.save();
}

}  // namespace

TagWrite WriteTags(platform::File& open, const std::filesystem::path& file, const TrackTags& tags) {
  TagWrite result;
  FdStream stream(open, PathUtf8(file));
  result.format = DetectFormat(stream);
  std::int64_t size = 0;
  if (!stream.error() && !open.Size(size) && !WithinTagLibOffsets(size)) {
    result.untagged = Untagged::TooLarge;
    return result;
  }
  if (!stream.error() && IsWhole(stream, result.format, static_cast<std::uint64_t>(stream.length()))) {
    switch (result.format) {
      case AudioFormat::Mp4:
        result.written = TagMp4(&stream, tags);
        break;
      case AudioFormat::Mp3:
        result.written = TagMp3(&stream, tags);
        break;
      case AudioFormat::Wav:
        result.written = TagWav(&stream, tags);
        break;
      case AudioFormat::Flac:
        result.written = TagFlac(&stream, tags);
        break;
      case AudioFormat::OggVorbis:
        result.written = TagOgg<TagLib::Ogg::Vorbis::File>(&stream, tags);
        break;
      case AudioFormat::OggOpus:
        result.written = TagOgg<TagLib::Ogg::Opus::File>(&stream, tags);
        break;
      case AudioFormat::Unknown:
        break;
    }
  }
  if (stream.error()) {
    result.written = false;
    result.error = stream.error();
  }
  return result;
}

TagWrite WriteTags(const std::filesystem::path& file, const TrackTags& tags) {
  std::error_code error;
  platform::File open = platform::File::Open(file, {.write = true}, error);
  if (!open) return {};
  return WriteTags(open, file, tags);
}

}  // namespace ombrik
