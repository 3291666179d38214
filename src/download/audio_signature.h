// The audio formats a file's first bytes show, whatever its name or its server call it.
#pragma once

#include <string_view>

namespace ombrik {

enum class AudioSignature {
  None,      // no audio format we know starts this way
  Wav,       // RIFF, RF64 or BW64 with WAVE
  Mp3,       // an ID3v2 tag (MP3 mostly, FLAC at times) or an MPEG audio frame
  Flac,      // fLaC
  Ogg,       // OggS: Vorbis, Opus, FLAC or Speex in Ogg
  Mp4,       // an ISO media file: ftyp box (M4A, MP4, 3GP)
  Aac,       // ADTS-framed AAC
  Asf,       // ASF: WMA
  Amr,       // AMR and AMR-WB storage format
  Aiff,      // FORM with AIFF or AIFC
  Au,        // .snd
  Caf,       // caff
  Matroska,  // EBML: WebM and Matroska audio
};

// Needs the first 16 bytes to tell every format; fewer tell fewer.
AudioSignature AudioSignatureOf(std::string_view head);
// The MIME type a feed or a server would give such a file; empty for None.
std::string_view MimeTypeOf(AudioSignature signature);

// An MPEG audio frame header: 11 sync bits, a defined version, layer, bitrate and sample rate.
// Layer bits 00 are ADTS AAC, which is not MPEG audio.
bool IsMpegFrameSync(const unsigned char* b, std::size_t size);

}  // namespace ombrik
