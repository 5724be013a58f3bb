/*
 * Adapts a TKView to the main window's document interface. The view is built on the given parent
 * and set to kvmNameValue mode. Its errors go to the desktop's MessageBox, and its progress and
 * more-info callbacks are forwarded to the document's own callbacks. DocumentView gets the view
 * back from a document handle.
 */
#include "app/view_document.h"

#include <QString>

#include "app/main_form_desktop.h"
#include "viewer/qt/document_view.h"
#include "viewer/qt/tree_viewer.h"

namespace kv {

namespace {

// Turns each view error into a desktop message box titled Error, using micError and mbsOK.
class TDesktopErrorBox final : public TKErrorBox {
 public:
  explicit TDesktopErrorBox(TMainFormDesktop& desktop) : m_desktop(desktop) {}
  void Show(QWidget* parent, const std::string& message) override {
    m_desktop.MessageBox(parent, QStringLiteral("Error"), QString::fromStdString(message), micError, mbsOK);
  }

 private:
  TMainFormDesktop& m_desktop;
};

class TViewDocument final : public TMainFormDocument {
 public:
  TViewDocument(QWidget* parent, TMainFormDesktop& desktop) : View(parent) {
    View.SetErrorBox(std::make_shared<TDesktopErrorBox>(desktop));
    View.SetViewMode(kvmNameValue);
    // Each lambda checks the document's callback at call time, so the callback may be set or
    // changed after construction.
    View.OnLoadProgress = [this](int64_t size, int64_t read) {
      if (OnLoadProgress) OnLoadProgress(size, read);
    };
    View.OnMoreInfo = [this] {
      if (OnMoreInfo) OnMoreInfo();
    };
  }

  bool LoadFromFile(const std::string& fileName) override { return View.LoadFromFile(fileName); }
  void Close() override { View.Close(); }
  std::string FileName() const override {
    // The provider keeps the name of a closed document; only a loading or loaded one counts.
    const TKProvider* provider = View.Provider();
    if (provider == nullptr || (!provider->IsBusy() && !provider->Text())) return {};
    return provider->FileName();
  }
  void FocusFirstNode() override {
    TKViewer* viewer = View.Viewer();
    if (viewer == nullptr) return;
    viewer->setFocus();
    TVNode* root = viewer->RootNode();
    // An empty tree passes null to both calls below.
    TVNode* first = root->ChildCount > 0 ? root->Children : nullptr;
    viewer->SetFocusedNode(first);
    viewer->SetSelected(first, true);
  }
  void SetRowColors(TColor even, TColor odd) override {
    TKViewer* viewer = View.Viewer();
    if (viewer == nullptr) return;
    viewer->ContentEvenColor = even;
    viewer->ContentOddColor = odd;
    // Schedules a repaint so the new colors show at once.
    viewer->viewport()->update();
  }
  void StartMoreInfo() override {
    if (TKProvider* provider = View.Provider()) provider->StartMoreInfo();
  }

  // Public so that DocumentView can hand it out. It is owned by the document and dies with it.
  TKView View;
};

}  // namespace

std::unique_ptr<TMainFormDocument> CreateViewDocument(QWidget* parent, TMainFormDesktop& desktop) {
  return std::make_unique<TViewDocument>(parent, desktop);
}

TKView* DocumentView(TMainFormDocument* document) {
  // Gives null for any other document type, so the result must be checked.
  auto* view = dynamic_cast<TViewDocument*>(document);
  return view != nullptr ? &view->View : nullptr;
}

}  // namespace kv
