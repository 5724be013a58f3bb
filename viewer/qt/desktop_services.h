#pragma once
// The desktop of the Qt program for copy and export: the system clipboard and the save dialog.

#include <memory>

#include "viewer/provider.h"

class QFileDialog;

namespace kv {

// The export save dialog over QFileDialog; keeps its folder, name and filter between shows.
class TKQtSaveDialog final : public TKSaveDialog {
 public:
  TKQtSaveDialog();
  ~TKQtSaveDialog() override;
  bool Execute() override;

 private:
  std::unique_ptr<QFileDialog> m_dialog;  // made at the first show
};

// Puts copies on the clipboard as text/plain holding the UTF-8 bytes. Main thread only.
class TKQtDesktopServices final : public TKDesktopServices {
 public:
  std::unique_ptr<TKClipboardText> BeginClipboardText() override;
  std::unique_ptr<TKSaveDialog> CreateSaveDialog() override;
};

// Makes the Qt desktop the one the providers use; call once after the QApplication exists.
void InstallQtDesktopServices();

}  // namespace kv
