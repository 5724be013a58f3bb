#pragma once
// Tells compressed content (archives, compressed streams, most image, audio and video formats,
// web fonts, compound documents) by its first bytes. Any thread.

#include <string_view>

namespace kv {

// True when head, the first bytes of a file, begins with a known signature of compressed
// content. Needs more than 8 bytes: a shorter head is never recognised.
[[nodiscard]] bool IsCompressedContent(std::string_view head);

}  // namespace kv
