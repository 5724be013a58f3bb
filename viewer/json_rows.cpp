#include "viewer/json_rows.h"

#include <algorithm>
#include <limits>
#include <new>
#include <vector>

#include "viewer/engine_types.h"
#include "viewer/json_entry.h"
#include "viewer/json_grammar.h"
#include "viewer/json_skip.h"

namespace kv {

namespace {

using json_grammar::Is;
using json_grammar::SkipBlanks;

constexpr uint32_t MaxChildren = std::numeric_limits<uint32_t>::max() - 1;

// A container the pass is inside: its row, and the rows read so far into its block.
struct TLevel {
  TVNode* Node;
  uint32_t Count;
  char Closer;
  bool Pending;
};

class TSubtreeScan {
 public:
  TSubtreeScan(TVNodeStore& store, const char* end, TKContainerEnds* ends) : m_store(store), m_end(end), m_ends(ends) {}

  bool Run(TVNode* top) {
    const char* open = top->GetData<TKJSONNodeData>().Value;
    m_levels.push_back({top, 0, *open == '[' ? ']' : '}', true});
    m_cursor = open + 1;
    const char* descend = nullptr;
    bool plain = true;
    // Container values are entered, not skipped; plain scalars end where the skip would end them.
    const auto valueEnd = [&](const char* value) -> const char* {
      if (*value == '[' || *value == '{') {
        descend = value;
        return nullptr;
      }
      const char* after = PlainScalarEnd(value, m_levels.back().Closer);
      plain = after != nullptr;
      return after;
    };
    for (;;) {
      TLevel& level = m_levels.back();
      TVNode* node = level.Node;
      if (level.Count == node->ChildCount) {
        if (level.Count == MaxChildren) {
          if (!LeaveToScan()) return false;
          continue;
        }
        // Every level open at once holds a block: small ones start small and double up to the
        // scan's steps of 32 rows. Rows that already have children move with the block; their
        // children learn the new place when the level closes.
        const uint32_t step = std::clamp<uint32_t>(level.Count, 1, 32);
        m_store.GrowLeafRows(node, std::min<uint32_t>(level.Count + step, MaxChildren));
      }
      TVNode& child = node->Children[level.Count];
      auto& row = child.GetData<TKJSONNodeData>();
      descend = nullptr;
      plain = true;
      const bool isArray = level.Closer == ']';
      const bool read = isArray ? json_entry::ReadItem(m_cursor, m_end, row.Value, row.ValueLen, level.Pending, valueEnd)
                                : json_entry::ReadMember(m_cursor, m_end, row, level.Pending, valueEnd);
      if ((read || descend != nullptr) && !isArray && !IsPlainName(row)) plain = false;
      if (!plain) {
        if (!LeaveToScan()) return false;
        continue;
      }
      if (read) {
        ++level.Count;
        continue;
      }
      if (descend != nullptr) {
        row.Value = descend;
        m_levels.push_back({&child, 0, *descend == '[' ? ']' : '}', true});
        m_cursor = descend + 1;
        continue;
      }
      // No further row: the container ends here, at its closer, or the pass cannot read it.
      if (m_cursor == nullptr || m_cursor >= m_end || *m_cursor != level.Closer) {
        if (!LeaveToScan()) return false;
        continue;
      }
      const TLevel done = level;
      m_levels.pop_back();
      FinishBlock(done.Node, done.Count);
      if (m_levels.empty()) return true;
      // A skip of the container ends at the first byte after the closer that is not a blank.
      const char* after = SkipBlanks(m_cursor + 1, m_end);
      if (after >= m_end) {
        if (!LeaveToScan()) return false;
        continue;
      }
      EndRow(*done.Node, m_cursor + 1, after);
    }
  }

  // Frees what the pass built below top.
  void Abandon(TVNode* top) { m_store.SetChildCount(top, 0, false); }

 private:
  // The end the lenient skip gives the scalar at value (the ',' or closer after it and its
  // blanks) when the container skip reads the scalar as one token to the same place; null
  // for any other scalar.
  const char* PlainScalarEnd(const char* p, char closer) const {
    const char* q = json_entry::PlainScalarEnd(p, m_end, SIZE_MAX);
    return q != nullptr && (*q == ',' || *q == closer) ? q : nullptr;
  }

  // A double-quoted name, or a bare one that starts as an identifier and is followed by ':'
  // (the skip reads digits as a number, and knows neither '=' nor single quotes).
  bool IsPlainName(const TKJSONNodeData& row) const {
    const char before = row.Name[-1];  // the name never starts its container's value
    if (before == '"') return true;
    if (before == '\'' || !Is(row.Name[0], json_grammar::bcIdentStart)) return false;
    const char* q = SkipBlanks(row.Name + row.NameLen, m_end);
    return q < m_end && *q == ':';
  }

  // The level's rows are all read: the block is cut to them, and the children of each row
  // point back at the row's final place.
  void FinishBlock(TVNode* node, uint32_t count) {
    m_store.SetChildCount(node, count, false);
    m_store.FitChildren(node);
    for (uint32_t i = 0; i < node->ChildCount; ++i) {
      TVNode& row = node->Children[i];
      for (uint32_t j = 0; j < row.ChildCount; ++j) row.Children[j].Parent = &row;
    }
  }

  // The container row node ends before valueEnd; its parent's next row starts at after.
  void EndRow(TVNode& node, const char* valueEnd, const char* after) {
    auto& row = node.GetData<TKJSONNodeData>();
    row.ValueLen = valueEnd - row.Value;
    if (IsNonEmptyContainer(row.Value, valueEnd)) node.SetState(vnsHasChildren, true);
    TLevel& parent = m_levels.back();
    parent.Pending = false;
    ++parent.Count;
    m_cursor = after;
  }

  // The innermost container holds what the pass does not take: its rows go, the lenient skip
  // finds its end, and its own scan reads it when it is expanded. False when that is the top,
  // or the skip fails (then the scans above fail as well): nothing is kept.
  bool LeaveToScan() {
    TVNode* node = m_levels.back().Node;
    m_store.SetChildCount(node, 0, false);
    if (m_levels.size() == 1) return false;
    m_levels.pop_back();
    const char* value = node->GetData<TKJSONNodeData>().Value;
    const char* after = SkipJSONItem(value, m_end, m_ends);
    if (after == nullptr) {
      Abandon(m_levels.front().Node);
      return false;
    }
    EndRow(*node, TrimRightPos(value, after), after);
    return true;
  }

  TVNodeStore& m_store;
  const char* m_end;
  TKContainerEnds* m_ends;
  const char* m_cursor = nullptr;
  std::vector<TLevel> m_levels;
};

}  // namespace

bool ScanJSONSubtree(TVNodeStore& store, TVNode* node, TKContainerEnds* ends) {
  if (node == nullptr || node->ChildCount != 0) return false;
  const auto& data = node->GetData<TKJSONNodeData>();
  if (!IsNonEmptyContainer(data.Value, data.Value + data.ValueLen)) return false;
  TSubtreeScan scan(store, data.Value + data.ValueLen, ends);
  try {
    return scan.Run(node) && node->ChildCount > 0;
  } catch (const std::bad_alloc&) {
    scan.Abandon(node);
    return false;
  }
}

}  // namespace kv
