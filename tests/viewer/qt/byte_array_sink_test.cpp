#include "viewer/qt/byte_array_sink.h"

#include <gtest/gtest.h>

#include <string>

namespace kv {
namespace {

TEST(TByteArraySink, TakesBufferedAndDirectWrites) {
  QByteArray out("prefix:");
  {
    TByteArraySink sink(out);
    TTextWriter writer(sink, 64);
    writer.Add("small ");
    writer.Add(std::string(200, 'L'));  // larger than the buffer: straight to the array
    writer.AddXMLEscaped("<&>");
  }
  EXPECT_EQ(out.toStdString(), "prefix:small " + std::string(200, 'L') + "&lt;&amp;&gt;");
}

}  // namespace
}  // namespace kv
