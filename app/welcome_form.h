#pragma once
// The welcome window: the sign-in page a user without an account signs in from (logo, title,
// description, the sign-in picture and an error line the sign-in chain writes into), and two
// introductory slides nothing leads to. Made, shown modally and freed by its creator, which
// also hands in what a click on the sign-in picture calls. Requires: the theme has started.
// Main thread only.

#include <QAbstractButton>
#include <QDialog>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QStackedWidget;
class QTimer;

namespace kv {

class TVLLabel;

// A picture drawn stretched into the control with its proportions kept, centered and
// smoothed. Reports clicks.
class TVLImage final : public QWidget {
  Q_OBJECT

 public:
  explicit TVLImage(QWidget* parent = nullptr) : QWidget(parent) {}

  void SetPicture(const QImage& picture, const QString& name = QString());
  const QImage& Picture() const { return m_picture; }
  // The resource the picture came from; empty for none.
  const QString& PictureName() const { return m_pictureName; }

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QImage m_picture;
  QString m_pictureName;
};

// A flat button of one solid color in every state, its caption in white bold on one line.
class TVLButton final : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr QRgb Background = 0xFFB74AC9;

  TVLButton(const QString& caption, QWidget* parent);

  void SetCaptionHeight(int pixels);
  int CaptionHeight() const { return font().pixelSize(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class TWelcomeForm final : public QDialog {
  Q_OBJECT

 public:
  using TPrepare = std::function<void()>;

  // prepare: what a click on the sign-in picture calls (the sharing manager's Prepare).
  explicit TWelcomeForm(TPrepare prepare, QWidget* parent = nullptr);
  ~TWelcomeForm() override;

  // Sets the page control's page; the changing and change handlers run also for the same page.
  void SetPageIndex(int index);
  int PageIndex() const;
  // The page panel moved onto the window, or null.
  QWidget* CurrentPanel() const { return m_currentPanel; }
  TVLLabel* TitleLabel() const { return m_titleLabel; }
  TVLLabel* DescriptionLabel() const { return m_descriptionLabel; }

  // Handlers.
  void FormCreate();
  void PageControlChanging();
  void PageControlChange();
  void Go1_btnClick() { SetPageIndex(1); }
  void Go2_btnClick() { SetPageIndex(2); }
  void SignInButtonClick();
  // Takes the window off the top of all windows.
  void IdleTimerTimer();

  void MakeLabels();
  void UpdateLogoFiles();
  // name + "WIN", and "2X" on a high-density screen.
  QString GetProperResourceName(const QString& name) const;
  // The buttons' captions at the theme's Button2 height.
  void UpdateButtonsStyle();
  // The named picture with a 1-pixel (scaled) #DAE0E0 frame, painted onto image.
  void AddStrokeToScreenShot(TVLImage* image, const QString& resourceName);

  QStackedWidget* PageControl;
  QWidget* Slide1_ts;
  QWidget* Slide1_pnl;
  TVLButton* Go1_btn;
  QWidget* SlideShow11_pnl;
  QWidget* SlideShow12_pnl;
  QWidget* SlideShow13_pnl;
  TVLImage* LogoVL_img;
  QWidget* Slide2_ts;
  QWidget* Slide2_pnl;
  QWidget* SlideShow21_pnl;
  QWidget* SlideShow22_pnl;
  QWidget* SlideShow23_pnl;
  TVLImage* ss2_img;
  TVLButton* Go2_btn;
  QWidget* SignIn_ts;
  QWidget* Welcome_pnl;
  TVLImage* SignInButton;
  TVLImage* Logo_img;
  QWidget* SlideShow31_pnl;
  QWidget* SlideShow32_pnl;
  QWidget* SlideShow33_pnl;
  // Declared for an idle timer the window never makes.
  QTimer* IdleTimer = nullptr;

 protected:
  // Every key passes on: Escape does not close the window, as it would a dialog.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void CreateControls();
  // Loads the picture named name, or name + "_2X" on a high-density screen, into image at
  // the given size.
  void LoadResourceImage(TVLImage* image, int width, int height, const QString& name, bool useProperName);
  bool IsHighDensity() const;

  TPrepare m_prepare;
  QPointer<QWidget> m_currentPanel;
  TVLLabel* m_titleLabel = nullptr;
  TVLLabel* m_descriptionLabel = nullptr;
};

// The window while it exists; set and cleared by whoever makes it.
extern QPointer<TWelcomeForm> WelcomeForm;
// The window's error line while it exists, else null.
extern QPointer<TVLLabel> WelcomeErrorLabel;

// Where the window's pictures are.
inline constexpr char WelcomePictureFolder[] = ":/pictures";

}  // namespace kv
