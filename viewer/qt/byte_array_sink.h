#pragma once
// A writer sink that appends to a QByteArray, for output that ends up in Qt (the clipboard).

#include <QByteArray>

#include "viewer/text_writer.h"

namespace kv {

// Appends to a QByteArray owned by the caller, which must outlive the sink.
class TByteArraySink final : public TTextSink {
 public:
  explicit TByteArraySink(QByteArray& target) : m_target(target) {}
  void Write(const char* data, size_t size) override;

 private:
  QByteArray& m_target;
};

}  // namespace kv
