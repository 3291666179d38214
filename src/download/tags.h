// Tags a downloaded audio file so that players show the album's order and titles.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/file.h"

namespace ombrik {

struct TrackTags {
  std::string title;   // UTF-8; empty: not written
  int index = 0;       // 1-based position in album order; 0: no track number written
  int count = 0;       // tracks in the album; the track number is written as index/count (index alone when 0)
  std::string album;   // empty: not written
  std::string artist;  // empty: not written
};

// The audio formats told apart by their first bytes.
enum class AudioFormat { Unknown, Mp4, Mp3, Flac, OggVorbis, OggOpus, Wav };

// Why a file was left untagged.
enum class Untagged {
  NotReadable,  // no audio the tagger reads: unknown format, not whole, or not savable
  TooLarge,     // more than the tagger can address (2 GiB and more with TagLib 1 on Windows)
};

struct TagWrite {
  AudioFormat format = AudioFormat::Unknown;  // known even when the file could not be tagged
  bool written = false;
  Untagged untagged = Untagged::NotReadable;  // why, when not written
  std::error_code error;                      // a read or write that failed while tagging: the file may be half-written
  explicit operator bool() const { return written; }
};

// Writes the tags into `file` in place. The file's name says nothing (it is a part file), so the
// format is found from its first bytes. A file of unknown format, one that is not whole audio
// (a truncated MP4, an ID3 header over anything but MPEG frames), one that cannot be saved, or
// one too large for the tagger's offsets is left byte-for-byte unchanged and answers written ==
// false. A read or write that fails on the
// way answers its error: the file may then be half-tagged.
//   MP4/M4A: ©nam, trkn, ©alb, ©ART.
//   MP3 and WAV: an ID3v2.3 tag with UTF-16 text frames TIT2, TRCK, TALB, TPE1; an MP3 loses any
//   ID3v1 tag, whose Latin-1 fields would show a stale or garbled title.
//   FLAC, Ogg Vorbis, Ogg Opus: Vorbis comments TITLE, TRACKNUMBER, TRACKTOTAL, ALBUM, ARTIST.
// Safe to call from several threads on different files.
TagWrite WriteTags(const std::filesystem::path& file, const TrackTags& tags);
// The same for the file `file` that is open as `open`, for reading and writing.
TagWrite WriteTags(platform::File& open, const std::filesystem::path& file, const TrackTags& tags);

}  // namespace ombrik
