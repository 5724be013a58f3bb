#pragma once
// The find bar (Find_pnl): the search box, the case, regular-expression and hidden JSONPath
// toggles, previous and next, and the result label that turns into a result number box. It
// turns every change into a search of the document view and shows the view's search state.
// Owned by its Qt parent; the view and the status bar are not owned. Main thread only.

#include <QPointer>
#include <QString>
#include <QWidget>

#include "app/status_bars.h"
#include "platform/qt/qt_color.h"
#include "viewer/engine_types.h"

class QKeyEvent;
class QLabel;
class QLineEdit;
class QShortcut;
class QSpinBox;
class QToolButton;

namespace kv {

class TKView;

// The find box's background while the view cannot use the expression: a light red.
inline constexpr TColor InvalidFindColor = 0xE1E1FF;
inline constexpr int FindResultMaximum = 999999;

class TKFindBar final : public QWidget {
  Q_OBJECT

 public:
  explicit TKFindBar(QWidget* parent = nullptr);

  // The view searched; null while there is none.
  void SetView(TKView* view) { m_view = view; }
  TKView* View() const { return m_view; }
  // Panel 3 of this bar shows the find progress; null: none.
  void SetStatusBar(TKMainStatusBar* statusBar) { m_statusBar = statusBar; }
  // F3 and Shift+F3 anywhere in window.
  void InstallShortcuts(QWidget* window);

  // The option set of the toggles' down states, enabled or not.
  TKStringFinderOptions Options() const;

  // Handlers.
  void Find();
  void Find_edtChange() { Find(); }
  void Regex_tbChange();
  void JSONPath_tbChange();
  // Alt+C and Alt+R in the box flip the case and regular-expression toggles; true: handled.
  bool Find_edtKeyDown(const QKeyEvent& event);
  // Edit > Find: shows and enables the bar and selects the box's text.
  void Find_miClick();
  void NextFind_btnClick();
  void PrevFind_btnClick();
  // F3 anywhere, Enter in the find box: Shift moves back, else forward, when the button is
  // enabled. True when the key is one of these (handled even with the button disabled).
  bool FormShortCut(int key, Qt::KeyboardModifiers modifiers, bool inFindBox);
  void ViewOnUpdateFind(TKView* sender, bool fake);
  void FindResult_lblClick();
  void FindResult_seChange(int value);
  void FindResult_seEditingDone();
  // Hides and empties the result label and empties the box.
  void ResetFindResult();
  // The case and regular-expression toggles, as opening and closing documents set them.
  void SetTogglesEnabled(bool enabled);

  QToolButton* CaseSensitivity_tb;
  QToolButton* CaseSensitivity_tb_m;
  QToolButton* Regex_tb;
  QToolButton* Regex_tb_m;
  QToolButton* JSONPath_tb;
  QLineEdit* Find_edt;
  QToolButton* PrevFind_btn;
  QToolButton* NextFind_btn;
  QSpinBox* FindResult_se;
  QLabel* FindResult_lbl;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void SetInvalidLook(bool invalid);

  TKView* m_view = nullptr;
  QPointer<TKMainStatusBar> m_statusBar;
};

}  // namespace kv
