#pragma once
// Writing JSON text: the string form shared by the settings file and the records the sharing
// services write. Any thread.

#include <string>
#include <string_view>

namespace kv {

// Appends text as a JSON string: quotes, backslashes and control characters escaped, every other
// byte (UTF-8 included) as it is.
void AppendJSONString(std::string& out, std::string_view text);

}  // namespace kv
