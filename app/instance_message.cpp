/*
 * Encodes a list of strings as one comma-separated line and decodes such a line back into items.
 * Items holding blanks, quotes or commas are wrapped in quotes, and quotes inside them are
 * doubled. Decoding skips blanks around items and commas.
 */
#include "app/instance_message.h"

namespace kv {

namespace {

// Every byte of a UTF-8 sequence is above the blank, so bytes decide as characters would.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

bool NeedsQuotes(std::string_view item) {
  for (const char c : item) {
    if (IsBlank(c) || c == '"' || c == ',') return true;
  }
  return false;
}

}  // namespace

std::string EncodeDelimitedText(const std::vector<std::string>& items) {
  // Written bare, a single empty item would give an empty text, which decodes to no items; the
  // quotes keep it.
  if (items.size() == 1 && items.front().empty()) return "\"\"";
  std::string text;
  // Example: {"a b", "x"} gives "\"a b\",x", and {"say \"hi\""} gives "\"say \"\"hi\"\"\"".
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += ',';
    const std::string& item = items[i];
    if (!NeedsQuotes(item)) {
      text += item;
      continue;
    }
    text += '"';
    for (const char c : item) {
      if (c == '"') text += '"';
      text += c;
    }
    text += '"';
  }
  return text;
}

std::vector<std::string> DecodeDelimitedText(std::string_view text) {
  std::vector<std::string> items;
  const size_t size = text.size();
  size_t p = 0;
  while (p < size && IsBlank(text[p])) ++p;
  while (p < size) {
    std::string item;
    if (text[p] == '"') {
      ++p;
      while (p < size) {
        // Inside quotes a doubled quote stands for one quote and a lone quote closes the item;
        // text after it that is not a comma starts a new item.
        if (text[p] == '"') {
          if (p + 1 < size && text[p + 1] == '"') {
            item += '"';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        item += text[p++];
      }
    } else {
      const size_t start = p;
      while (p < size && !IsBlank(text[p]) && text[p] != ',') ++p;
      item.assign(text.substr(start, p - start));
    }
    items.push_back(std::move(item));
    while (p < size && IsBlank(text[p])) ++p;
    if (p < size && text[p] == ',') {
      // Example: "a," decodes to {"a", ""}, and ",a" to {"", "a"}, since the empty run before the
      // comma is an item.
      if (p == size - 1) items.emplace_back();  // a trailing comma ends with an empty item
      ++p;
      while (p < size && IsBlank(text[p])) ++p;
    }
  }
  return items;
}

}  // namespace kv
