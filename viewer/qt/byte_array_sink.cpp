/*
 * Appends writer output to a Qt byte array, refusing output the array cannot hold.
 */
#include "viewer/qt/byte_array_sink.h"

#include <limits>

#include "viewer/engine_types.h"

namespace kv {

void TByteArraySink::Write(const char* data, size_t size) {
  // Subtracting from the maximum keeps the check itself from overflowing.
  if (size > static_cast<size_t>(std::numeric_limits<qsizetype>::max() - m_target.size())) {
    throw TKException("The output is too large");
  }
  m_target.append(data, static_cast<qsizetype>(size));
}

}  // namespace kv
