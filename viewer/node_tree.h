#pragma once
// What the document provider needs of the tree-view control that shows its rows: the node
// store it fills, the update bracket around a scan, and the path text of a node. The JSON
// tree-view control implements it over its widget; TKPlainNodeTree is the headless stand-in.
// Main thread only.

#include <cstdint>
#include <string>

#include "platform/node_store.h"

namespace kv {

class TKNodeTree {
 public:
  virtual ~TKNodeTree() = default;
  virtual TVNodeStore& Store() = 0;
  // Bracket around a batch of row changes, so the control repaints once; brackets nest.
  virtual void BeginUpdate() = 0;
  virtual void EndUpdate() = 0;
  // "$", then per level "." and the escaped raw member name, or "[index]" for an item; empty
  // for no node and for the root node.
  virtual std::string GetNodePath(const TVNode* node) = 0;
};

// The node path of a row of the JSON tree (rows carry TKJSONNodeData).
std::string GetJSONNodePath(const TVNode* node);

// A tree without a control: the provider's rows for tests and kv-bench.
class TKPlainNodeTree final : public TKNodeTree {
 public:
  TVNodeStore& Store() override { return m_store; }
  void BeginUpdate() override { ++m_updateLevel; }
  void EndUpdate() override { --m_updateLevel; }
  std::string GetNodePath(const TVNode* node) override { return GetJSONNodePath(node); }
  int UpdateLevel() const { return m_updateLevel; }

 private:
  TVNodeStore m_store;
  int m_updateLevel = 0;
};

}  // namespace kv
