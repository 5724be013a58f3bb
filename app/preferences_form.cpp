/*
 * Shows and edits a settings object in a small fixed-layout dialog: the controls are built at
 * fixed positions, filled from the settings, and every pick by the user is written straight into
 * that object. The object is saved once per showing, through CloseOnce, whichever of done, an
 * accepted close or the destructor comes first. Each control's handler is connected through
 * Guarded, so a std::exception thrown by it ends in the slot. TColorButton draws the chosen colour
 * as a bordered swatch. The auto-refresh flags map to one combo index through GetAutoRefreshStyle
 * and SetAutoRefreshStyle.
 */
#include "app/preferences_form.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QColorDialog>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <algorithm>
#include <exception>
#include <utility>

#include "app/window_placement.h"

namespace kv {

namespace {

// A slot running one of the window's handlers: nothing may leave a slot. On a failure the
// window stays as it was; the main window reports its own (the account's sign-out among them).
template <class... TArgs>
auto Guarded(TSettingForm* form, void (TSettingForm::*handler)(TArgs...)) {
  // Takes the handler's own argument types, so one wrapper fits activated(int) as well as the
  // argument-free click and toggle handlers. Only std::exception and its subclasses are caught.
  return [form, handler](TArgs... args) {
    try {
      (form->*handler)(args...);
    } catch (const std::exception&) {
    }
  };
}

}  // namespace

// Priority decides: an inactive section gives 0 whatever Silent and Instant hold, and Silent
// outranks Instant. Example: Active true, Silent false, Instant true gives 2.
int GetAutoRefreshStyle(const TKestovaViewerAutoRefreshSettings& section) {
  if (!section.Active) return 0;
  if (section.Silent) return 1;
  if (section.Instant) return 2;
  return 3;
}

// The reverse for indexes 0 to 3. Case 0 and case 1 leave the flags they ignore as they were, yet
// GetAutoRefreshStyle still returns the same index. Any other index changes nothing.
void SetAutoRefreshStyle(TKestovaViewerAutoRefreshSettings& section, int index) {
  switch (index) {
    case 0:
      section.Active = false;
      break;
    case 1:
      section.Active = true;
      section.Silent = true;
      break;
    case 2:
      section.Active = true;
      section.Silent = false;
      section.Instant = true;
      break;
    case 3:
      section.Active = true;
      section.Silent = false;
      section.Instant = false;
      break;
    default:
      break;
  }
}

// ---- TColorButton ----

TColorButton::TColorButton(QWidget* parent) : QAbstractButton(parent) { setFocusPolicy(Qt::StrongFocus); }

void TColorButton::SetButtonColor(TColor color) {
  m_color = color;
  // Schedules a repaint so the new swatch shows.
  update();
}

QRect TColorButton::SwatchRect() const {
  QRect swatch(0, 0, ButtonColorSize, ButtonColorSize);
  swatch.moveCenter(rect().center());
  return swatch;
}

void TColorButton::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  option.initFrom(this);
  // Sunken while held down, raised otherwise.
  if (isDown()) option.state |= QStyle::State_Sunken;
  if (!isDown()) option.state |= QStyle::State_Raised;
  painter.drawControl(QStyle::CE_PushButtonBevel, option);

  const QRect swatch = SwatchRect();
  // The whole square is filled in the text colour and the colour is drawn inset by BorderWidth on
  // each side, so that colour shows as a frame BorderWidth thick. It follows the disabled palette
  // when the button is disabled.
  painter.fillRect(swatch, palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  painter.fillRect(swatch.adjusted(BorderWidth, BorderWidth, -BorderWidth, -BorderWidth), ToQColor(m_color));
  if (hasFocus()) {
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    // The focus frame comes from the same option as the bevel, so it sits where the style puts a
    // push button's focus frame.
    focus.rect = style()->subElementRect(QStyle::SE_PushButtonFocusRect, &option, this);
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
  }
}

// ---- TSettingForm ----

TSettingForm::TSettingForm(TKestovaViewerSettings& settings, TSettingFormAccount account, QWidget* parent)
    : QDialog(parent), m_settings(settings), m_account(std::move(account)), m_processWide(&settings == Settings) {
  setObjectName(QStringLiteral("SettingForm"));
  setWindowTitle(QStringLiteral("Kestova Preferences"));
  // A single fixed border with the close button alone.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  // The size fits the fixed control positions set in CreateControls.
  setFixedSize(259, 277);
  KeepFrameOnScreen(*this);
  // A cancelled QColorDialog returns an invalid colour, which becomes nullopt. PickColor does
  // nothing while ChooseColor is empty.
  ChooseColor = [](QWidget* owner, QColor initial) -> std::optional<QColor> {
    const QColor color = QColorDialog::getColor(initial, owner);
    if (!color.isValid()) return std::nullopt;
    return color;
  };
  // The controls must exist before FormCreate fills them.
  CreateControls();
  FormCreate();
}

TSettingForm::~TSettingForm() {
  // Freed while open (its parent going first): the settings still get their file, unless they
  // were the process-wide ones and their owner has already saved and freed them.
  if (!m_shown || m_saved) return;
  if (m_processWide && Settings != &m_settings) return;
  try {
    CloseOnce();
  } catch (const std::exception&) {
    // Nothing to report it to any more; a later save writes the same text.
  }
}

QLabel* TSettingForm::MakeLabel(const char* name, const char* text, int left, int top) {
  // Plain text, so the label's text is never read as markup. adjustSize sizes the label to its
  // text, since only a position is given.
  auto* label = new QLabel(QString::fromUtf8(text), this);
  label->setObjectName(QLatin1String(name));
  label->setTextFormat(Qt::PlainText);
  label->move(left, top);
  label->adjustSize();
  return label;
}

void TSettingForm::CreateControls() {
  AutoRefresh_lbl = MakeLabel("AutoRefresh_lbl", "Auto Refresh", 56, 34);
  AutoRefresh_cb = new QComboBox(this);
  AutoRefresh_cb->setObjectName(QStringLiteral("AutoRefresh_cb"));
  AutoRefresh_cb->setEditable(false);
  // The list order must match indexes 0 to 3 of GetAutoRefreshStyle and SetAutoRefreshStyle.
  for (const char* item : AutoRefreshItems) AutoRefresh_cb->addItem(QString::fromUtf8(item));
  // 75 wide, unless its longest choice needs more: the closed list shows the chosen one whole.
  AutoRefresh_cb->setGeometry(144, 32, std::max(AutoRefreshListWidth, AutoRefresh_cb->sizeHint().width()), 23);
  // Only a pick by the user stores, not the index the window sets from the section.
  connect(AutoRefresh_cb, &QComboBox::activated, this, Guarded(this, &TSettingForm::AutoRefresh_cbSelect));

  evenColor_lbl = MakeLabel("evenColor_lbl", "Even Color", 56, 68);
  EvenColor_cb = new TColorButton(this);
  EvenColor_cb->setObjectName(QStringLiteral("EvenColor_cb"));
  EvenColor_cb->setGeometry(144, 64, 75, 25);
  connect(EvenColor_cb, &QAbstractButton::clicked, this, Guarded(this, &TSettingForm::EvenColor_cbClick));

  OddColor_lbl = MakeLabel("OddColor_lbl", "Odd Color", 56, 104);
  OddColor_cb = new TColorButton(this);
  OddColor_cb->setObjectName(QStringLiteral("OddColor_cb"));
  OddColor_cb->setGeometry(144, 100, 75, 25);
  connect(OddColor_cb, &QAbstractButton::clicked, this, Guarded(this, &TSettingForm::OddColor_cbClick));

  const auto checkBox = [this](const char* name, const char* text, int left, int top) {
    auto* box = new QCheckBox(QString::fromUtf8(text), this);
    box->setObjectName(QLatin1String(name));
    box->move(left, top);
    box->adjustSize();
    return box;
  };
  ViewStatusBar_chb = checkBox("ViewStatusBar_chb", "View status bar ", 40, 136);
  // toggled also fires when FormCreate checks the box, which only writes back the value just read.
  connect(ViewStatusBar_chb, &QCheckBox::toggled, this, Guarded(this, &TSettingForm::ViewStatusBar_chbChange));
  ViewNodePath_chb = checkBox("ViewNodePath_chb", "View node path", 40, 168);
  connect(ViewNodePath_chb, &QCheckBox::toggled, this, Guarded(this, &TSettingForm::ViewNodePath_chbChange));

  SignOutAccount_btn = new QPushButton(QStringLiteral("Sign Out Account"), this);
  SignOutAccount_btn->setObjectName(QStringLiteral("SignOutAccount_btn"));
  SignOutAccount_btn->setGeometry(56, 224, 144, 24);
  // Return in the window must not sign out.
  SignOutAccount_btn->setAutoDefault(false);
  SignOutAccount_btn->setDefault(false);
  connect(SignOutAccount_btn, &QPushButton::clicked, this, Guarded(this, &TSettingForm::SignOutAccount_btnClick));
}

void TSettingForm::FormCreate() {
  // Disabled when no IsStorageValid callback is given or it returns false. It is checked once, at
  // creation.
  SignOutAccount_btn->setEnabled(m_account.IsStorageValid && m_account.IsStorageValid());
  EvenColor_cb->SetButtonColor(m_settings.Style.ContentEven);
  OddColor_cb->SetButtonColor(m_settings.Style.ContentOdd);
  // Setting the index emits no activated, so the section is not written back.
  AutoRefresh_cb->setCurrentIndex(GetAutoRefreshStyle(m_settings.AutoRefresh));
  ViewStatusBar_chb->setChecked(m_settings.View.StatusBar);
  ViewNodePath_chb->setChecked(m_settings.View.NodePathStatusBar);
}

void TSettingForm::AutoRefresh_cbSelect(int index) { SetAutoRefreshStyle(m_settings.AutoRefresh, index); }

void TSettingForm::PickColor(TColorButton* button, int32_t& field) {
  // The button and the field change together, both from the same converted colour. A cancel or an
  // invalid colour leaves both as they were.
  if (!ChooseColor) return;
  const std::optional<QColor> chosen = ChooseColor(this, ToQColor(button->ButtonColor()));
  if (!chosen || !chosen->isValid()) return;
  const TColor color = ToTColor(*chosen);
  button->SetButtonColor(color);
  // field refers into m_settings, so the pick is kept in memory and goes to the file only at
  // close.
  field = color;
}

void TSettingForm::EvenColor_cbClick() { PickColor(EvenColor_cb, m_settings.Style.ContentEven); }

void TSettingForm::OddColor_cbClick() { PickColor(OddColor_cb, m_settings.Style.ContentOdd); }

void TSettingForm::ViewStatusBar_chbChange() { m_settings.View.StatusBar = ViewStatusBar_chb->isChecked(); }

void TSettingForm::ViewNodePath_chbChange() { m_settings.View.NodePathStatusBar = ViewNodePath_chb->isChecked(); }

void TSettingForm::SignOutAccount_btnClick() {
  if (m_account.Logout) m_account.Logout();
}

bool TSettingForm::FormShortCut(const QKeyEvent& event) {
  // Only Escape is taken. It goes through close(), so closeEvent decides about saving.
  if (event.key() != Qt::Key_Escape) return false;
  close();
  return true;
}

// The only place the form saves.
void TSettingForm::FormClose() { m_settings.Save(); }

void TSettingForm::CloseOnce() {
  // done and an accepted close can both run for one closing; m_saved lets only the first one save.
  if (m_saved) return;
  m_saved = true;
  FormClose();
}

void TSettingForm::done(int result) {
  // The save comes before QDialog::done hides the window.
  CloseOnce();
  QDialog::done(result);
}

void TSettingForm::showEvent(QShowEvent* event) {
  // A spontaneous show comes from the window system, not from a call to show. Only the latter
  // starts a new showing and clears m_saved, so the next close saves again.
  if (!event->spontaneous()) {
    m_shown = true;
    m_saved = false;
    // Centred on the screen the window opens on.
    const QScreen* screen = parentWidget() != nullptr ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    if (screen != nullptr) {
      QRect frame = frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      move(frame.topLeft());
    }
  }
  QDialog::showEvent(event);
}

void TSettingForm::closeEvent(QCloseEvent* event) {
  QDialog::closeEvent(event);
  // A close that was ignored does not save, so the settings are saved when the window really
  // closes.
  if (event->isAccepted()) CloseOnce();
}

void TSettingForm::keyPressEvent(QKeyEvent* event) {
  if (FormShortCut(*event)) {
    // The accepted Escape is not passed on to QDialog's own key handling.
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace kv
