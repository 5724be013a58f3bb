/*
 * Text and compression codecs for the sharing code: hexadecimal, unpadded base64url and base58
 * encoding, and raw DEFLATE or zlib compression through zlib, either on a whole buffer or
 * streamed. Whole-buffer calls feed zlib in slices of at most ZlibSlice bytes because its counters
 * are uInt, and a zlib failure throws TVLCryptoError after ending the stream. TRawDeflateWriter
 * keeps one stream across Write calls and hands each filled output buffer to its sink. Finish ends
 * the stream, after which the writer accepts nothing more.
 */
#include "sharing/codecs.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <vector>

#include "platform/secret.h"

namespace kv {
namespace {

constexpr std::string_view Base64URLAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::string_view Base58Alphabet =
    "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

// Returns -1 for a non-hex digit, which HexDecode treats as failure. Both letter cases are
// accepted, so 'B' and 'b' are both 11.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Maps each byte to its index in the alphabet, or -1, at compile time. For example '-' gives 62
// and '=' gives -1, so padded text is refused.
constexpr std::array<int8_t, 256> MakeBase64URLValues() {
  std::array<int8_t, 256> values{};
  for (auto& v : values) v = -1;
  for (size_t i = 0; i < Base64URLAlphabet.size(); ++i)
    values[static_cast<uint8_t>(Base64URLAlphabet[i])] = static_cast<int8_t>(i);
  return values;
}
constexpr std::array<int8_t, 256> Base64URLValues = MakeBase64URLValues();

// zlib counts in uInt; whole-buffer calls feed it in slices of this size.
constexpr uint64_t ZlibSlice = 1u << 30;

// windowBits -15 is raw DEFLATE, 15 the zlib format.
std::string Deflate(std::string_view data, int level, int windowBits) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw TVLCryptoError("cannot start the compressor");
  std::string out;
  // Starts at zlib's bound for the input plus 64 bytes of room. The loop doubles the buffer if it
  // ever runs short.
  out.resize(static_cast<size_t>(deflateBound(&zs, static_cast<uLong>(data.size()))) + 64);
  uint64_t inDone = 0;
  uint64_t outDone = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (out.size() - outDone < 64) out.resize(out.size() * 2);
    const uint64_t inChunk = std::min<uint64_t>(data.size() - inDone, ZlibSlice);
    const uint64_t outChunk = std::min<uint64_t>(out.size() - outDone, ZlibSlice);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + inDone));
    zs.avail_in = static_cast<uInt>(inChunk);
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + outDone);
    zs.avail_out = static_cast<uInt>(outChunk);
    // Z_FINISH goes only with the slice that reaches the end of the input; earlier slices use
    // Z_NO_FLUSH.
    const bool last = inDone + inChunk == data.size();
    rc = deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
    inDone += inChunk - zs.avail_in;
    outDone += outChunk - zs.avail_out;
    // Z_BUF_ERROR means no progress was possible this round (the output space ran out) and is not
    // fatal: the next round grows the buffer and calls again.
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      deflateEnd(&zs);
      throw TVLCryptoError("compression failed");
    }
  }
  deflateEnd(&zs);
  // Trims the spare room so that only the written bytes are returned.
  out.resize(outDone);
  return out;
}

}  // namespace

std::string HexEncode(std::string_view bytes, bool upperCase) {
  const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  // Writes the high nibble first, so byte 0xAB becomes "ab", or "AB" in upper case.
  std::string hex(bytes.size() * 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    hex[2 * i] = digits[b >> 4];
    hex[2 * i + 1] = digits[b & 15];
  }
  return hex;
}

bool HexDecode(std::string_view hex, std::string& bytes) {
  bytes.clear();
  // An odd length can never be whole bytes, so "abc" fails at once and leaves bytes empty.
  if (hex.size() % 2 != 0) return false;
  bytes.resize(hex.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const int hi = HexValue(hex[2 * i]);
    const int lo = HexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      // The text may be a key: what was decoded of it must not outlive this call.
      CleanseMemory(bytes.data(), bytes.size());
      bytes.clear();
      return false;
    }
    bytes[i] = static_cast<char>(hi << 4 | lo);
  }
  return true;
}

std::string Base64URLEncode(std::string_view bytes) {
  std::string text;
  // Reserves the padded length, but the output is unpadded: one trailing byte gives 2 characters
  // and two give 3, so "ab" becomes "YWI".
  text.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) text += Base64URLAlphabet[(v >> shift) & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest == 1) {
    const uint32_t v = at(i) << 16;
    text += Base64URLAlphabet[(v >> 18) & 63];
    text += Base64URLAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    const uint32_t v = at(i) << 16 | at(i + 1) << 8;
    text += Base64URLAlphabet[(v >> 18) & 63];
    text += Base64URLAlphabet[(v >> 12) & 63];
    text += Base64URLAlphabet[(v >> 6) & 63];
  }
  return text;
}

std::string Base64URLDecode(std::string_view text) {
  // A length of 4n+1 leaves 6 bits, less than one byte, so it cannot come from Base64URLEncode. It
  // returns empty, the same as a bad character does.
  if (text.size() % 4 == 1) return {};
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (const char c : text) {
    const int v = Base64URLValues[static_cast<uint8_t>(c)];
    if (v < 0) return {};
    // Keeps only the last 24 bits. Each time 8 or more bits are waiting, the top byte of them is
    // emitted, so "YWI" (18 bits) yields the two bytes of "ab" and the 2 leftover bits are
    // dropped.
    acc = (acc << 6 | static_cast<uint32_t>(v)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return bytes;
}

std::string Base58Encode(std::string_view bytes) {
  // Leading zero bytes are not part of the number; each one becomes a '1' in front.
  size_t zeros = 0;
  while (zeros < bytes.size() && bytes[zeros] == '\0') ++zeros;
  // Base-58 digits, least significant first; log(256)/log(58) < 1.37.
  std::vector<uint8_t> digits;
  digits.reserve((bytes.size() - zeros) * 137 / 100 + 1);
  // Multiplies the digit array by 256 and adds the byte, carrying in base 58. For example, the
  // single byte 58 leaves the digits 0,1 and encodes as "21", and the bytes 00 01 encode as "12".
  for (size_t i = zeros; i < bytes.size(); ++i) {
    uint32_t carry = static_cast<uint8_t>(bytes[i]);
    for (auto& d : digits) {
      carry += static_cast<uint32_t>(d) << 8;
      d = static_cast<uint8_t>(carry % 58);
      carry /= 58;
    }
    while (carry > 0) {
      digits.push_back(static_cast<uint8_t>(carry % 58));
      carry /= 58;
    }
  }
  std::string text(zeros, '1');
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) text += Base58Alphabet[*it];
  return text;
}

std::string RawDeflate(std::string_view data, int level) { return Deflate(data, level, -15); }

std::string ZlibCompress(std::string_view data, int level) { return Deflate(data, level, 15); }

// Decompresses into a 16 KiB buffer per round and appends what each round produced, until zlib
// reports the end of the stream.
std::string RawInflate(std::string_view data) {
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) throw TVLCryptoError("cannot start the decompressor");
  std::string out;
  std::array<char, 16384> buffer;
  uint64_t inDone = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    const uint64_t inChunk = std::min<uint64_t>(data.size() - inDone, ZlibSlice);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + inDone));
    zs.avail_in = static_cast<uInt>(inChunk);
    zs.next_out = reinterpret_cast<Bytef*>(buffer.data());
    zs.avail_out = static_cast<uInt>(buffer.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    inDone += inChunk - zs.avail_in;
    out.append(buffer.data(), buffer.size() - zs.avail_out);
    // Input that runs out before the stream ends is refused in two ways: Z_BUF_ERROR after all
    // input was given, or Z_OK with all input consumed and output space left over. Both mean zlib
    // needs bytes that are not there.
    const bool stalled = rc == Z_BUF_ERROR && inDone == data.size();
    if ((rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) || stalled ||
        (rc == Z_OK && inDone == data.size() && zs.avail_out != 0)) {
      inflateEnd(&zs);
      throw TVLCryptoError("the data is not valid raw DEFLATE data");
    }
  }
  inflateEnd(&zs);
  return out;
}

// Holds the stream, its sink and one BufferSize output buffer. Failed and Finished make every
// later Write or Finish return false.
struct TRawDeflateWriter::TState {
  z_stream Stream{};
  TSink Sink;
  std::string Buffer;
  bool Failed = false;
  bool Finished = false;
};

TRawDeflateWriter::TRawDeflateWriter(int level, TSink sink) : m_state(std::make_unique<TState>()) {
  if (deflateInit2(&m_state->Stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw TVLCryptoError("cannot start the compressor");
  m_state->Sink = std::move(sink);
  m_state->Buffer.resize(BufferSize);
}

// Ends the stream whether or not Finish was called or succeeded.
TRawDeflateWriter::~TRawDeflateWriter() { deflateEnd(&m_state->Stream); }

bool TRawDeflateWriter::Run(int flush) {
  z_stream& zs = m_state->Stream;
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(m_state->Buffer.data());
    zs.avail_out = static_cast<uInt>(BufferSize);
    const int rc = deflate(&zs, flush);
    if (rc == Z_STREAM_ERROR) return false;
    const size_t produced = BufferSize - zs.avail_out;
    // A sink that refuses the bytes fails the run, and with it the writer.
    if (produced > 0 && !m_state->Sink(std::string_view(m_state->Buffer.data(), produced))) return false;
    // For Z_FINISH it repeats until the stream ends. Otherwise it repeats until all input is taken
    // and the last round left output space, meaning deflate has nothing more pending.
    if (flush == Z_FINISH ? rc == Z_STREAM_END : zs.avail_in == 0 && zs.avail_out != 0) return true;
  }
}

bool TRawDeflateWriter::Write(std::string_view data) {
  if (m_state->Failed || m_state->Finished) return false;
  while (!data.empty()) {
    const uint64_t chunk = std::min<uint64_t>(data.size(), ZlibSlice);
    m_state->Stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    m_state->Stream.avail_in = static_cast<uInt>(chunk);
    if (!Run(Z_NO_FLUSH)) {
      m_state->Failed = true;
      return false;
    }
    // Run returns true only with avail_in at 0, so the whole chunk has been consumed.
    data.remove_prefix(chunk);
  }
  return true;
}

bool TRawDeflateWriter::Finish() {
  if (m_state->Failed || m_state->Finished) return false;
  // Set before running, so even a failed Finish cannot be retried.
  m_state->Finished = true;
  m_state->Stream.avail_in = 0;
  if (!Run(Z_FINISH)) {
    m_state->Failed = true;
    return false;
  }
  return true;
}

}  // namespace kv
