#include "viewer/json_provider.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <vector>

#include "viewer/json_reformat.h"
#include "viewer/json_rows.h"
#include "viewer/json_skip.h"

namespace kv {

namespace {

class TUpdateBracket {
 public:
  explicit TUpdateBracket(TKNodeTree& tree) : m_tree(tree) { m_tree.BeginUpdate(); }
  ~TUpdateBracket() { m_tree.EndUpdate(); }
  TUpdateBracket(const TUpdateBracket&) = delete;
  TUpdateBracket& operator=(const TUpdateBracket&) = delete;

 private:
  TKNodeTree& m_tree;
};

constexpr size_t MaxChildren = std::numeric_limits<uint32_t>::max() - 1;

bool ReadRow(const char*& p, const char* end, TKJSONNodeData& row, bool isArray, bool& pending, TKContainerEnds* ends) {
  return isArray ? NextArrayItem(p, end, row.Value, row.ValueLen, pending, nullptr, ends)
                 : ReadJSONMember(p, end, row, pending, nullptr, ends);
}

// Reads the members or items after the opening bracket at p straight into node's children:
// the block grows by 32 rows at a time (a mapping grows in place, without copying) and is cut
// to the rows read at the end, so the scan never holds more than the rows it made.
// progress(position) follows every row. Returns the final pending flag; outOfMemory tells
// that the rows stopped for lack of memory.
template <class Progress>
bool ScanRows(TVNodeStore& store, TVNode* node, const char* p, const char* end, bool isArray, Progress progress,
              TKContainerEnds* ends, bool& outOfMemory) {
  bool pending = true;
  store.SetChildCount(node, 0);  // a new scan replaces what an earlier one left
  uint32_t count = 0;
  TVNode* children = nullptr;
  try {
    for (;;) {
      if (count == node->ChildCount) {
        if (count == MaxChildren) {
          TKJSONNodeData extra;
          if (ReadRow(p, end, extra, isArray, pending, ends)) pending = true;
          break;
        }
        children = store.GrowLeafRows(node, std::min<uint32_t>(count + 32, MaxChildren));
      }
      TVNode& child = children[count];
      auto& row = child.GetData<TKJSONNodeData>();
      if (!ReadRow(p, end, row, isArray, pending, ends)) break;
      if (IsNonEmptyContainer(row.Value, row.Value + row.ValueLen)) child.SetState(vnsHasChildren, true);
      ++count;
      progress(p);
    }
  } catch (const std::bad_alloc&) {
    pending = true;  // the rows read so far still become children
    outOfMemory = true;
  } catch (const std::exception&) {
    pending = true;
  }
  store.SetChildCount(node, count, false);
  store.FitChildren(node);
  return pending;
}

}  // namespace

TKJSONProvider::TKJSONProvider() { m_format = kfJSON; }

TKJSONProvider::~TKJSONProvider() { StopMoreInfo(); }

void TKJSONProvider::DoLoadProgress(int64_t size, int64_t read) {
  if (View() != nullptr) View()->LoadProgress(size, read);
}

bool TKJSONProvider::LoadFromFile(const std::string& fileName) {
  if (m_busy) return false;
  bool loaded = false;
  {
    TKBusyGuard guard(m_busy);
    StopMoreInfo();
    m_fileName = fileName;
    // The rows of the previous document point into its text.
    if (Viewer() != nullptr) Viewer()->Store().Clear();
    m_text.reset();
    std::string error;
    TKLoadResult result = klrRefused;
    TKTextRef text = LoadStringFromFile(
        fileName, [this](int64_t size, int64_t read) { DoLoadProgress(size, read); }, &error, &result);
    if (!text || text->Size() == 0) {
      // An empty file is a silent "no"; a refused one shows the loader's message; running out
      // of memory reaches the caller, who tells the user.
      if (result == klrOutOfMemory) throw TKException(error);
      if (result == klrRefused && !error.empty()) ShowError(error);
      return false;
    }
    m_text = std::move(text);
    try {
      loaded = Viewer() != nullptr && ScanNodeGuarded(Viewer()->Store().Root());
    } catch (const std::bad_alloc&) {
      m_scanOutOfMemory = true;
      loaded = false;
    } catch (const std::exception&) {
      loaded = false;
    }
  }
  if (!loaded) {
    ShowError(m_scanOutOfMemory ? OutOfMemoryMessage : InvalidJSONMessage);
    if (View() != nullptr)
      View()->Close();
    else
      Close();
  }
  return loaded;
}

bool TKJSONProvider::ScanNode(TVNode* node) {
  if (m_busy) return false;
  TKBusyGuard guard(m_busy);
  try {
    const bool complete = ScanNodeGuarded(node);
    if (m_scanOutOfMemory) ShowError(OutOfMemoryMessage);  // the rows read so far stay
    return complete;
  } catch (const std::exception&) {
    ShowError(OutOfMemoryMessage);  // the node keeps what it had
    return false;
  }
}

bool TKJSONProvider::ScanNodeGuarded(TVNode* node) {
  if (node == nullptr || Viewer() == nullptr || !m_text) return false;
  TVNodeStore& store = Viewer()->Store();
  const bool isRoot = node == store.Root();
  const TKTextRef text = m_text;
  const char* begin = text->Data();
  const char* end = text->End();
  if (!isRoot) {
    // A node's scan stays inside its own value.
    if (!ValueInText(node, *text)) return false;
    const auto& data = node->GetData<TKJSONNodeData>();
    begin = data.Value;
    end = data.Value + data.ValueLen;
  }

  m_scanOutOfMemory = false;
  const char* p = FindFirstBracket(begin, end);
  if (p == nullptr) {
    if (isRoot) DoScanProgress(1);
    return false;
  }
  bool pending = true;
  {
    TUpdateBracket bracket(*Viewer());
    if (isRoot) DoScanProgress(0);
    const auto length = static_cast<double>(text->Size());
    const auto progress = [&](const char* position) {
      if (isRoot) DoScanProgress(static_cast<double>(position - begin + 1) / length);
    };
    // Rows below the root remember the ends of the large containers they skip, so expanding
    // a deeply nested document level by level reads its text about once.
    TKContainerEnds* ends = isRoot ? nullptr : &ContainerEnds(text);
    pending = ScanRows(store, node, p + 1, end, *p == '[', progress, ends, m_scanOutOfMemory);
  }
  // An empty root container is a valid, empty document; a nested one keeps the flag rule
  // (an empty one has no flag, a blank one's expansion is refused).
  if (isRoot && pending && node->ChildCount == 0) {
    const char* inside = SkipJSONBlankRun(p + 1, end);
    pending = inside == end || *inside != (*p == '[' ? ']' : '}');
  }
  if (isRoot) DoScanProgress(1);
  return !pending;
}

void TKJSONProvider::ScanSubtree(TVNode* top) {
  if (m_busy || top == nullptr || Viewer() == nullptr || !m_text) return;
  TKBusyGuard guard(m_busy);
  TVNodeStore& store = Viewer()->Store();
  const TKTextRef text = m_text;
  TKContainerEnds& ends = ContainerEnds(text);
  TUpdateBracket bracket(*Viewer());
  // Rows that exist already stay; below them, each container not scanned yet gets its whole
  // subtree in one pass.
  std::vector<TVNode*> pending{top};
  while (!pending.empty()) {
    TVNode* node = pending.back();
    pending.pop_back();
    if (node != store.Root() && node->ChildCount == 0) {
      if (node->HasChildren() && ValueInText(node, *text)) ScanJSONSubtree(store, node, &ends);
      continue;
    }
    for (uint32_t i = 0; i < node->ChildCount; ++i)
      if (node->Child(i)->HasChildren()) pending.push_back(node->Child(i));
  }
}

TKContainerEnds& TKJSONProvider::ContainerEnds(const TKTextRef& text) {
  if (m_containerEndsText.lock() != text) {
    m_containerEnds.Clear();
    m_containerEndsText = text;
  }
  return m_containerEnds;
}

bool TKJSONProvider::ValueInText(const TVNode* node, const TKText& text) {
  const auto& data = node->GetData<TKJSONNodeData>();
  return data.Value != nullptr && data.Value >= text.Data() && data.ValueLen <= text.End() - data.Value;
}

bool TKJSONProvider::IsValueTooLarge(const TVNode* node) const {
  if (node == nullptr) return false;
  if (IsRootNode(node)) return DataLength() > MaxFormattedValueSize;
  return node->GetData<TKJSONNodeData>().ValueLen > MaxFormattedValueSize;
}

void TKJSONProvider::WriteValue(TTextWriter& writer, const TVNode* node, TKFormat format, TKTextFormat textFormat) {
  if (node == nullptr || !m_text) return;
  const TKTextRef text = m_text;
  const bool isRoot = IsRootNode(node);
  const char* source = text->Data();
  const char* end = text->End();
  if (!isRoot) {
    const auto& data = node->GetData<TKJSONNodeData>();
    if (data.Value == nullptr) return;
    source = data.Value;
    end = data.Value + data.ValueLen;
  }
  // Everything but raw output reads the root from its first bracket, as loading does, so bytes
  // before it (a byte-order mark, a prefix) do not spoil the output.
  const auto fromBracket = [&] {
    const char* bracket = isRoot ? FindFirstBracket(source, end) : source;
    return bracket != nullptr ? bracket : end;
  };
  if (format == kfJSON) {
    if (textFormat == ktfSimple)
      writer.Add(std::string_view(source, static_cast<size_t>(end - source)));
    else if (textFormat == ktfMinified || textFormat == ktfFormatted) {
      if (!AddJSONReformat(writer, fromBracket(), end, textFormat == ktfFormatted)) throw TKException(std::string(CutOutputMessage));
    } else {
      return;
    }
  } else if (format == kfXML) {
    writer.Add(XMLProlog);
    writer.XMLCut = false;
    writer.AddJSONAsXML(fromBracket(), end);
    if (writer.XMLCut) throw TKException(std::string(CutOutputMessage));
  } else {
    return;
  }
  writer.Flush();
}

void RegisterJSONProvider() {
  ProviderClasses[kfJSON] = []() -> std::unique_ptr<TKProvider> { return std::make_unique<TKJSONProvider>(); };
}

void UnregisterJSONProvider() { ProviderClasses[kfJSON] = nullptr; }

}  // namespace kv
