/*
 * Builds the find bar as one row of widgets and wires each toggle, the box, the arrows and the
 * result number box to handlers. Each handler runs inside Guarded, which swallows std::exception.
 * Every change of text or toggle ends in Find, which passes the box's text and the toggles'
 * options to the current view. The view reports back through ViewOnUpdateFind, which enables the
 * arrows and fills the result label. Clicking the label swaps it for the spin box to jump to a
 * result, and finishing the edit swaps them back. Keys reach the bar through an event filter on
 * the box and through window-wide F3 shortcuts.
 */
#include "app/find_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QToolButton>
#include <algorithm>
#include <exception>

#include "viewer/qt/document_view.h"

namespace kv {

namespace {

// Buttons take no focus, so pressing one leaves keyboard focus in the find box; each starts
// disabled until Find_miClick, SetTogglesEnabled or a view report enables it.
QToolButton* MakeButton(QWidget* parent, const char* name, const char* caption, const char* hint, int width,
                        bool checkable) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setText(QString::fromLatin1(caption));
  if (hint != nullptr) button->setToolTip(QString::fromLatin1(hint));
  button->setCheckable(checkable);
  button->setFixedSize(width, 25);
  button->setEnabled(false);
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}

// Runs a handler from a Qt signal: nothing may leave a slot.
template <typename F>
void Guarded(F&& handler) {
  try {
    handler();
  } catch (const std::exception&) {
    // The search or jump is dropped; the bar keeps its state.
  }
}

}  // namespace

TKFindBar::TKFindBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Find_pnl"));
  setFixedHeight(25);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);

  CaseSensitivity_tb = MakeButton(this, "CaseSensitivity_tb", "Aa", "Match Case (Alt+C)", 27, true);
  CaseSensitivity_tb_m = MakeButton(this, "CaseSensitivity_tb_m", "Aa", nullptr, 36, false);
  Regex_tb = MakeButton(this, "Regex_tb", ".*", "Use RegEx (Alt+R)", 27, true);
  Regex_tb_m = MakeButton(this, "Regex_tb_m", ".*", nullptr, 36, false);
  JSONPath_tb = MakeButton(this, "JSONPath_tb", "$", "Use JSONPath", 27, true);
  // The spare buttons stand in for the toggles on other themes; nothing here shows them.
  CaseSensitivity_tb_m->hide();
  Regex_tb_m->hide();
  // The JSONPath mode is complete but not offered.
  JSONPath_tb->hide();

  Find_edt = new QLineEdit(this);
  Find_edt->setObjectName(QStringLiteral("Find_edt"));
  Find_edt->setToolTip(QStringLiteral("Find"));
  Find_edt->setPlaceholderText(QStringLiteral("Find"));
  Find_edt->setMinimumWidth(200);
  Find_edt->setMaximumWidth(440);
  Find_edt->setFixedHeight(25);
  Find_edt->setEnabled(false);
  // The filter lets Alt+C, Alt+R, Enter and Shift+Enter be handled before the line edit sees them.
  Find_edt->installEventFilter(this);

  PrevFind_btn = MakeButton(this, "PrevFind_btn", "<", "Previous Match (Shift+F3)", 27, false);
  NextFind_btn = MakeButton(this, "NextFind_btn", ">", "Next Match (F3)", 27, false);

  FindResult_se = new QSpinBox(this);
  FindResult_se->setObjectName(QStringLiteral("FindResult_se"));
  FindResult_se->setToolTip(QStringLiteral("Go to result"));
  // 0 can be typed, so that "0 goes to the last result" is reachable.
  FindResult_se->setRange(0, FindResultMaximum);
  // At least 60 wide, and as wide as the style needs to show the maximum (999,999) whole.
  FindResult_se->setFixedSize(std::max(60, FindResult_se->sizeHint().width()), 23);
  FindResult_se->hide();

  FindResult_lbl = new QLabel(this);
  FindResult_lbl->setObjectName(QStringLiteral("FindResult_lbl"));
  FindResult_lbl->setCursor(Qt::PointingHandCursor);
  FindResult_lbl->hide();
  FindResult_lbl->installEventFilter(this);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 4, 0);
  layout->setSpacing(0);
  // The hidden spare buttons are added too; a hidden widget takes no space in the layout.
  for (QWidget* widget : std::initializer_list<QWidget*>{CaseSensitivity_tb, CaseSensitivity_tb_m, Regex_tb, Regex_tb_m,
                                                        JSONPath_tb})
    layout->addWidget(widget);
  layout->addWidget(Find_edt, 1);
  layout->addWidget(PrevFind_btn);
  layout->addWidget(NextFind_btn);
  layout->addStretch(1);
  layout->addWidget(FindResult_se);
  layout->addWidget(FindResult_lbl);

  // The case toggle searches directly; the other two toggles first settle their mutual exclusion.
  connect(CaseSensitivity_tb, &QToolButton::toggled, this, [this] { Guarded([this] { Find(); }); });
  connect(Regex_tb, &QToolButton::toggled, this, [this] { Guarded([this] { Regex_tbChange(); }); });
  connect(JSONPath_tb, &QToolButton::toggled, this, [this] { Guarded([this] { JSONPath_tbChange(); }); });
  connect(Find_edt, &QLineEdit::textChanged, this, [this] { Guarded([this] { Find_edtChange(); }); });
  connect(PrevFind_btn, &QToolButton::clicked, this, [this] { Guarded([this] { PrevFind_btnClick(); }); });
  connect(NextFind_btn, &QToolButton::clicked, this, [this] { Guarded([this] { NextFind_btnClick(); }); });
  // With the spin box's default keyboard tracking, valueChanged fires on each typed digit and
  // arrow step, and each one is a jump.
  connect(FindResult_se, &QSpinBox::valueChanged, this,
          [this](int value) { Guarded([this, value] { FindResult_seChange(value); }); });
  connect(FindResult_se, &QSpinBox::editingFinished, this, [this] { Guarded([this] { FindResult_seEditingDone(); }); });
}

void TKFindBar::InstallShortcuts(QWidget* window) {
  // Both combinations go to FormShortCut as F3, and the combination's modifiers choose the
  // direction; inFindBox is false, so Enter plays no part here.
  for (const QKeyCombination keys : {QKeyCombination(Qt::Key_F3), QKeyCombination(Qt::ShiftModifier, Qt::Key_F3)}) {
    auto* shortcut = new QShortcut(QKeySequence(keys), window);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this,
            [this, keys] { Guarded([this, keys] { FormShortCut(Qt::Key_F3, keys.keyboardModifiers(), false); }); });
  }
}

TKStringFinderOptions TKFindBar::Options() const {
  TKStringFinderOptions options = 0;
  if (CaseSensitivity_tb->isChecked()) options |= FinderOptionBit(ksfoCaseSensitive);
  if (Regex_tb->isChecked()) options |= FinderOptionBit(ksfoRegex);
  if (JSONPath_tb->isChecked()) options |= FinderOptionBit(ksfoPath);
  return options;
}

void TKFindBar::Find() {
  // Regular expression wins the placeholder, though the toggle handlers keep it and JSONPath from
  // both being on.
  if (Regex_tb->isChecked())
    Find_edt->setPlaceholderText(QStringLiteral("Find RegEx"));
  else if (JSONPath_tb->isChecked())
    Find_edt->setPlaceholderText(QStringLiteral("Find JSONPath"));
  else
    Find_edt->setPlaceholderText(QStringLiteral("Find"));
  // Without a view only the placeholder changes.
  if (m_view != nullptr) m_view->Find(Find_edt->text().toStdString(), Options());
}

void TKFindBar::Regex_tbChange() {
  if (Regex_tb->isChecked() && JSONPath_tb->isChecked()) {
    // Released quietly, so one press starts one search; the case toggle follows the release.
    const QSignalBlocker blocker(JSONPath_tb);
    JSONPath_tb->setChecked(false);
    // JSONPath mode keeps the case toggle disabled, so releasing JSONPath here enables it again.
    CaseSensitivity_tb->setEnabled(true);
  }
  Find();
}

void TKFindBar::JSONPath_tbChange() {
  if (JSONPath_tb->isChecked() && Regex_tb->isChecked()) {
    const QSignalBlocker blocker(Regex_tb);
    Regex_tb->setChecked(false);
  }
  // While JSONPath is on, the case toggle is disabled but its down state still goes into Options.
  CaseSensitivity_tb->setEnabled(!JSONPath_tb->isChecked());
  Find();
}

bool TKFindBar::Find_edtKeyDown(const QKeyEvent& event) {
  // Only Alt without Ctrl is taken; for example Ctrl+Alt+C goes on to the box.
  if (!event.modifiers().testFlag(Qt::AltModifier) || event.modifiers().testFlag(Qt::ControlModifier)) return false;
  QToolButton* toggle = event.key() == Qt::Key_C ? CaseSensitivity_tb : event.key() == Qt::Key_R ? Regex_tb : nullptr;
  if (toggle == nullptr) return false;
  toggle->setChecked(!toggle->isChecked());  // its change event searches again
  return true;
}

// The JSONPath toggle is not enabled here, and the arrows wait for the view to report more than
// one result.
void TKFindBar::Find_miClick() {
  show();
  Regex_tb->setEnabled(true);
  CaseSensitivity_tb->setEnabled(true);
  Find_edt->setEnabled(true);
  Find_edt->setFocus(Qt::ShortcutFocusReason);
  Find_edt->selectAll();
}

void TKFindBar::NextFind_btnClick() {
  if (m_view != nullptr) m_view->FindNext();
}

void TKFindBar::PrevFind_btnClick() {
  if (m_view != nullptr) m_view->FindPrevious();
}

// Example: Shift+Enter in the box goes back, and Enter outside the box returns false. F3 with Next
// disabled still returns true, so the key is swallowed.
bool TKFindBar::FormShortCut(int key, Qt::KeyboardModifiers modifiers, bool inFindBox) {
  const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
  if (key != Qt::Key_F3 && !(enter && inFindBox)) return false;
  if (modifiers.testFlag(Qt::ShiftModifier)) {
    // click() emits clicked, so the move runs through the button's guarded handler.
    if (PrevFind_btn->isEnabled()) PrevFind_btn->click();
  } else if (NextFind_btn->isEnabled()) {
    NextFind_btn->click();
  }
  return true;
}

void TKFindBar::ViewOnUpdateFind(TKView* sender, bool fake) {
  // A null sender means the report is read from the current view.
  const TKView* view = sender != nullptr ? sender : m_view;
  if (view == nullptr) return;
  const int64_t count = view->FindCount();
  const float progress = view->FindProgress();
  // Example: 5 results at progress 0.4 enable Next only; 1 result enables neither arrow.
  NextFind_btn->setEnabled(count > 1);
  // A progress that is not a number fails the comparison: unfinished.
  PrevFind_btn->setEnabled(count > 1 && progress >= 1.0f);
  // The index is shown one-based, so index 0 of 12 reads "1/12"; fake takes the total from
  // FindFakeCount instead.
  FindResult_lbl->setText(FormatGrouped(view->FindResultIndex() + 1) + QLatin1Char('/') +
                          FormatGrouped(fake ? view->FindFakeCount() : count));
  // The label and the number box take turns.
  FindResult_lbl->setVisible(!Find_edt->text().isEmpty() && FindResult_se->isHidden());
  SetInvalidLook(view->InvalidFind());
  if (m_statusBar) m_statusBar->ShowFindProgress(progress);
  // No event round here: the finder runs on its own thread and the reports arrive as queued
  // calls, so the bar repaints between them; processing events here would re-enter this
  // handler from the next report.
}

void TKFindBar::SetInvalidLook(bool invalid) {
  QPalette palette = Find_edt->palette();
  const QColor base = invalid ? ToQColor(InvalidFindColor) : QPalette().color(QPalette::Base);
  // An unchanged colour returns early, so repeated reports do not reset the palette.
  if (palette.color(QPalette::Base) == base) return;
  palette.setColor(QPalette::Base, base);
  Find_edt->setPalette(palette);
}

void TKFindBar::FindResult_lblClick() {
  // With no view or no results, a click on the label does nothing.
  if (m_view == nullptr || m_view->FindCount() == 0) return;
  FindResult_lbl->hide();
  {
    // Opening the box is no jump.
    const QSignalBlocker blocker(FindResult_se);
    // The index is clamped to the box's range; for example, index 1,200,000 shows 999,999.
    FindResult_se->setValue(int(std::min<int64_t>(m_view->FindResultIndex() + 1, FindResultMaximum)));
  }
  FindResult_se->show();
  FindResult_se->setFocus(Qt::MouseFocusReason);
  FindResult_se->selectAll();
}

// Example: with 12 results, typing 0 sets the box to 12 and typing 13 wraps to 1; the jump then
// goes to the box's value minus one.
void TKFindBar::FindResult_seChange(int value) {
  if (m_view == nullptr) return;
  const int64_t count = m_view->FindCount();
  {
    // The corrected value must not raise this handler again: one change, one jump.
    const QSignalBlocker blocker(FindResult_se);
    if (value < 1)
      FindResult_se->setValue(int(std::min<int64_t>(count, FindResultMaximum)));
    else if (value > count)
      FindResult_se->setValue(1);
  }
  m_view->GoToFindResult(FindResult_se->value() - 1);
}

void TKFindBar::FindResult_seEditingDone() {
  // editingFinished also fires when the box loses focus, including when this hide takes it; the
  // hidden check makes that second call do nothing.
  if (FindResult_se->isHidden()) return;
  FindResult_se->hide();
  FindResult_lbl->setVisible(!Find_edt->text().isEmpty());
}

void TKFindBar::ResetFindResult() {
  FindResult_lbl->clear();
  FindResult_lbl->hide();
  FindResult_se->hide();
  // Clearing a box that held text emits textChanged, which runs Find with empty text.
  Find_edt->clear();
}

void TKFindBar::SetTogglesEnabled(bool enabled) {
  Regex_tb->setEnabled(enabled);
  CaseSensitivity_tb->setEnabled(enabled);
}

bool TKFindBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Find_edt && event->type() == QEvent::KeyPress) {
    const auto& key = static_cast<const QKeyEvent&>(*event);
    bool handled = false;
    // A key press in the box is consumed only when one of the two handlers takes it.
    Guarded([&] { handled = Find_edtKeyDown(key) || FormShortCut(key.key(), key.modifiers(), true); });
    if (handled) return true;
  } else if (watched == FindResult_lbl && event->type() == QEvent::MouseButtonRelease) {
    Guarded([this] { FindResult_lblClick(); });
    // A release on the result label is always consumed, even when the click does nothing.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace kv
