/*
 * Checks the byte codecs: hexadecimal both ways, unpadded base64url, Base58 encoding, raw and
 * zlib-wrapped DEFLATE, and the streaming compressor that hands its output to a sink callback.
 * Decoders get both good and bad text, and zlib's own uncompress reads the wrapped form as an
 * outside check.
 */
#include "sharing/codecs.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace kv {
namespace {

// A bad vector fails the calling test through the expectation rather than stopping it.
std::string Bytes(std::string_view hex) {
  std::string out;
  EXPECT_TRUE(HexDecode(hex, out)) << hex;
  return out;
}

TEST(Hex, EncodesBothCasesAndDecodesEither) {
  EXPECT_EQ(HexEncode(std::string("\x00\x01\xab\xff", 4)), "0001abff");
  EXPECT_EQ(HexEncode(std::string("\x00\x01\xab\xff", 4), true), "0001ABFF");
  std::string bytes;
  ASSERT_TRUE(HexDecode("0001AbfF", bytes));
  EXPECT_EQ(bytes, std::string("\x00\x01\xab\xff", 4));
  EXPECT_TRUE(HexDecode("", bytes));
  EXPECT_TRUE(bytes.empty());
}

TEST(Hex, RejectsOddLengthsAndOtherCharacters) {
  // Each case has an odd length, a non-hex character, a space or a prefix, and each must both fail
  // and empty the output that came in holding "left over".
  for (std::string_view bad : {"0", "abc", "0g", "zz", " 00", "00 ", "0x00", "-1"}) {
    std::string bytes = "left over";
    EXPECT_FALSE(HexDecode(bad, bytes)) << bad;
    EXPECT_TRUE(bytes.empty()) << bad;
  }
}

// Private and AES key texts are decoded here: a text that turns out bad after some digits must
// not leave the bytes decoded so far in storage that is later freed without being wiped.
TEST(Hex, AFailedDecodeWipesWhatItHadDecoded) {
  std::string bytes;
  bytes.reserve(64);
  const char* storage = bytes.data();
  // The 60 good digits decode to 30 bytes before "zz" fails the text, so only those 30 bytes are
  // checked for zeros.
  ASSERT_FALSE(HexDecode(std::string(60, 'a') + "zz", bytes));
  EXPECT_TRUE(bytes.empty());
  // Had the buffer been reallocated, reading the old pointer would be out of bounds, so this must
  // hold before the loop reads storage.
  ASSERT_EQ(bytes.data(), storage);  // emptied in place, the storage is still ours to look at
  for (size_t i = 0; i < 30; ++i) EXPECT_EQ(storage[i], '\0') << i;
}

TEST(Base64URL, MatchesTheStandardVectorsWithoutPadding) {
  const struct {
    std::string_view plain, encoded;
  } cases[] = {
      {"", ""},           {"f", "Zg"},           {"fo", "Zm8"},      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "-_8"}, {"\xff\xfe\xfd", "__79"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64URLEncode(c.plain), c.encoded) << c.plain;
    EXPECT_EQ(Base64URLDecode(c.encoded), c.plain) << c.encoded;
  }
}

TEST(Base64URL, InvalidTextDecodesToEmptyBytes) {
  // Rejected are a length one past a multiple of four, padding, the standard alphabet's '+' and
  // '/', a space and a dot; decoding does not throw, it yields empty bytes.
  for (std::string_view bad : {"Z", "Zg=", "Zg==", "Zm9v+", "Zm9/", "Zm 9", "Zm9vY", "a.b"})
    EXPECT_EQ(Base64URLDecode(bad), "") << bad;
}

TEST(Base58, MatchesKnownVectors) {
  const struct {
    std::string_view hex, encoded;
  } cases[] = {
      {"", ""},
      {"00", "1"},
      {"61", "2g"},
      {"626262", "a3gV"},
      {"636363", "aPEr"},
      {"73696d706c792061206c6f6e6720737472696e67", "2cFupjhnEsSn59qHXstmK2ffpLv2"},
      {"00eb15231dfceb60925886b67d065299925915aeb172c06647", "1NS17iag9jJgTHD1VXjvLCEnZuQ3rJDE9L"},
      {"516b6fcd0f", "ABnLTmg"},
      {"bf4f89001e670274dd", "3SEo3LWLoPntC"},
      {"572e4794", "3EFU7m"},
      {"ecac89cad93923c02321", "EJDM8drfXA6uyA"},
      {"10c8511e", "Rt5zm"},
      {"00000000000000000000", "1111111111"},
  };
  // Each leading zero byte becomes one '1', so ten zero bytes give ten '1's.
  for (const auto& c : cases) EXPECT_EQ(Base58Encode(Bytes(c.hex)), c.encoded) << c.hex;
}

TEST(Deflate, RawRoundTripsAndZlibFormatReadsWithZlib) {
  std::string data;
  for (int i = 0; i < 5000; ++i) data += "{\"n\":" + std::to_string(i % 37) + "},";
  for (const std::string& input : {std::string(), std::string("x"), data}) {
    const std::string raw = RawDeflate(input, 1);
    EXPECT_EQ(RawInflate(raw), input);
    const std::string wrapped = ZlibCompress(input, 1);
    // One byte beyond the input's size keeps the buffer non-empty for empty input; the comparison
    // after resize catches an output of any other length.
    std::string back(input.size() + 1, '\0');
    uLongf backSize = back.size();
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(back.data()), &backSize,
                         reinterpret_cast<const Bytef*>(wrapped.data()), wrapped.size()),
              Z_OK);
    back.resize(backSize);
    EXPECT_EQ(back, input);
  }
  // The repeating records shrink below a tenth even at level 1.
  EXPECT_LT(RawDeflate(data, 1).size(), data.size() / 10);
  // Bytes after the end of the stream are not part of it.
  EXPECT_EQ(RawInflate(RawDeflate("abc", 9) + "trailing"), "abc");
}

TEST(Deflate, InflatingBadDataThrows) {
  const std::string good = RawDeflate(std::string(1000, 'a') + "bcdefgh", 9);
  // An empty stream, junk bytes, a good stream missing its last two bytes and a zlib-wrapped
  // stream all throw.
  for (const std::string& bad :
       {std::string(), std::string("\xff\xff\xff\xff", 4), good.substr(0, good.size() - 2),
        ZlibCompress("abc", 6)})
    EXPECT_THROW((void)RawInflate(bad), TVLCryptoError) << HexEncode(bad);
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// The streaming compressor's output, fed in pieces of any size, inflates to the input.
TEST(TRawDeflateWriter, StreamsInPieces) {
  std::string input;
  for (int i = 0; i < 40000; ++i) input += std::to_string(i * 7919 % 10007) + ",";
  // The input is under 240,000 characters (40,000 numbers of at most five digits plus a comma), so
  // the 1 MiB piece feeds it in one Write while the others split it into many.
  for (const size_t piece : {size_t{1} << 20, size_t{65536}, size_t{1000}}) {
    std::string out;
    size_t pieces = 0;
    TRawDeflateWriter writer(6, [&](std::string_view bytes) {
      EXPECT_LE(bytes.size(), TRawDeflateWriter::BufferSize);
      out.append(bytes);
      ++pieces;
      return true;
    });
    for (size_t at = 0; at < input.size(); at += piece)
      ASSERT_TRUE(writer.Write(std::string_view(input).substr(at, piece)));
    ASSERT_TRUE(writer.Finish());
    EXPECT_EQ(RawInflate(out), input) << piece;
    EXPECT_FALSE(writer.Write("more")) << "nothing after the end";
  }
  TRawDeflateWriter refused(6, [](std::string_view) { return false; });
  // A sink returning false makes Write or Finish report failure, and the writer stays failed for
  // later writes.
  EXPECT_FALSE(refused.Write(input) && refused.Finish());
  EXPECT_FALSE(refused.Write("x"));
}

}  // namespace
}  // namespace kv
