#pragma once
// The main window's document view over TKView: the view's error box goes to the window's
// desktop, and the tree control's colors and first row are set through it.

#include <memory>

#include "app/main_form_document.h"

class QWidget;

namespace kv {

class TKView;

// Requires: the JSON provider, tree-view control and finder are registered.
std::unique_ptr<TMainFormDocument> CreateViewDocument(QWidget* parent, TMainFormDesktop& desktop);

// The TKView behind a document made by CreateViewDocument; null for any other document.
TKView* DocumentView(TMainFormDocument* document);

}  // namespace kv
