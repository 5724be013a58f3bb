#pragma once
// The preferences window behind Edit > "Preferences": automatic reloading, the two row colors,
// the two status bars and signing out of the account. Every change goes straight into the
// settings object it is given; the file is written once each time the window closes, however
// it is closed. Made, shown modally and freed by the main window; the settings must outlive the
// window (or be the process-wide ones, which their owner saves and frees). Main thread only.

#include <QAbstractButton>
#include <QColor>
#include <QDialog>

#include <functional>
#include <optional>

#include "app/settings.h"
#include "platform/qt/qt_color.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace kv {

// The list's items, by index.
inline constexpr const char* AutoRefreshItems[] = {"None", "Silently", "Instantly ", "Confirm first"};
// The reload list's width at the least; wider where its longest choice needs it.
inline constexpr int AutoRefreshListWidth = 75;

// The list index the section shows: "None" while not active, then "Silently", "Instantly ",
// "Confirm first" (Silent wins over Instant).
[[nodiscard]] int GetAutoRefreshStyle(const TKestovaViewerAutoRefreshSettings& section);
// Stores the choice of item index so that the list shows that item again: "Instantly " and
// "Confirm first" set all three fields; "None" clears Active alone and "Silently" leaves
// Instant as it was, so "None" and back to "Silently" reloads as before. An index outside the
// list changes nothing.
void SetAutoRefreshStyle(TKestovaViewerAutoRefreshSettings& section, int index);

// A push button showing a square swatch of its color, framed, in the middle.
class TColorButton final : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr int BorderWidth = 2;
  static constexpr int ButtonColorSize = 16;  // the swatch's side, frame included

  explicit TColorButton(QWidget* parent = nullptr);

  TColor ButtonColor() const { return m_color; }
  void SetButtonColor(TColor color);
  // The swatch's place in the button.
  QRect SwatchRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TColor m_color = 0;
};

// What the window needs of the account, handed in by the main window.
struct TSettingFormAccount {
  std::function<bool()> IsStorageValid;  // whether a valid account file exists
  std::function<void()> Logout;          // the main window's Logout (asks first)
};

class TSettingForm final : public QDialog {
  Q_OBJECT

 public:
  // The system color dialog: the chosen color, or none (or an invalid one) when cancelled.
  using TChooseColor = std::function<std::optional<QColor>(QWidget* parent, QColor initial)>;

  TSettingForm(TKestovaViewerSettings& settings, TSettingFormAccount account, QWidget* parent = nullptr);
  ~TSettingForm() override;

  // Handlers.
  void FormCreate();
  void AutoRefresh_cbSelect(int index);
  void EvenColor_cbClick();
  void OddColor_cbClick();
  void ViewStatusBar_chbChange();
  void ViewNodePath_chbChange();
  void SignOutAccount_btnClick();
  // Escape (with any modifier) closes the window and counts as handled; other keys are left
  // alone.
  bool FormShortCut(const QKeyEvent& event);
  // Writes the settings file (only when its text changed).
  void FormClose();

  // Where a color button's click asks for a color; replaceable for tests.
  TChooseColor ChooseColor;

  QLabel* AutoRefresh_lbl;
  QComboBox* AutoRefresh_cb;
  QLabel* evenColor_lbl;
  TColorButton* EvenColor_cb;
  QLabel* OddColor_lbl;
  TColorButton* OddColor_cb;
  QCheckBox* ViewStatusBar_chb;
  QCheckBox* ViewNodePath_chb;
  QPushButton* SignOutAccount_btn;

 public slots:
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void CreateControls();
  QLabel* MakeLabel(const char* name, const char* text, int left, int top);
  // Asks for a color starting at the button's; an accepted one goes to the button and field.
  void PickColor(TColorButton* button, int32_t& field);
  // FormClose once per showing, whichever way the window goes.
  void CloseOnce();

  TKestovaViewerSettings& m_settings;
  TSettingFormAccount m_account;
  // The settings were the process-wide ones when the window was made: once their owner has let
  // them go (and saved them), the window must not touch them.
  bool m_processWide = false;
  bool m_shown = false;  // since it was made
  bool m_saved = false;  // since it was last shown
};

}  // namespace kv
