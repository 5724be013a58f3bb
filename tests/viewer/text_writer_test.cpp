#include "viewer/text_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "tests/viewer/provider_fixture.h"
#include "viewer/engine_types.h"

namespace kv {
namespace {

// ---------------------------------------------------------------------------------------------
// The writer

// Records every write of the writer, keeping where its bytes came from.
class TRecordingSink final : public TTextSink {
 public:
  void Write(const char* data, size_t size) override {
    Sources.push_back(data);
    Text.append(data, size);
  }
  std::vector<const char*> Sources;
  std::string Text;
};

TEST(TTextWriter, BuffersSmallWritesAndPassesLargeOnes) {
  TRecordingSink sink;
  TTextWriter writer(sink, 64);
  writer.Add("abc");
  writer.Add('d');
  writer.AddInt(-42);
  EXPECT_TRUE(sink.Sources.empty());
  EXPECT_EQ(writer.BytesWritten(), 7);
  const std::string large(100, 'L');
  writer.Add(large);
  ASSERT_EQ(sink.Sources.size(), 2u);
  EXPECT_EQ(sink.Sources[1], large.data());  // straight from the caller, no second copy
  writer.Add(std::string(60, 'm'));
  writer.Add(std::string(10, 'n'));  // does not fit: the buffer goes first
  writer.Flush();
  EXPECT_EQ(sink.Text, "abcd-42" + large + std::string(60, 'm') + std::string(10, 'n'));
  EXPECT_EQ(writer.BytesWritten(), static_cast<int64_t>(sink.Text.size()));
}

TEST(TTextWriter, DestructorFlushes) {
  std::string out;
  {
    TStringSink sink(out);
    TTextWriter writer(sink, TTextWriter::SmallBufferSize);
    writer.AddInt(std::numeric_limits<int64_t>::min());
  }
  EXPECT_EQ(out, "-9223372036854775808");
}

// A sink that fails from its failAt-th write on, and records what came before.
class TFailingSink final : public TTextSink {
 public:
  explicit TFailingSink(int failAt) : m_failAt(failAt) {}
  void Write(const char* data, size_t size) override {
    if (++Calls >= m_failAt) throw TKException("disk full");
    Text.append(data, size);
  }
  int Calls = 0;
  std::string Text;

 private:
  int m_failAt;
};

TEST(TTextWriter, WritingBehindKeepsTheOrder) {
  std::string expected;
  TRecordingSink sink;
  {
    TTextWriter writer(sink, 64, true);
    for (int i = 0; i < 2000; ++i) {
      // Small pieces through the buffers, and now and then one larger than a buffer, which
      // goes to the sink only after what was handed on before it.
      const std::string piece = i % 97 == 0 ? std::string(150, static_cast<char>('A' + i % 26))
                                            : std::to_string(i) + (i % 3 == 0 ? "\n" : ",");
      writer.Add(piece);
      expected += piece;
      if (i % 500 == 0) {
        writer.Flush();
        EXPECT_EQ(sink.Text, expected);
      }
    }
    EXPECT_EQ(writer.BytesWritten(), static_cast<int64_t>(expected.size()));
  }
  EXPECT_EQ(sink.Text, expected);  // the destructor hands on the rest and waits for it
}

TEST(TTextWriter, WritingBehindReportsAFailedWrite) {
  TFailingSink sink(3);
  TTextWriter writer(sink, 64, true);
  const std::string piece(40, 'x');
  bool thrown = false;
  // The failure shows at a later buffer handed on or at Flush, never silently.
  try {
    for (int i = 0; i < 100; ++i) writer.Add(piece);
    writer.Flush();
  } catch (const TKException&) {
    thrown = true;
  }
  EXPECT_TRUE(thrown);
  EXPECT_EQ(sink.Calls, 3);  // nothing is written after the failure
  EXPECT_THROW(writer.Flush(), TKException);
  writer.Add(piece);
  EXPECT_THROW(writer.Add(std::string(100, 'y')), TKException);
  EXPECT_EQ(sink.Calls, 3);
  EXPECT_EQ(sink.Text.substr(0, 40), piece);
}

TEST(TTextWriter, WritingBehindAShortTextAndItsFailureShowAtFlush) {
  TRecordingSink sink;
  TTextWriter writer(sink, 64, true);
  writer.Add("short");
  writer.Flush();
  EXPECT_EQ(sink.Text, "short");
  // A failure of the only write shows at Flush too.
  TFailingSink failing(1);
  TTextWriter failingWriter(failing, 64, true);
  failingWriter.Add("short");
  EXPECT_THROW(failingWriter.Flush(), TKException);
}

TEST(TFileSink, WritesAndReportsFailure) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    TFileSink sink(fds[1]);
    TTextWriter writer(sink);
    writer.Add("hello");
    writer.Flush();
  }
  char buffer[8] = {};
  EXPECT_EQ(::read(fds[0], buffer, sizeof buffer), 5);
  EXPECT_STREQ(buffer, "hello");
  // The read end cannot be written: the failure surfaces on Flush and the destructor is quiet.
  TFileSink readOnly(fds[0]);
  TTextWriter writer(readOnly);
  writer.Add("x");
  EXPECT_THROW(writer.Flush(), TKException);
  // The message names the system's reason.
  try {
    readOnly.Write("y", 1);
    ADD_FAILURE() << "the write went through";
  } catch (const TKException& error) {
    EXPECT_EQ(std::string(error.what()), std::string("Cannot write the output: ") + std::strerror(EBADF));
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

std::string XMLEscaped(std::string_view text) {
  std::string out;
  TStringSink sink(out);
  TTextWriter writer(sink);
  writer.AddXMLEscaped(text);
  writer.Flush();
  return out;
}

TEST(TTextWriter, XMLEscapingTable) {
  EXPECT_EQ(XMLEscaped("<>&\"'"), "&lt;&gt;&amp;&quot;&apos;");
  EXPECT_EQ(XMLEscaped("a\tb\nc\rd"), "a&#x09;b&#x0A;c&#x0D;d");
  std::string controls;
  for (int c = 1; c < 32; ++c) {
    if (c != '\t' && c != '\n' && c != '\r') controls += static_cast<char>(c);
  }
  EXPECT_EQ(XMLEscaped("x" + controls + "y"), "xy");
  EXPECT_EQ(XMLEscaped("\xC3\xA9\xF0\x9F\x98\x80 \x7F\xFF:1 -"), "\xC3\xA9\xF0\x9F\x98\x80 \x7F\xFF:1 -");
  EXPECT_EQ(XMLEscaped(std::string_view("ab\0cd", 5)), "ab");
}

TEST(TTextWriter, JSONEscaping) {
  std::string out;
  {
    TStringSink sink(out);
    TTextWriter writer(sink);
    writer.AddJSONEscaped("a\"b\\c\b\t\n\f\r\x01\x1f\xC3\xA9/");
  }
  EXPECT_EQ(out, "a\\\"b\\\\c\\b\\t\\n\\f\\r\\u0001\\u001f\xC3\xA9/");
}

// A string's raw bytes decoded and escaped again: what decodes to a character is written as
// before, \u0000 and lone surrogates keep their escapes.
TEST(TTextWriter, JSONStringEscapedAgainLosesNothing) {
  struct Case {
    std::string raw;
    std::string written;
  };
  const Case cases[] = {
      {"plain \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "plain \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"foo\\u0000bar", "foo\\u0000bar"},
      {"\\u0000\\u0000", "\\u0000\\u0000"},
      {"lone\\ud800", "lone\\ud800"},
      {"\\uD800x", "\\uD800x"},                          // the escape as it stands, upper case kept
      {"\\udc00", "\\udc00"},
      {"\\uDE00\\uD83D", "\\uDE00\\uD83D"},            // low before high: two lone ones
      {"\\uD800\\uD83D\\uDE00", "\\uD800\xF0\x9F\x98\x80"},  // a lone high, then a pair
      {"\\uD800\\u0041", "\\uD800A"},
      {"\\uD83D\\uDE00", "\xF0\x9F\x98\x80"},
      {"\\u0041\\u00e9\\u0001\\u001F", "A\xC3\xA9\\u0001\\u001f"},
      {"\\/\\b\\f\\n\\r\\t\\\"\\\\", "/\\b\\f\\n\\r\\t\\\"\\\\"},
      {"\\u12", "?12"},  // no code point at all: as before
  };
  for (const Case& c : cases) {
    std::string out;
    {
      TStringSink sink(out);
      TTextWriter writer(sink);
      writer.AddJSONStringEscapedAgain(c.raw);
    }
    EXPECT_EQ(out, c.written) << c.raw;
  }
  // A long name: the lone surrogates between pieces of the decoder's buffer.
  std::string raw;
  std::string written;
  for (int i = 0; i < 300; ++i) {
    raw += "abc\\uDBFF\\u0000\\uD83D\\uDE00";
    written += "abc\\uDBFF\\u0000\xF0\x9F\x98\x80";
  }
  std::string out;
  {
    TStringSink sink(out);
    TTextWriter writer(sink);
    writer.AddJSONStringEscapedAgain(raw);
  }
  EXPECT_EQ(out, written);
}

// ---------------------------------------------------------------------------------------------
// XML output

// The XML output of a whole document, as an export writes it. The text sits in a block of
// exactly its size, so reading past its end is a sanitizer error.
std::string ToXML(std::string_view json, const char** result = nullptr) {
  std::unique_ptr<char[]> copy(new char[json.size() + 1]);
  std::memcpy(copy.get(), json.data(), json.size());
  std::string out;
  TStringSink sink(out);
  TTextWriter writer(sink, TTextWriter::SmallBufferSize);
  writer.Add(XMLProlog);
  const char* next = writer.AddJSONAsXML(copy.get(), copy.get() + json.size());
  if (result != nullptr) *result = next == nullptr ? nullptr : json.data() + (next - copy.get());
  writer.Flush();
  EXPECT_EQ(out.substr(0, XMLProlog.size()), XMLProlog);
  return out.substr(XMLProlog.size());
}

TEST(AddJSONAsXML, WorkedExamples) {
  EXPECT_EQ(ToXML(R"({"id":7,"tags":["a","b"],"name":"x<y & \"z\"","none":null})"),
            "<id>7</id>\r\n"
            "<tags>a</tags>\r\n"
            "<tags>b</tags>\r\n"
            "<name>x&lt;y &amp; &quot;z&quot;</name>\r\n"
            "<none>null</none>\r\n");
  EXPECT_EQ(ToXML(R"([[1,null],"t\tx"])"),
            "<0><0>1</0>\r\n"
            "<1>null</1>\r\n"
            "</0>\r\n"
            "<1>t&#x09;x</1>\r\n");
}

TEST(AddJSONAsXML, Cases) {
  struct Case {
    std::string json;
    std::string xml;
  };
  const Case cases[] = {
      {"{}", ""},
      {"[]", ""},
      {" { } ", ""},
      {R"({"a":[],"b":1})", "<b>1</b>\r\n"},
      {R"({"a":{}})", "<a>\r\n</a>\r\n"},
      {"[[5]]", "<0><0>5</0>\r\n</0>\r\n"},
      {"[[]]", "<0></0>\r\n"},
      {R"({"t":true,"f":false,"n":null,"x":-1.5e3})",
       "<t>true</t>\r\n<f>false</f>\r\n<n>null</n>\r\n<x>-1.5e3</x>\r\n"},
      {"{\n  \"a\" : [ 1 , 2 ] ,\n  \"b\" : { } ,\n  \"c\" : true\n}\n",
       "<a>1</a>\r\n<a>2</a>\r\n<b>\r\n</b>\r\n<c>true</c>\r\n"},
      {R"("x")", "x"},
      {"42", "42"},
      {"null", "null"},
      // Escaping of values: entities, character references, dropped control bytes.
      {R"(["<>&\"'\t\n\r\u0001\b\u0008z"])", "<0>&lt;&gt;&amp;&quot;&apos;&#x09;&#x0A;&#x0D;z</0>\r\n"},
      {"[\"a\x01\x1f\tb\"]", "<0>a&#x09;b</0>\r\n"},
      {R"(["a\u0000b"])", "<0>a?b</0>\r\n"},
      {R"(["\uD83D\uDE00\u00e9", "\uD800x"])", "<0>\xF0\x9F\x98\x80\xC3\xA9</0>\r\n<1>?x</1>\r\n"},
      // A leading U+FFF0 or U+FFF1 is not written; elsewhere it stays.
      {R"(["\uFFF0x","a\uFFF0","\uFFF1","\uFFF2y"])",
       "<0>x</0>\r\n<1>a\xEF\xBF\xB0</1>\r\n<2></2>\r\n<3>\xEF\xBF\xB2y</3>\r\n"},
      {"[\"\xEF\xBF\xB1z\"]", "<0>z</0>\r\n"},
      // Names of every form, escaped and decoded, not validated as XML names.
      {R"({'a b':1, c.d[0] = 2, "e\"<":3, "\u0041":4})",
       "<a b>1</a b>\r\n<c.d[0]>2</c.d[0]>\r\n<e&quot;&lt;>3</e&quot;&lt;>\r\n<A>4</A>\r\n"},
      {R"({"":1})", "<>1</>\r\n"},
      // Names that decode to no character keep the '?' of the XML form.
      {R"({"foo\u0000bar":1,"lone\ud800":2})", "<foo?bar>1</foo?bar>\r\n<lone?>2</lone?>\r\n"},
      // A value or name that cannot be read cuts the output, closing what is open.
      {R"({"a":tru,"b":1})", "<a>null</a>\r\n"},
      {R"({"o":{"a":tru},"b":1})", "<o>\r\n\t<a>null</a>\r\n</o>\r\n"},
      {R"([1,012,3])", "<0>1</0>\r\n<1>null</1>\r\n"},
      {R"({"a":1, -x:2})", "<a>1</a>\r\n"},
      {R"({"a":{"b":1, -x:2},"c":3})", "<a>\r\n\t<b>1</b>\r\n</a>\r\n"},
      {R"({"a":"open)", "<a>null</a>\r\n"},
      {R"({"a":)", "<a>null</a>\r\n"},
      {R"([1,)", "<0>1</0>\r\n"},
      {"[[[", "<0><0><0>null</0>\r\n</0>\r\n</0>\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToXML(c.json), c.xml) << c.json;
}

TEST(AddJSONAsXML, IndentationFollowsTheObjectNesting) {
  // A tag that starts a line gets one TAB per level; a scalar's closing tag follows its text.
  EXPECT_EQ(ToXML(R"({"o":{"p":{"q":1},"r":[1,[2,3]]},"s":2})"),
            "<o>\r\n"
            "\t<p>\r\n"
            "\t\t<q>1</q>\r\n"
            "\t</p>\r\n"
            "\t<r>1</r>\r\n"
            "\t<r><0>2</0>\r\n"
            "\t<1>3</1>\r\n"
            "\t</r>\r\n"
            "</o>\r\n"
            "<s>2</s>\r\n");
  EXPECT_EQ(ToXML(R"([{"a":1},{"b":{"c":2}},[{"d":[]}]])"),
            "<0>\r\n"
            "\t<a>1</a>\r\n"
            "</0>\r\n"
            "<1>\r\n"
            "\t<b>\r\n"
            "\t\t<c>2</c>\r\n"
            "\t</b>\r\n"
            "</1>\r\n"
            "<2><0>\r\n"
            "</0>\r\n"
            "</2>\r\n");
}

TEST(AddJSONAsXML, ArrayNameAndSeparator) {
  // A node's value in the middle of a document, bounded by its own end.
  const std::string document = R"({"a":[1,{"x":2}] ,"b":3})";
  const char* value = document.data() + 5;
  std::string out;
  {
    TStringSink sink(out);
    TTextWriter writer(sink);
    char separator = 'z';
    // After a container the position at the end of the text is returned, with separator 0.
    EXPECT_EQ(writer.AddJSONAsXML(value, value + 11, "a&", true, &separator), value + 11);
    EXPECT_EQ(separator, 0);
    // The whole text: the separator after the array and the position after it.
    const char* next = writer.AddJSONAsXML(value, document.data() + document.size(), {}, false, &separator);
    EXPECT_EQ(separator, ',');
    EXPECT_EQ(next, document.data() + 18);
    EXPECT_GT(writer.XMLCallCount, 1);
    EXPECT_EQ(writer.XMLLevel, 0);
  }
  EXPECT_EQ(out,
            "<a&amp;>1</a&amp;>\r\n<a&amp;>\r\n\t<x>2</x>\r\n</a&amp;>\r\n"
            "<0>1</0>\r\n<1>\r\n\t<x>2</x>\r\n</1>\r\n");
}

TEST(AddJSONAsXML, ScalarSeparatorAndNext) {
  const std::string text = "1 , 2";
  std::string out;
  TStringSink sink(out);
  TTextWriter writer(sink);
  char separator = 0;
  EXPECT_EQ(writer.AddJSONAsXML(text.data(), text.data() + text.size(), {}, false, &separator), text.data() + 3);
  EXPECT_EQ(separator, ',');
  EXPECT_EQ(writer.AddJSONAsXML(nullptr, nullptr), nullptr);
}

// Counts bytes without keeping them, for outputs too large to hold.
class TCountingSink final : public TTextSink {
 public:
  void Write(const char* data, size_t size) override {
    Bytes += static_cast<int64_t>(size);
    if (size > 0) Last.assign(data + (size > 16 ? size - 16 : 0), data + size);
  }
  int64_t Bytes = 0;
  std::string Last;
};

constexpr int64_t DeepLevels = 1000000;

TEST(AddJSONAsXML, MillionNestedArrays) {
  std::string json(DeepLevels, '[');
  json += '1';
  json.append(DeepLevels, ']');
  std::string expected;
  for (int64_t i = 0; i < DeepLevels; ++i) expected += "<0>";
  expected += "1</0>\r\n";
  for (int64_t i = 1; i < DeepLevels; ++i) expected += "</0>\r\n";
  EXPECT_TRUE(ToXML(json) == expected);
  // Never closed: every open element is still closed.
  std::string open(DeepLevels, '[');
  const std::string xml = ToXML(open);
  EXPECT_EQ(xml.size(), static_cast<size_t>(DeepLevels) * (3 + 6) + 4);
  EXPECT_EQ(xml.substr(3 * DeepLevels, 10), "null</0>\r\n");
}

TEST(AddJSONAsXML, MillionNestedObjectsKeepIndentationBounded) {
  std::string json;
  json.reserve(DeepLevels * 6 + 1);
  for (int64_t i = 0; i < DeepLevels; ++i) json += "{\"a\":";
  json += '1';
  json.append(DeepLevels, '}');
  TCountingSink sink;
  TTextWriter writer(sink);
  EXPECT_EQ(writer.AddJSONAsXML(json.data(), json.data() + json.size()), json.data() + json.size());
  writer.Flush();
  // Member d of the chain stands at level d - 1 (the outermost object raises nothing).
  int64_t expected = 0;
  for (int64_t level = 0; level < DeepLevels - 1; ++level) {
    const int64_t tabs = std::min<int64_t>(level, TTextWriter::XMLMaxIndent);
    expected += tabs + 5 + tabs + 6;  // "<a>\r\n" and "</a>\r\n", each on a line of its own
  }
  expected += TTextWriter::XMLMaxIndent + 10;  // "<a>1</a>\r\n"
  EXPECT_EQ(sink.Bytes, expected);
  EXPECT_TRUE(sink.Last.ends_with("\t</a>\r\n</a>\r\n")) << sink.Last;
}

}  // namespace
}  // namespace kv
