/*
 * Builds the welcome window and its own picture and button controls. The constructor lays out
 * three pages in a stacked widget. FormCreate then hides the stack and shows the sign-in page by
 * moving that page's panel onto the dialog itself. Each page switch moves the old panel back to
 * its page and carries the logo onto the new one. Pictures are read from the picture folder, in a
 * 2X form on high-density screens, and a missing one throws TKException. A click on the sign-in
 * picture runs the prepare callback given to the constructor.
 */
#include "app/welcome_form.h"

#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStackedWidget>

#include <algorithm>
#include <exception>
#include <utility>

#include "app/theme.h"
#include "app/window_placement.h"
#include "viewer/engine_types.h"

namespace kv {

// Both pointers clear themselves when their widget is destroyed, so after the window is freed they
// read as null rather than dangling.
QPointer<TWelcomeForm> WelcomeForm;
QPointer<TVLLabel> WelcomeErrorLabel;

namespace {

// Colors of a filled and an empty slide mark. Fill reads them with fromRgba, so the top byte is
// alpha and must be FF for an opaque mark.
constexpr QRgb MarkOn = 0xFF646B6B;
constexpr QRgb MarkOff = 0xFFDAE0E0;
constexpr char ErrorText[] = "Sorry, we couldn't log you in. (e%d)";

// Without autoFillBackground the palette's Window color would not be painted behind the widget.
void Fill(QWidget* widget, QRgb color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, QColor::fromRgba(color));
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

QWidget* MakePanel(QWidget* page, const char* name) {
  auto* panel = new QWidget(page);
  panel->setObjectName(QLatin1String(name));
  Fill(panel, 0xFFFFFFFF);
  QFont font = panel->font();
  font.setStyleStrategy(QFont::PreferAntialias);
  panel->setFont(font);
  return panel;
}

// A progress mark of the slides: 24 by 3 in one color.
QWidget* MakeMark(QWidget* parent, const char* name, int left, int top, QRgb color, bool visible = true) {
  auto* mark = new QWidget(parent);
  mark->setObjectName(QLatin1String(name));
  mark->setGeometry(left, top, 24, 3);
  Fill(mark, color);
  mark->setVisible(visible);
  return mark;
}

TVLImage* MakeImage(QWidget* parent, const char* name, int left, int top, int width, int height) {
  auto* image = new TVLImage(parent);
  image->setObjectName(QLatin1String(name));
  image->setGeometry(left, top, width, height);
  return image;
}

// Every button gets the same place and size, since each one is alone on its slide.
TVLButton* MakeButton(QWidget* parent, const char* name, const char* caption) {
  auto* button = new TVLButton(QString::fromUtf8(caption), parent);
  button->setObjectName(QLatin1String(name));
  button->setGeometry(488, 396, 184, 40);
  return button;
}

// A file that is missing or does not decode throws TKException naming it. Because the constructor
// loads pictures, that exception leaves it.
QImage LoadPicture(const QString& name) {
  QFile file(QLatin1String(WelcomePictureFolder) + QLatin1Char('/') + name);
  QImage picture;
  if (!file.open(QIODevice::ReadOnly) || !picture.loadFromData(file.readAll())) {
    throw TKException("Resource not found: " + name.toStdString());
  }
  return picture;
}

// Makes a label on parent; only the font height follows the screen.
void MakeLabel(TVLLabel*& label, QWidget* parent, TVLTextStyleKind style, QRgb color, int left, int top, int width,
               int lineSize, const QString& text) {
  label = new TVLLabel(parent);
  label->setText(text);
  // The height is the line size plus a fifth, rounded half to even: 30 gives 36, 64 gives 76.8 so
  // 77, and 16 gives 19.2 so 19.
  label->setGeometry(left, top, width, RoundHalfEven(lineSize * 1.2));
  label->SetTextStyle(style);
  QPalette palette = label->palette();
  // fromRgb ignores the alpha byte, so the label colors are given as plain 0xRRGGBB.
  palette.setColor(QPalette::WindowText, QColor::fromRgb(color));
  label->setPalette(palette);
  label->setWordWrap(true);
}

}  // namespace

void TVLImage::SetPicture(const QImage& picture, const QString& name) {
  m_picture = picture;
  m_pictureName = name;
  update();
}

void TVLImage::paintEvent(QPaintEvent*) {
  if (m_picture.isNull()) return;
  QSize size = m_picture.size();
  // For example, a 200 by 100 picture in a 280 by 40 control scales to 80 by 40 and is drawn at x
  // 100, y 0.
  size.scale(this->size(), Qt::KeepAspectRatio);
  const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.drawImage(target, m_picture);
}

void TVLImage::mouseReleaseEvent(QMouseEvent* event) {
  QWidget::mouseReleaseEvent(event);
  // The click fires only when the left button is released over the control, so dragging off before
  // release cancels it.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
}

TVLButton::TVLButton(const QString& caption, QWidget* parent) : QAbstractButton(parent) {
  setText(caption);
  // The caption starts at 14 pixels. SetCaptionHeight later replaces only that pixel size.
  QFont font(QStringLiteral("nexa bold"));
  font.setBold(true);
  font.setPixelSize(14);
  font.setStyleStrategy(QFont::PreferAntialias);
  setFont(font);
}

void TVLButton::SetCaptionHeight(int pixels) {
  QFont font = this->font();
  font.setPixelSize(pixels);
  setFont(font);
}

void TVLButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // One fill and white centered text, whatever the pressed, hover or focus state.
  painter.fillRect(rect(), QColor::fromRgba(Background));
  painter.setPen(Qt::white);
  painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

TWelcomeForm::TWelcomeForm(TPrepare prepare, QWidget* parent)
    : QDialog(parent), m_prepare(std::move(prepare)) {
  setObjectName(QStringLiteral("WelcomeForm"));
  setWindowTitle(QStringLiteral("Kestova viewer"));
  setFixedSize(736, 484);
  // Installs a keeper that refits the frame to a screen at the first exposure after each show.
  KeepFrameOnScreen(*this);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    // Centers the window on the primary screen's available area. With no primary screen, the
    // window keeps its default place.
    move(screen->availableGeometry().center() - rect().center());
  }
  CreateControls();
  FormCreate();
}

TWelcomeForm::~TWelcomeForm() = default;

void TWelcomeForm::CreateControls() {
  PageControl = new QStackedWidget(this);
  PageControl->setObjectName(QStringLiteral("PageControl"));
  PageControl->setGeometry(rect());
  // Pages are appended in order, so index 0 is the first slide, 1 the second and 2 sign-in.
  const auto page = [this](const char* name) {
    auto* tab = new QWidget(PageControl);
    tab->setObjectName(QLatin1String(name));
    PageControl->addWidget(tab);
    return tab;
  };

  Slide1_ts = page("Slide1_ts");
  Slide1_pnl = MakePanel(Slide1_ts, "Slide1_pnl");
  Go1_btn = MakeButton(Slide1_pnl, "Go1_btn", "CONTINUE");
  connect(Go1_btn, &TVLButton::clicked, this, [this] { Go1_btnClick(); });
  // The marks sit 28 pixels apart, and the number filled shows the slide: one on the first, two on
  // the second.
  SlideShow11_pnl = MakeMark(Slide1_pnl, "SlideShow11_pnl", 64, 414, MarkOn);
  SlideShow12_pnl = MakeMark(Slide1_pnl, "SlideShow12_pnl", 92, 414, MarkOff);
  SlideShow13_pnl = MakeMark(Slide1_pnl, "SlideShow13_pnl", 120, 414, MarkOff, false);
  LogoVL_img = MakeImage(Slide1_pnl, "LogoVL_img", 153, 250, 104, 20);
  // This picture is loaded even though the logo is then hidden, so a missing LOGO_VL still throws.
  LogoVL_img->SetPicture(LoadPicture(QStringLiteral("LOGO_VL")), QStringLiteral("LOGO_VL"));
  LogoVL_img->hide();

  Slide2_ts = page("Slide2_ts");
  Slide2_pnl = MakePanel(Slide2_ts, "Slide2_pnl");
  SlideShow21_pnl = MakeMark(Slide2_pnl, "SlideShow21_pnl", 64, 414, MarkOn);
  SlideShow22_pnl = MakeMark(Slide2_pnl, "SlideShow22_pnl", 92, 414, MarkOn);
  SlideShow23_pnl = MakeMark(Slide2_pnl, "SlideShow23_pnl", 120, 414, MarkOff);
  ss2_img = MakeImage(Slide2_pnl, "ss2_img", 64, 112, 448, 168);
  Go2_btn = MakeButton(Slide2_pnl, "Go2_btn", "GOT IT");
  connect(Go2_btn, &TVLButton::clicked, this, [this] { Go2_btnClick(); });

  SignIn_ts = page("SignIn_ts");
  Welcome_pnl = MakePanel(SignIn_ts, "Welcome_pnl");
  SignInButton = MakeImage(Welcome_pnl, "SignInButton", 392, 396, 280, 40);
  SignInButton->setCursor(Qt::PointingHandCursor);
  connect(SignInButton, &TVLImage::clicked, this, [this] { SignInButtonClick(); });
  Logo_img = MakeImage(Welcome_pnl, "Logo_img", 64, 48, 197, 29);
  SlideShow31_pnl = MakeMark(Welcome_pnl, "SlideShow31_pnl", 64, 416, MarkOn, false);
  SlideShow32_pnl = MakeMark(Welcome_pnl, "SlideShow32_pnl", 92, 414, MarkOn, false);
  SlideShow33_pnl = MakeMark(Welcome_pnl, "SlideShow33_pnl", 120, 414, MarkOn, false);

  // Each page's one direct child is its panel. Sizing it to the whole dialog now means it already
  // fits when PageControlChange moves it onto the window.
  for (QWidget* tab : {Slide1_ts, Slide2_ts, SignIn_ts}) tab->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly)->setGeometry(rect());
}

void TWelcomeForm::FormCreate() {
  // A window of its own, never a transient of its creator, so it has a task bar entry; a fixed
  // border with only the system menu.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  // Going through page 0 first runs both handlers. Page 0 puts Slide1_pnl on the window, then page
  // 2 returns it to its page and moves Welcome_pnl and the logo onto the window.
  SetPageIndex(0);
  SetPageIndex(2);
  // The current panel lives on the dialog itself, so the stack holds only the other pages' panels
  // and stays hidden.
  PageControl->hide();
  MakeLabels();
  UpdateLogoFiles();
}

void TWelcomeForm::SetPageIndex(int index) {
  // The order matters. Changing must see the page being left as the current widget so it can put
  // that page's panel back, and Change must see the new page.
  PageControlChanging();
  PageControl->setCurrentIndex(index);
  PageControlChange();
}

int TWelcomeForm::PageIndex() const { return PageControl->currentIndex(); }

void TWelcomeForm::PageControlChanging() {
  // Null before the first change, and also once the panel has been destroyed, since this is a
  // QPointer.
  if (m_currentPanel == nullptr) return;
  QWidget* page = PageControl->currentWidget();
  m_currentPanel->setParent(page);
  m_currentPanel->setGeometry(page->rect());
  m_currentPanel->show();
  m_currentPanel = nullptr;
}

void TWelcomeForm::PageControlChange() {
  QWidget* page = PageControl->currentWidget();
  if (page == nullptr) return;
  // Finds the panel as the page's only direct child. A page whose panel is already on the window
  // has none, and nothing moves.
  m_currentPanel = page->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  if (m_currentPanel == nullptr) return;
  m_currentPanel->setParent(this);
  m_currentPanel->setGeometry(rect());
  m_currentPanel->show();
  // Both panels cover the dialog from its corner, so the logo's position on the old panel is the
  // same spot on the new one.
  const QPoint logo = Logo_img->pos();
  Logo_img->setParent(m_currentPanel);
  Logo_img->move(logo);
  Logo_img->show();
}

void TWelcomeForm::keyPressEvent(QKeyEvent* event) {
  // Past QDialog, which would reject the window on Escape.
  QWidget::keyPressEvent(event);
}

void TWelcomeForm::SignInButtonClick() {
  try {
    // An empty prepare makes the click do nothing.
    if (m_prepare) m_prepare();
  } catch (const std::exception&) {
    // A failed preparation leaves the window as it is; the sign-in chain reports its errors.
  }
}

void TWelcomeForm::IdleTimerTimer() {
  const bool visible = isVisible();
  // Changing a window flag hides a shown window, so the window is shown again only if it was
  // visible before.
  setWindowFlag(Qt::WindowStaysOnTopHint, false);
  if (visible) show();
}

void TWelcomeForm::MakeLabels() {
  MakeLabel(m_titleLabel, Welcome_pnl, H5, 0x2A3030, 64, 155, 448, 30, QString::fromUtf8(welcometitlestr));
  QFont font = m_titleLabel->font();
  font.setBold(true);
  m_titleLabel->setFont(font);
  MakeLabel(m_descriptionLabel, Welcome_pnl, BodyClient1, 0x646B6B, 64, 192, 446, 64, QString::fromUtf8(welcomedescstr));
  // The error line stays hidden until the sign-in chain shows it through WelcomeErrorLabel. Word
  // wrap is turned back off so the text stays on one right-aligned line.
  TVLLabel* error = nullptr;
  MakeLabel(error, Welcome_pnl, BodyClient1, Theme->GetColor(Err), 440, 365, 232, 16, QString::fromUtf8(ErrorText));
  error->hide();
  error->setWordWrap(false);
  error->setAlignment(Qt::AlignRight | Qt::AlignTop);
  WelcomeErrorLabel = error;
}

bool TWelcomeForm::IsHighDensity() const {
  // A device pixel ratio of 1 with a theme PPI other than the base still counts as high density.
  return devicePixelRatioF() > 1 || Theme->ScreenPixelsPerInch() != Theme->BasePixelsPerInch;
}

void TWelcomeForm::UpdateLogoFiles() {
  LoadResourceImage(Logo_img, Logo_img->width(), Logo_img->height(), QStringLiteral("KESTOVA_JSONVIEWER_LONG_29"), false);
  LoadResourceImage(SignInButton, SignInButton->width(), SignInButton->height(), QStringLiteral("I_VLBLOCKSTACK_LOGIN"),
                    false);
}

void TWelcomeForm::LoadResourceImage(TVLImage* image, int width, int height, const QString& name, bool useProperName) {
  // For example, I_VLBLOCKSTACK_LOGIN becomes I_VLBLOCKSTACK_LOGIN_2X on a high-density screen.
  // With useProperName it would become I_VLBLOCKSTACK_LOGINWIN2X instead.
  const QString resource = useProperName ? GetProperResourceName(name)
                           : IsHighDensity() ? name + QStringLiteral("_2X")
                                             : name;
  image->resize(width, height);
  image->SetPicture(LoadPicture(resource), resource);
}

QString TWelcomeForm::GetProperResourceName(const QString& name) const {
  return name + QStringLiteral("WIN") + (IsHighDensity() ? QStringLiteral("2X") : QString());
}

void TWelcomeForm::UpdateButtonsStyle() {
  // Applies one scaled height to every TVLButton under the window, including those on the hidden
  // slides.
  const int height = Theme->Scale(ThemeTextStyles[Button2].FontSize);
  for (TVLButton* button : findChildren<TVLButton*>()) button->SetCaptionHeight(height);
}

void TWelcomeForm::AddStrokeToScreenShot(TVLImage* image, const QString& resourceName) {
  // The frame is drawn at the control's size, not the picture's, and the result is cropped to that
  // size.
  const int w = image->width();
  const int h = image->height();
  QImage bitmap = LoadPicture(resourceName).convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const int pen = Theme->Scale(1);
  // Insets the right and bottom lines so the pen stays inside. Pen 1 gives 0.5, which rounds half
  // even to 0 and is raised to 1. Pen 3 gives 1.5, which rounds to 2.
  const int e = std::max(1, RoundHalfEven(pen * 0.5));
  {
    // The painter is scoped so it ends before the bitmap is read below.
    QPainter painter(&bitmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0xDA, 0xE0, 0xE0), pen));
    painter.drawLine(0, 0, w, 0);
    painter.drawLine(w - e, 0, w - e, h - e);
    painter.drawLine(w - e, h - e, 0, h - e);
    painter.drawLine(0, 0, 0, h);
  }
  QImage canvas(w, h, QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::transparent);
  {
    QPainter painter(&canvas);
    // Source mode copies the bitmap's pixels, alpha included, instead of blending them over the
    // transparent canvas.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, bitmap);
  }
  image->SetPicture(canvas, resourceName);
}

}  // namespace kv
