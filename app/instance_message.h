#pragma once
// The text of the single-instance message: a parameter list as the delimited text of a string
// list. Bytes of UTF-8; no Qt, so the fuzz build takes it too.

#include <string>
#include <string_view>
#include <vector>

namespace kv {

// Items joined by ',', an item with a blank, a comma, a double quote or a control character
// written in double quotes with inner quotes doubled, and a list of one empty item written as "".
std::string EncodeDelimitedText(const std::vector<std::string>& items);
// The reverse; outside quotes a blank or control character also ends an item.
std::vector<std::string> DecodeDelimitedText(std::string_view text);

}  // namespace kv
