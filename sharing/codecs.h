#pragma once
// Text and compression codecs of the sharing services: hexadecimal, base64url, Base58 and the
// zlib formats. Byte strings are std::string holding raw bytes. Every function may run on any
// thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kv {

// Failure of a cryptographic or codec operation on bad input (a key text that is no key, data
// that does not inflate). Its message never holds key material.
class TVLCryptoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Each byte as two hexadecimal digits, lower case unless upperCase.
[[nodiscard]] std::string HexEncode(std::string_view bytes, bool upperCase = false);

// Hexadecimal digits of either case to bytes. False, with bytes empty, for an odd number of
// digits or any other character; the bytes decoded before the fault are wiped first.
[[nodiscard]] bool HexDecode(std::string_view hex, std::string& bytes);

// The URL-safe alphabet ("-", "_") without "=" padding.
[[nodiscard]] std::string Base64URLEncode(std::string_view bytes);

// The inverse of Base64URLEncode. Text that is not unpadded base64url (another character, "="
// included, or a length of 4k+1) gives empty bytes.
[[nodiscard]] std::string Base64URLDecode(std::string_view text);

// Base58 with the Bitcoin alphabet; each leading zero byte is written as "1".
[[nodiscard]] std::string Base58Encode(std::string_view bytes);

// Raw DEFLATE (no zlib header) of the whole input at a zlib level (0 to 9).
[[nodiscard]] std::string RawDeflate(std::string_view data, int level);

// Decompresses raw DEFLATE data; throws TVLCryptoError when it is not a complete valid stream.
// Bytes after the end of the stream are ignored.
[[nodiscard]] std::string RawInflate(std::string_view data);

// The zlib format (header, DEFLATE, Adler-32) of the whole input at a zlib level.
[[nodiscard]] std::string ZlibCompress(std::string_view data, int level);

// A raw DEFLATE compressor of a stream: the data written to it goes out compressed, through a
// 64 KiB buffer, to a sink. One thread at a time.
class TRawDeflateWriter final {
 public:
  // Takes the next piece of compressed output; false stops the compressor.
  using TSink = std::function<bool(std::string_view bytes)>;
  static constexpr size_t BufferSize = 64 * 1024;

  // Throws TVLCryptoError when zlib cannot start.
  TRawDeflateWriter(int level, TSink sink);
  ~TRawDeflateWriter();
  TRawDeflateWriter(const TRawDeflateWriter&) = delete;
  TRawDeflateWriter& operator=(const TRawDeflateWriter&) = delete;

  // Compresses data; false once the sink has refused or zlib has failed.
  [[nodiscard]] bool Write(std::string_view data);
  // Writes the end of the stream; false as Write. Nothing may be written after it.
  [[nodiscard]] bool Finish();

 private:
  struct TState;
  bool Run(int flush);

  std::unique_ptr<TState> m_state;
};

}  // namespace kv
