/*
 * Classifies audio by its first bytes: AudioSignatureOf tests fixed markers at fixed offsets, each
 * only when the head is long enough, and returns the first format that matches. The two
 * bit-pattern frame checks (ADTS, then MPEG) come last. MimeTypeOf maps each result to one MIME
 * type.
 */
#include "download/audio_signature.h"

#include <cstddef>

namespace ombrik {
namespace {

constexpr std::string_view kAsfHeaderGuid("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);

// The size check comes first, so a head too short for the whole marker at that offset is a
// mismatch and substr never starts past its end.
bool At(std::string_view head, std::size_t offset, std::string_view magic) {
  return head.size() >= offset + magic.size() && head.substr(offset, magic.size()) == magic;
}

// "ID3", a major version of 2 to 4 and a size of four 7-bit bytes: a tag, not a text that
// happens to begin with those letters.
bool IsId3v2Header(std::string_view head) {
  // At only proves three bytes, so the ten-byte header length is checked separately before bytes 3
  // to 9 are read.
  if (!At(head, 0, "ID3") || head.size() < 10) return false;
  const auto byte = [head](std::size_t i) { return static_cast<unsigned char>(head[i]); };
  if (byte(3) < 2 || byte(3) > 4 || byte(4) == 0xFF) return false;
  for (std::size_t i = 6; i < 10; ++i) {
    if (byte(i) >= 0x80) return false;
  }
  return true;
}

// ADTS: 12 sync bits, layer 00, and a defined sampling frequency index.
bool IsAdtsHeader(const unsigned char* b, std::size_t size) {
  // Mask 0xF6 keeps the top four bits and bits 2-1 of b[1], so 0xF0 or 0xF1 passes and 0xF9 fails;
  // a frequency index of 13 to 15 fails.
  return size >= 3 && b[0] == 0xFF && (b[1] & 0xF6) == 0xF0 && ((b[2] >> 2) & 0x0F) < 13;
}

}  // namespace

bool IsMpegFrameSync(const unsigned char* b, std::size_t size) {
  // For example, b[1] = 0xFB gives version bits 3 and layer bits 1, both allowed; layer bits 0 are
  // left to IsAdtsHeader.
  return size >= 3 && b[0] == 0xFF && (b[1] & 0xE0) == 0xE0 && ((b[1] >> 3) & 3) != 1 && ((b[1] >> 1) & 3) != 0 &&
         (b[2] >> 4) != 0x0F && ((b[2] >> 2) & 3) != 3;
}

AudioSignature AudioSignatureOf(std::string_view head) {
  const auto* b = reinterpret_cast<const unsigned char*>(head.data());
  const std::size_t size = head.size();
  if ((At(head, 0, "RIFF") || At(head, 0, "RF64") || At(head, 0, "BW64")) && At(head, 8, "WAVE")) {
    return AudioSignature::Wav;
  }
  if (IsId3v2Header(head)) return AudioSignature::Mp3;
  if (At(head, 0, "fLaC")) return AudioSignature::Flac;
  if (At(head, 0, std::string_view("OggS\0", 5))) return AudioSignature::Ogg;
  if (At(head, 4, "ftyp")) return AudioSignature::Mp4;
  if (At(head, 0, kAsfHeaderGuid)) return AudioSignature::Asf;
  // Each marker ends with its line feed, so a longer name is never taken for a shorter one.
  for (std::string_view amr : {"#!AMR\n", "#!AMR-WB\n", "#!AMR_MC1.0\n", "#!AMR-WB_MC1.0\n"}) {
    if (At(head, 0, amr)) return AudioSignature::Amr;
  }
  if (At(head, 0, "FORM") && (At(head, 8, "AIFF") || At(head, 8, "AIFC"))) return AudioSignature::Aiff;
  if (At(head, 0, ".snd")) return AudioSignature::Au;
  if (At(head, 0, "caff")) return AudioSignature::Caf;
  if (At(head, 0, "\x1A\x45\xDF\xA3")) return AudioSignature::Matroska;
  if (IsAdtsHeader(b, size)) return AudioSignature::Aac;
  if (IsMpegFrameSync(b, size)) return AudioSignature::Mp3;
  return AudioSignature::None;
}

std::string_view MimeTypeOf(AudioSignature signature) {
  switch (signature) {
    case AudioSignature::None:
      return {};
    case AudioSignature::Wav:
      return "audio/wav";
    case AudioSignature::Mp3:
      return "audio/mpeg";
    case AudioSignature::Flac:
      return "audio/flac";
    case AudioSignature::Ogg:
      return "audio/ogg";
    case AudioSignature::Mp4:
      return "audio/mp4";
    case AudioSignature::Aac:
      return "audio/aac";
    case AudioSignature::Asf:
      return "audio/x-ms-wma";
    case AudioSignature::Amr:
      return "audio/amr";
    case AudioSignature::Aiff:
      return "audio/aiff";
    case AudioSignature::Au:
      return "audio/basic";
    case AudioSignature::Caf:
      return "audio/x-caf";
    case AudioSignature::Matroska:
      return "audio/webm";
  }
  // Reached only for a value outside the named enumerators.
  return {};
}

}  // namespace ombrik
