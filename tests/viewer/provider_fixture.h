#pragma once
// Shared fixtures of the provider tests: files in a scratch folder, a recording view and
// desktop, and a provider with its headless tree.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "viewer/json_provider.h"

namespace kv::test {

// A fresh folder under the artifact folder, removed afterwards.
class TScratchFolder {
 public:
  TScratchFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    m_path = std::filesystem::path(KV_ARTIFACT_DIR) / "provider" /
             (std::string(info->test_suite_name()) + "." + info->name() + "." + std::to_string(::getpid()));
    std::filesystem::remove_all(m_path);
    std::filesystem::create_directories(m_path);
  }
  ~TScratchFolder() {
    std::error_code ignored;
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(m_path, ignored);
  }
  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string path = (m_path / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string Path(const std::string& name) const { return (m_path / name).string(); }
  const std::filesystem::path& Folder() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Makes path a sparse file larger than the machine's memory (it costs no disk), so a load of
// it runs out of memory. False when the system overcommits memory without limit: the load
// would then go on to read the whole file.
inline bool MakeFileLargerThanMemory(const std::string& path) {
  std::ifstream overcommit("/proc/sys/vm/overcommit_memory");
  int mode = 0;
  overcommit >> mode;
  if (mode == 1) return false;
  std::ofstream(path, std::ios::binary).close();
  std::filesystem::resize_file(path, uintmax_t(1) << 40);
  return true;
}

class TRecordingView : public TKProviderView {
 public:
  void ShowError(const std::string& message) override { Errors.push_back(message); }
  void Close() override {
    ++CloseCount;
    if (Provider != nullptr) Provider->Close();
  }
  void LoadProgress(int64_t size, int64_t read) override {
    Progress.emplace_back(size, read);
    if (OnLoadProgress) OnLoadProgress();
  }

  TKProvider* Provider = nullptr;
  std::vector<std::string> Errors;
  int CloseCount = 0;
  std::vector<std::pair<int64_t, int64_t>> Progress;
  std::function<void()> OnLoadProgress;
};

class TScriptedSaveDialog : public TKSaveDialog {
 public:
  explicit TScriptedSaveDialog(std::vector<std::string>& proposed) : m_proposed(proposed) {}
  bool Execute() override {
    m_proposed.push_back(FileName + "|" + std::to_string(FilterIndex));
    if (WhileShown) WhileShown();
    if (Answer.empty()) return false;
    FileName = Answer;
    FilterIndex = AnswerFilter;
    return true;
  }
  std::string Answer;  // empty: cancel
  int AnswerFilter = 1;
  // Runs while the dialog is up, as the event loop of a modal dialog runs other work.
  std::function<void()> WhileShown;

 private:
  std::vector<std::string>& m_proposed;
};

// Records the clipboard and scripts the save dialog; installed for the test's lifetime.
class TRecordingDesktop : public TKDesktopServices {
  class TText final : public TKClipboardText {
   public:
    explicit TText(TRecordingDesktop& desktop) : m_desktop(desktop) {}
    void Write(const char* data, size_t size) override { m_bytes.append(data, size); }
    void Commit() override {
      if (m_desktop.ClipboardFails) throw TKException("clipboard busy");
      m_desktop.Clipboard = std::move(m_bytes);
    }

   private:
    TRecordingDesktop& m_desktop;
    std::string m_bytes;
  };

 public:
  TRecordingDesktop() { SetDesktopServices(this); }
  ~TRecordingDesktop() override { SetDesktopServices(nullptr); }
  std::unique_ptr<TKClipboardText> BeginClipboardText() override { return std::make_unique<TText>(*this); }
  std::unique_ptr<TKSaveDialog> CreateSaveDialog() override {
    auto dialog = std::make_unique<TScriptedSaveDialog>(Proposed);
    LastDialog = dialog.get();
    return dialog;
  }

  std::string Clipboard;
  bool ClipboardFails = false;
  std::vector<std::string> Proposed;  // "file name|filter index" at each show
  TScriptedSaveDialog* LastDialog = nullptr;
};

// A provider wired to a headless tree and a recording view.
template <class Provider = TKJSONProvider>
struct TDocument {
  TDocument() {
    Json.SetView(&View);
    Json.SetViewer(&Tree);
    View.Provider = &Json;
  }
  TVNode* Root() { return Tree.Store().Root(); }
  TVNode* Child(TVNode* parent, uint32_t i) { return parent->Child(i); }

  TKPlainNodeTree Tree;
  TRecordingView View;
  Provider Json;
};

// "name=value" for members, "value" for items, with "+" after rows that have the flag.
inline std::vector<std::string> Rows(const TVNode* parent) {
  std::vector<std::string> rows;
  for (uint32_t i = 0; i < parent->ChildCount; ++i) {
    const TVNode& node = *parent->Child(i);
    const auto& data = node.GetData<TKJSONNodeData>();
    std::string row;
    if (data.Name != nullptr) row = std::string(data.Name, static_cast<size_t>(data.NameLen)) + "=";
    row += std::string(data.Value, static_cast<size_t>(data.ValueLen));
    if (node.HasChildren()) row += "+";
    rows.push_back(row);
  }
  return rows;
}

}  // namespace kv::test
