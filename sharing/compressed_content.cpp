#include "sharing/compressed_content.h"

#include <array>
#include <cstddef>

namespace kv {
namespace {

struct TSignature {
  size_t Offset;
  std::string_view Bytes;
};

using namespace std::string_view_literals;

constexpr std::array Signatures = {
    TSignature{0, "PK\x03\x04"sv},                          // zip and its kin (docx, jar, epub)
    TSignature{0, "PK\x05\x06"sv},                          // empty zip
    TSignature{0, "PK\x07\x08"sv},                          // spanned zip
    TSignature{0, "\x1f\x8b"sv},                            // gzip
    TSignature{0, "BZh"sv},                                 // bzip2
    TSignature{0, "7z\xbc\xaf\x27\x1c"sv},                  // 7z
    TSignature{0, "Rar!\x1a\x07"sv},                        // rar
    TSignature{0, "MSCF\0\0\0\0"sv},                        // cab
    TSignature{0, "\x04\x22\x4d\x18"sv},                    // LZ4 frame
    TSignature{0, "\x5d\x00\x00"sv},                        // LZMA
    TSignature{0, "\xfd" "7zXZ\0"sv},                       // xz
    TSignature{0, "\x28\xb5\x2f\xfd"sv},                    // zstd
    TSignature{0, "\x89PNG\r\n\x1a\n"sv},                   // PNG
    TSignature{0, "\xff\xd8\xff"sv},                        // JPEG
    TSignature{0, "GIF87a"sv},                              // GIF
    TSignature{0, "GIF89a"sv},
    TSignature{0, "II*\0"sv},                               // TIFF
    TSignature{0, "MM\0*"sv},
    TSignature{0, "RIFF"sv},                                // RIFF: AVI, WAVE, WebP
    TSignature{0, "fLaC"sv},                                // FLAC
    TSignature{0, "ID3"sv},                                 // MP3 with an ID3 tag
    TSignature{0, "OggS"sv},                                // Ogg
    TSignature{0, "\x30\x26\xb2\x75\x8e\x66\xcf\x11"sv},    // Windows Media (ASF)
    TSignature{4, "ftyp"sv},                                // MP4, QuickTime, HEIF
    TSignature{4, "moov"sv},                                // QuickTime
    TSignature{4, "mdat"sv},
    TSignature{0, "\x1a\x45\xdf\xa3"sv},                    // Matroska, WebM
    TSignature{0, "FWS"sv},                                 // Flash
    TSignature{0, "CWS"sv},
    TSignature{0, "ZWS"sv},
    TSignature{0, "wOFF"sv},                                // WOFF
    TSignature{0, "wOF2"sv},
    TSignature{0, "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"sv},    // compound documents
};

// A signature no longer than this fits the shortest head that is looked at.
constexpr size_t MinHeadSize = 9;

}  // namespace

bool IsCompressedContent(std::string_view head) {
  if (head.size() < MinHeadSize) return false;
  for (const TSignature& signature : Signatures)
    if (head.substr(signature.Offset, signature.Bytes.size()) == signature.Bytes) return true;
  return false;
}

}  // namespace kv
