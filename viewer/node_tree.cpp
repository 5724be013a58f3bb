/*
 * Builds a node's path by walking up to the root, then writing "$" and one step per level, from
 * the top down, into a string through a small-buffered writer.
 */
#include "viewer/node_tree.h"

#include <string_view>
#include <vector>

#include "viewer/engine_types.h"
#include "viewer/text_writer.h"

namespace kv {

std::string GetJSONNodePath(const TVNode* node) {
  if (node == nullptr || node->Parent == nullptr) return {};
  std::vector<const TVNode*> ancestors;
  // The root itself is left out; ancestors are gathered child first, hence the reverse walk below.
  for (; node->Parent != nullptr; node = node->Parent) ancestors.push_back(node);
  std::string path;
  TStringSink sink(path);
  TTextWriter writer(sink, TTextWriter::SmallBufferSize);
  writer.Add('$');
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
    const auto& data = (*it)->GetData<TKJSONNodeData>();
    writer.Add('.');
    // A row without a name is an array item, written as its index.
    if (data.Name != nullptr) {
      writer.AddJSONEscaped(std::string_view(data.Name, static_cast<size_t>(data.NameLen)));
    } else {
      writer.Add('[');
      writer.AddInt((*it)->Index);
      writer.Add(']');
    }
  }
  writer.Flush();
  return path;
}

}  // namespace kv
