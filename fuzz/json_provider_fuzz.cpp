// The root scan of arbitrary bytes, then one level of expansion and every output of each row:
// no crash, no hang, rows always inside the text and flagged by the container rule. And what
// the reformatter writes in compact form, the container skipper must accept.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "viewer/json_provider.h"
#include "viewer/json_reformat.h"
#include "viewer/json_skip.h"

namespace {

class TCountingSink final : public kv::TTextSink {
 public:
  void Write(const char*, size_t size) override { Bytes += size; }
  size_t Bytes = 0;
};

void CheckRows(const kv::TVNode* parent, const char* begin, const char* end) {
  for (uint32_t i = 0; i < parent->ChildCount; ++i) {
    const kv::TVNode& node = *parent->Child(i);
    const auto& data = node.GetData<kv::TKJSONNodeData>();
    if (data.Value < begin || data.ValueLen < 0 || data.ValueLen > end - data.Value) __builtin_trap();
    if (data.Name != nullptr && (data.Name < begin || data.Name + data.NameLen > end)) __builtin_trap();
    if (node.HasChildren() != kv::IsNonEmptyContainer(data.Value, data.Value + data.ValueLen)) __builtin_trap();
  }
}

void WriteAll(kv::TKJSONProvider& provider, const kv::TVNode* node) {
  TCountingSink sink;
  kv::TTextWriter writer(sink, kv::TTextWriter::SmallBufferSize);
  // A value the reformatter or the XML writer cannot read to its end fails with TKException;
  // raw output never fails.
  const auto write = [&](kv::TKFormat format, kv::TKTextFormat form) {
    try {
      provider.WriteValue(writer, node, format, form);
    } catch (const kv::TKException&) {
      if (format == kv::kfJSON && form == kv::ktfSimple) __builtin_trap();
    }
  };
  for (const kv::TKTextFormat form : {kv::ktfSimple, kv::ktfMinified, kv::ktfFormatted}) write(kv::kfJSON, form);
  write(kv::kfXML, kv::ktfSimple);
}

// The reformatter's compact output is plain JSON (names double-quoted, no comments, no bare
// words), so the container skipper must accept all of it.
void CheckSkipperAcceptsTheCompactForm(const uint8_t* data, size_t size) {
  const char* begin = reinterpret_cast<const char*>(data);
  const char* root = kv::FindFirstBracket(begin, begin + size);
  if (root == nullptr) return;
  std::string compact;
  kv::TStringSink sink(compact);
  kv::TTextWriter writer(sink, kv::TTextWriter::SmallBufferSize);
  const bool complete = kv::AddJSONReformat(writer, root, begin + size, false);
  writer.Flush();
  if (complete && kv::SkipJSONContainer(compact.data(), compact.data() + compact.size()) == nullptr) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckSkipperAcceptsTheCompactForm(data, size);
  // The provider loads files; an anonymous memory file stands in without touching the disk.
  const int fd = ::memfd_create("json_provider_fuzz", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) {
    ::close(fd);
    return 0;
  }
  kv::TKPlainNodeTree tree;
  kv::TKJSONProvider provider;
  provider.SetViewer(&tree);
  const bool loaded = provider.LoadFromFile("/proc/self/fd/" + std::to_string(fd));
  ::close(fd);
  if (tree.UpdateLevel() != 0 || provider.IsBusy()) __builtin_trap();
  if (!loaded) {
    if (tree.Store().Root()->ChildCount != 0 || provider.Text()) __builtin_trap();
    return 0;
  }
  const char* begin = provider.Text()->Data();
  const char* end = provider.Text()->End();
  kv::TVNode* root = tree.Store().Root();
  CheckRows(root, begin, end);
  WriteAll(provider, root);
  for (uint32_t i = 0; i < root->ChildCount && i < 64; ++i) {
    kv::TVNode* child = root->Child(i);
    WriteAll(provider, child);
    if (!child->HasChildren()) continue;
    provider.ScanNode(child);
    CheckRows(child, child->GetData<kv::TKJSONNodeData>().Value,
              child->GetData<kv::TKJSONNodeData>().Value + child->GetData<kv::TKJSONNodeData>().ValueLen);
    for (uint32_t j = 0; j < child->ChildCount && j < 64; ++j) WriteAll(provider, child->Child(j));
  }
  return 0;
}
