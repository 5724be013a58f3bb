#pragma once
// The provider of JSON documents: the whole file is one text, and rows are found by skipping,
// never by parsing. Loading scans only the root container's members; every other container is
// scanned when its row is expanded.

#include <cstdint>
#include <memory>
#include <string>

#include "viewer/json_statistics.h"
#include "viewer/json_skip.h"
#include "viewer/provider.h"

namespace kv {

// The document statistics: 0 until the statistics thread reports.
using TKJSONStatistics = TKJSONInfo;

// Tree rows, scanned on demand from the document text.
// Owns the text; rows point into it and are valid until Close or the next load.
// Main thread only; finder and statistics threads hold their own reference to the text.
class TKJSONProvider : public TKProvider {
 public:
  TKJSONProvider();
  ~TKJSONProvider() override;

  bool ScanNode(TVNode* node) override;
  void ScanSubtree(TVNode* node) override;
  bool LoadFromFile(const std::string& fileName) override;
  bool IsValueTooLarge(const TVNode* node) const override;
  // Throws TKException (CutOutputMessage) when minified, formatted or XML output cannot read
  // the value to its end; raw output writes whatever the value holds.
  void WriteValue(TTextWriter& writer, const TVNode* node, TKFormat format, TKTextFormat textFormat) override;
  void StartMoreInfo() override;
  void StopMoreInfo() override;

  const TKJSONStatistics& Statistics() const { return m_statistics; }
  // The statistics thread's reports, on the main thread; those of a thread other than the
  // running one (stopped, or of an earlier document) are ignored.
  void InfoThreadDone(uint64_t threadId, const TKJSONInfo& info);
  void InfoThreadTerminate(uint64_t threadId);

  static constexpr std::string_view InvalidJSONMessage = "File is not a valid JSON";
  // WriteValue's failure when the reformatter or the XML writer cannot read the value to its
  // end: a cut output is never passed on as the value (copy and export show their own message).
  static constexpr std::string_view CutOutputMessage = "The value cannot be written in this form";

 protected:
  // Progress of the root scan: 0 at the start, after every member or item the fraction of the
  // text behind the scan position, 1 at the end. Empty here.
  virtual void DoScanProgress(double /*fraction*/) {}
  void DoLoadProgress(int64_t size, int64_t read);

  TKJSONStatistics m_statistics;
  TKThreadHandle m_infoThread;  // the running statistics thread; Id 0: none

 private:
  bool ScanNodeGuarded(TVNode* node);
  // The remembered ends of the current text.
  TKContainerEnds& ContainerEnds(const TKTextRef& text);
  // The node's value lies inside text.
  static bool ValueInText(const TVNode* node, const TKText& text);
  bool m_scanOutOfMemory = false;  // the last scan stopped for lack of memory
  TKContainerEnds m_containerEnds;  // of m_containerEndsText, which expires with its text
  std::weak_ptr<const TKText> m_containerEndsText;
  // Lets a queued report find out whether this provider still exists.
  std::shared_ptr<TKJSONProvider*> m_self = std::make_shared<TKJSONProvider*>(this);
};

// Fills ProviderClasses[kfJSON] (at start-up) and empties it again (at the end).
void RegisterJSONProvider();
void UnregisterJSONProvider();

}  // namespace kv
