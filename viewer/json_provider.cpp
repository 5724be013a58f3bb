#include "viewer/json_provider.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <vector>

#include "viewer/json_reformat.h"
#include "viewer/json_skip.h"

namespace kv {

namespace {

// Rows of one scan before they go into the tree in one block. Kept in chunks that grow from
// small (most containers are) to 8192 rows, so that ten million rows never need a doubling
// copy on top of the tree's own block.
template <class Row>
class TScannedRows {
 public:
  void Add(const Row& row) {
    if (m_chunks.empty() || m_used == m_chunks.back().Capacity) {
      const size_t capacity = m_chunks.empty() ? 32 : std::min<size_t>(m_chunks.back().Capacity * 4, MaxChunk);
      m_chunks.push_back({std::make_unique_for_overwrite<Row[]>(capacity), capacity, m_count});
      m_used = 0;
    }
    m_chunks.back().Rows[m_used++] = row;
    ++m_count;
  }
  size_t Count() const { return m_count; }
  // Calls f(index, row) for every row in order.
  template <class F>
  void ForEach(F f) const {
    for (const TChunk& chunk : m_chunks) {
      const size_t n = std::min(chunk.Capacity, m_count - chunk.First);
      for (size_t i = 0; i < n; ++i) f(chunk.First + i, chunk.Rows[i]);
    }
  }

 private:
  static constexpr size_t MaxChunk = 8192;
  struct TChunk {
    std::unique_ptr<Row[]> Rows;
    size_t Capacity;
    size_t First;
  };
  std::vector<TChunk> m_chunks;
  size_t m_used = 0;
  size_t m_count = 0;
};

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

// An array item before it becomes a row: half a member's size, since items have no name.
struct TItemRow {
  const char* Value;
  int64_t ValueLen;
};
bool ReadRow(const char*& p, const char* end, TKJSONNodeData& row, bool& pending) {
  return ReadJSONMember(p, end, row, pending);
}
bool ReadRow(const char*& p, const char* end, TItemRow& row, bool& pending) {
  return NextArrayItem(p, end, row.Value, row.ValueLen, pending);
}
void StoreRow(TVNode& node, const TKJSONNodeData& row) { node.GetData<TKJSONNodeData>() = row; }
void StoreRow(TVNode& node, const TItemRow& row) {
  auto& data = node.GetData<TKJSONNodeData>();
  data.Value = row.Value;
  data.ValueLen = row.ValueLen;
}

// Reads the members or items after the opening bracket at p into node's children, one block
// for all of them. progress(position) follows every row. Returns the final pending flag.
template <class Row, class Progress>
bool ScanRows(TVNodeStore& store, TVNode* node, const char* p, const char* end, Progress progress) {
  bool pending = true;
  TScannedRows<Row> rows;
  try {
    for (;;) {
      Row row;
      if (!ReadRow(p, end, row, pending)) break;
      if (rows.Count() == MaxChildren) {
        pending = true;
        break;
      }
      rows.Add(row);
      progress(p);
    }
  } catch (const std::exception&) {
    pending = true;  // the rows read so far still become children
  }
  store.SetChildCount(node, 0);  // a new scan replaces what an earlier one left
  TVNode* children = store.SetChildCount(node, static_cast<uint32_t>(rows.Count()));
  rows.ForEach([children](size_t i, const Row& row) {
    StoreRow(children[i], row);
    if (IsNonEmptyContainer(row.Value, row.Value + row.ValueLen)) children[i].SetState(vnsHasChildren, true);
  });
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
    } catch (const std::exception&) {
      loaded = false;
    }
  }
  if (!loaded) {
    ShowError(InvalidJSONMessage);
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
    return ScanNodeGuarded(node);
  } catch (const std::exception&) {
    return false;  // out of memory: the node keeps what it had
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
    const auto& data = node->GetData<TKJSONNodeData>();
    if (data.Value == nullptr || data.Value < begin || data.ValueLen > end - data.Value) return false;
    begin = data.Value;
    end = data.Value + data.ValueLen;
  }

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
    const bool isArray = *p == '[';
    pending = isArray ? ScanRows<TItemRow>(store, node, p + 1, end, progress)
                      : ScanRows<TKJSONNodeData>(store, node, p + 1, end, progress);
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
