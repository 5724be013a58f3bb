#pragma once
// The provider of JSON documents: the whole file is one text, and rows are found by skipping,
// never by parsing. Loading scans only the root container's members; every other container is
// scanned when its row is expanded.

#include <cstdint>
#include <memory>
#include <string>

#include "viewer/provider.h"

namespace kv {

class TKJSONInfoThread;

// The document statistics: 0 until the statistics thread reports.
struct TKJSONStatistics {
  int64_t Count = 0;
  int64_t ObjectCount = 0;
  int64_t ArrayCount = 0;
  int64_t StringCount = 0;
  int64_t NumberCount = 0;
  int64_t BooleanCount = 0;
  int64_t NullCount = 0;
};

// Tree rows, scanned on demand from the document text.
// Owns the text; rows point into it and are valid until Close or the next load.
// Main thread only; finder and statistics threads hold their own reference to the text.
class TKJSONProvider : public TKProvider {
 public:
  TKJSONProvider();
  ~TKJSONProvider() override;

  bool ScanNode(TVNode* node) override;
  bool LoadFromFile(const std::string& fileName) override;
  bool IsValueTooLarge(const TVNode* node) const override;
  void WriteValue(TTextWriter& writer, const TVNode* node, TKFormat format, TKTextFormat textFormat) override;
  void StartMoreInfo() override;
  void StopMoreInfo() override;

  const TKJSONStatistics& Statistics() const { return m_statistics; }

  static constexpr std::string_view InvalidJSONMessage = "File is not a valid JSON";

 protected:
  // Progress of the root scan: 0 at the start, after every member or item the fraction of the
  // text behind the scan position, 1 at the end. Empty here.
  virtual void DoScanProgress(double /*fraction*/) {}
  void DoLoadProgress(int64_t size, int64_t read);

  TKJSONStatistics m_statistics;
  TKJSONInfoThread* m_infoThread = nullptr;  // the running statistics thread, or null

 private:
  bool ScanNodeGuarded(TVNode* node);
};

// Fills ProviderClasses[kfJSON] (at start-up) and empties it again (at the end).
void RegisterJSONProvider();
void UnregisterJSONProvider();

}  // namespace kv
