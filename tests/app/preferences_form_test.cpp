/*
 * Tests the preferences dialog, which is built over a live settings object and writes its changes
 * to the configuration file when it is closed. One fixture gives each test its own configuration
 * folder and a settings object with no file behind it. It also gives a form whose color dialog is
 * replaced by a queue of answers. Helpers turn the reload section into a plain triple, read the
 * written file back as JSON, and act out a user's pick in the reload list. The tests drive the
 * form by clicks, keys and each way of closing it, then check the settings in memory, the file,
 * and what a freshly loaded settings object or form shows.
 */
#include "app/preferences_form.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <memory>
#include <vector>

#include "app/configuration_folder.h"
#include "tests/app/main_form_test_support.h"

namespace kv {
namespace {

using test::TTempXDG;

// Plain copy of the three reload flags, so test tables can list them in braces and compare them
// all at once.
struct TAutoRefresh {
  bool Active;
  bool Silent;
  bool Instant;
};

// Reads the three flags out of a settings section, in the order Active, Silent, Instant.
TAutoRefresh Of(const TKestovaViewerAutoRefreshSettings& section) {
  return {section.Active, section.Silent, section.Instant};
}

// Builds a settings section from a triple, leaving its other members as the section's constructor
// sets them.
TKestovaViewerAutoRefreshSettings Section(TAutoRefresh values) {
  TKestovaViewerAutoRefreshSettings section;
  section.Active = values.Active;
  section.Silent = values.Silent;
  section.Instant = values.Instant;
  return section;
}

::testing::AssertionResult Same(const TAutoRefresh& actual, const TAutoRefresh& expected) {
  // All three flags must match; on failure the message gives every flag of both sides, so one look
  // shows which differs.
  if (actual.Active == expected.Active && actual.Silent == expected.Silent && actual.Instant == expected.Instant)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "Active " << actual.Active << " Silent " << actual.Silent << " Instant "
                                       << actual.Instant << ", expected " << expected.Active << " "
                                       << expected.Silent << " " << expected.Instant;
}

// The file's members as written, read back as JSON (line comments taken out first).
QJsonObject ReadConfigFile() {
  // An unreadable or absent file yields an empty object, so any key looked up in it comes back
  // undefined.
  QFile file(test::ConfigFile());
  if (!file.open(QIODevice::ReadOnly)) return {};
  QByteArray text;
  for (QByteArray line : file.readAll().split('\n')) {
    // The file carries line comments that JSON cannot parse, so each line is cut at the first "
    // //" before the whole text is parsed.
    const int comment = line.indexOf(" //");
    if (comment >= 0) line.truncate(comment);
    text += line + '\n';
  }
  // Text that fails to parse also gives an empty object, not an error.
  return QJsonDocument::fromJson(text).object();
}

// A user's pick of an item: the list's index moves and it reports the activation.
void Pick(QComboBox* list, int index) {
  // Setting the index alone raises no activated signal, and a program-set index stores nothing
  // (see the keyboard test), so the signal is emitted by hand to stand for a user.
  list->setCurrentIndex(index);
  emit list->activated(index);
}

// A user's pick of an item from the open list: the popup shows, the item is clicked, the popup
// goes. False when the popup did not show or did not go.
bool PickFromPopup(QComboBox* list, int index) {
  // Unlike Pick, this goes through the real popup and mouse, so it covers the path a user's click
  // takes.
  list->showPopup();
  QAbstractItemView* view = list->view();
  // The popup is its own window; clicking before it is exposed would hit nothing.
  if (!QTest::qWaitForWindowExposed(view->window())) return false;
  // Centre of the item's cell in the list's model column, in viewport coordinates.
  const QPoint point = view->visualRect(view->model()->index(index, list->modelColumn())).center();
  // Moving first lets the view track the hovered row before the press, as a real pointer would.
  QTest::mouseMove(view->viewport(), point);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, point);
  // The popup hides after the pick is taken, so waiting for that lets the caller check the
  // settings afterwards.
  return test::WaitUntil([view] { return !view->isVisible(); });
}

// Each test gets a fresh temporary folder and settings that start at their defaults, with no file
// on disk.
class SettingFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder must exist before any save, or a later write would have nowhere to go.
    CreateConfigurationFolder();
    // No file yet: the defaults, and the next save writes.
    EXPECT_FALSE(m_settings.Load());
  }

  // A form whose color dialog answers with the next of Answers (none left: cancelled) and
  // records what it was asked.
  std::unique_ptr<TSettingForm> MakeForm(TSettingFormAccount account = {}, QWidget* parent = nullptr) {
    // The form holds the fixture's m_settings, so changes made in it are visible to the test at
    // once.
    auto form = std::make_unique<TSettingForm>(m_settings, std::move(account), parent);
    // Every call is recorded, answered or not, so a test can count dialog openings even when all
    // are cancelled.
    form->ChooseColor = [this](QWidget* owner, QColor initial) -> std::optional<QColor> {
      Asked.push_back({owner, initial});
      // With Answers empty, every further click behaves as a cancelled dialog.
      if (Answers.empty()) return std::nullopt;
      const std::optional<QColor> answer = Answers.front();
      Answers.erase(Answers.begin());
      return answer;
    };
    return form;
  }

  // One call to the color chooser: the window it was opened over and the color it started at.
  struct TAsked {
    QWidget* Owner;
    QColor Initial;
  };

  // Declared before m_settings, so it is built first and torn down last around the settings.
  TTempXDG m_xdg;
  TKestovaViewerSettings m_settings;
  // Queue of replies, consumed from the front; a null entry stands for a cancel.
  std::vector<std::optional<QColor>> Answers;
  // Cleared by tests that need to count only their own calls.
  std::vector<TAsked> Asked;
};

// ---- automatic reloading ----

TEST(AutoRefreshStyleTest, ShownIndexFollowsTheSectionWithSilentFirst) {
  struct TCase {
    TAutoRefresh Section;
    int Index;
  };
  // The index depends only on the flags: Active off gives 0 whatever the others are, Active with
  // Silent gives 1, and Active without Silent gives 2 with Instant or 3 without it.
  const TCase cases[] = {
      {{false, false, false}, 0}, {{false, false, true}, 0}, {{false, true, false}, 0}, {{false, true, true}, 0},
      {{true, true, false}, 1},   {{true, true, true}, 1},   {{true, false, true}, 2},  {{true, false, false}, 3},
  };
  // A QApplication has to exist before a form, a widget, can be built in this plain test.
  test::TestApplication();
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Section.Active << c.Section.Silent << c.Section.Instant);
    TKestovaViewerSettings settings;
    settings.AutoRefresh = Section(c.Section);
    // The free function and the form's list must agree on the same index for every triple.
    EXPECT_EQ(GetAutoRefreshStyle(settings.AutoRefresh), c.Index);
    // A form built over the settings must show the index without writing anything to them.
    TSettingForm form(settings, {});
    EXPECT_EQ(form.AutoRefresh_cb->currentIndex(), c.Index);
    // Showing the index stores nothing.
    EXPECT_TRUE(Same(Of(settings.AutoRefresh), c.Section));
  }
}

TEST(AutoRefreshStyleTest, ChoosingAnItemStoresWhatShowsIt) {
  struct TCase {
    TAutoRefresh Before;
    int Index;
    TAutoRefresh After;
  };
  // Each index sets only the flags needed to show it again. For example, index 1 from
  // {false,false,true} turns on Active and Silent and keeps Instant, giving {true,true,true}.
  const TCase cases[] = {
      // "None" leaves Silent and Instant alone.
      {{true, true, true}, 0, {false, true, true}},
      {{true, false, false}, 0, {false, false, false}},
      // "Silently" keeps Instant.
      {{false, false, true}, 1, {true, true, true}},
      {{true, false, false}, 1, {true, true, false}},
      // "Instantly " and "Confirm first" set all three, whatever was there.
      {{true, true, false}, 2, {true, false, true}},
      {{false, true, true}, 2, {true, false, true}},
      {{false, false, false}, 2, {true, false, true}},
      {{true, true, true}, 3, {true, false, false}},
      {{true, false, true}, 3, {true, false, false}},
      {{false, true, false}, 3, {true, false, false}},
      // Outside the list: nothing.
      {{true, false, true}, -1, {true, false, true}},
      {{false, true, false}, 4, {false, true, false}},
      {{true, true, true}, 1000, {true, true, true}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Index);
    TKestovaViewerAutoRefreshSettings section = Section(c.Before);
    // An index outside 0..3, including -1, must leave the section untouched.
    SetAutoRefreshStyle(section, c.Index);
    EXPECT_TRUE(Same(Of(section), c.After));
    // The list shows the choice again.
    if (c.Index >= 0 && c.Index < 4) {
      // Round trip: storing index i and reading it back yields i, for every valid index.
      EXPECT_EQ(GetAutoRefreshStyle(section), c.Index);
    }
  }
}

// Regression: "Instantly " left Silent as it was, so from the defaults the list came back as
// "Silently"; "Confirm first" then came back as "Instantly ", and once Instant was set it could
// never be chosen again.
TEST_F(SettingFormTest, EveryChoiceAfterEveryOtherShowsAgainAndReachesTheFile) {
  // The defaults are Silently, so None from them turns off only Active and leaves Silent on.
  constexpr TAutoRefresh None1{false, true, false};  // "None" from the defaults
  constexpr TAutoRefresh Silently{true, true, false};
  constexpr TAutoRefresh Instantly{true, false, true};
  constexpr TAutoRefresh Confirm{true, false, false};
  struct TCase {
    int First;
    TAutoRefresh AfterFirst;
    int Second;
    TAutoRefresh AfterSecond;
  };
  // From the defaults ("Silently": Active, Silent, not Instant).
  const TCase cases[] = {
      {0, None1, 0, None1},
      {0, None1, 1, Silently},
      {0, None1, 2, Instantly},
      {0, None1, 3, Confirm},
      {1, Silently, 0, None1},
      {1, Silently, 1, Silently},
      {1, Silently, 2, Instantly},
      {1, Silently, 3, Confirm},
      {2, Instantly, 0, {false, false, true}},
      {2, Instantly, 1, {true, true, true}},
      {2, Instantly, 2, Instantly},
      {2, Instantly, 3, Confirm},
      {3, Confirm, 0, {false, false, false}},
      {3, Confirm, 1, Silently},
      {3, Confirm, 2, Instantly},
      {3, Confirm, 3, Confirm},
  };
  // One showing of the window: pick from the open list, close it, then what a new window shows
  // (over the same settings, and over those the next start reads) and what the file holds.
  const auto pickAndReopen = [this](int index, const TAutoRefresh& expected) {
    {
      // Inner scope: the form is freed at its end, after close() has written the file.
      const auto form = MakeForm();
      form->show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
      ASSERT_TRUE(PickFromPopup(form->AutoRefresh_cb, index));
      EXPECT_TRUE(Same(Of(m_settings.AutoRefresh), expected));
      form->close();
    }
    // The file is checked directly as well as through Load, so the value must really be on disk
    // and not only in memory.
    const QJsonObject file = ReadConfigFile()["AutoRefresh"].toObject();
    // All three keys must be written, even the ones the pick did not change.
    ASSERT_TRUE(file.contains("Active") && file.contains("Silent") && file.contains("Instant"));
    EXPECT_TRUE(Same({file["Active"].toBool(), file["Silent"].toBool(), file["Instant"].toBool()}, expected));
    // A new form over the same in-memory settings must show the item that was picked.
    const auto again = MakeForm();
    EXPECT_EQ(again->AutoRefresh_cb->currentText(), QString::fromUtf8(AutoRefreshItems[index]));
    // A settings object loaded from the file stands for the program's next start.
    TKestovaViewerSettings next;
    ASSERT_TRUE(next.Load());
    EXPECT_TRUE(Same(Of(next.AutoRefresh), expected));
    // Example: Instantly and then Silently stores {true,true,true}, and the reloaded form still
    // shows Silently, because Active with Silent maps to index 1.
    TSettingForm atNextStart(next, {});
    EXPECT_EQ(atNextStart.AutoRefresh_cb->currentText(), QString::fromUtf8(AutoRefreshItems[index]));
  };
  // Every ordered pair of the four items, so each choice is checked after each other one.
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << AutoRefreshItems[c.First] << ", then " << AutoRefreshItems[c.Second]);
    // Only memory is reset here; the file still holds the previous case's values until the first
    // pick overwrites it.
    m_settings.AutoRefresh.SetDefaults();
    pickAndReopen(c.First, c.AfterFirst);
    pickAndReopen(c.Second, c.AfterSecond);
  }
}

TEST_F(SettingFormTest, KeyboardPickInTheListStores) {
  const auto form = MakeForm();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  form->AutoRefresh_cb->setFocus();
  // From the default index 1, Down moves to index 2, and a keyboard change counts as a user pick.
  QTest::keyClick(form->AutoRefresh_cb, Qt::Key_Down);
  // Index 2 is Instantly, which stores Active, not Silent, Instant.
  EXPECT_EQ(form->AutoRefresh_cb->currentIndex(), 2);
  EXPECT_TRUE(Same(Of(m_settings.AutoRefresh), {true, false, true}));
  // A list set by the program is no pick.
  form->AutoRefresh_cb->setCurrentIndex(0);
  // Active is still on, so setCurrentIndex(0) from code did not store None.
  EXPECT_TRUE(m_settings.AutoRefresh.Active);
}

// ---- controls ----

// The closed list once showed "Instantl" and "Confirm" for "Instantly " and "Confirm first".
TEST_F(SettingFormTest, EveryChoiceShowsWholeInTheClosedList) {
  const auto form = MakeForm();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  QComboBox* list = form->AutoRefresh_cb;
  // For each item, the closed list's text area is measured as the style would lay it out for that
  // text.
  for (int index = 0; index < list->count(); ++index) {
    SCOPED_TRACE(index);
    list->setCurrentIndex(index);
    QStyleOptionComboBox option;
    option.initFrom(list);
    option.currentText = list->currentText();
    // The edit field's rectangle, that is, the space the text gets inside the frame and beside the
    // arrow.
    const QRect field = list->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, list);
    // The field must be at least as wide as the item's text in the list's own font, so no item is
    // cut off.
    EXPECT_GE(field.width(), list->fontMetrics().horizontalAdvance(QString::fromUtf8(AutoRefreshItems[index])));
  }
  // The picture is kept as a test artifact; mkpath creates the folder if it is missing.
  QDir().mkpath(QStringLiteral(KV_ARTIFACT_DIR));
  list->setCurrentIndex(3);
  EXPECT_TRUE(form->grab().save(QStringLiteral(KV_ARTIFACT_DIR "/preferences_form_confirm_first.png")));
}

TEST_F(SettingFormTest, WindowAndControlsAtTheirPlaces) {
  const auto form = MakeForm();
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Kestova Preferences"));
  // Minimum and maximum equal to the size pin the window to exactly 259 by 277.
  EXPECT_EQ(form->size(), QSize(259, 277));
  EXPECT_EQ(form->minimumSize(), QSize(259, 277));
  EXPECT_EQ(form->maximumSize(), QSize(259, 277));
  // Only a close button: custom hints with no help, minimize or maximize button.
  const Qt::WindowFlags flags = form->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowContextHelpButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));

  // Labels and check boxes: their own size, at their places.
  struct TText {
    QWidget* Control;
    const char* Name;
    const char* Text;
    QPoint Place;
  };
  // Each entry gives the member, the object name it must carry, its text and its top-left point on
  // the form.
  const TText texts[] = {
      {form->AutoRefresh_lbl, "AutoRefresh_lbl", "Auto Refresh", {56, 34}},
      {form->evenColor_lbl, "evenColor_lbl", "Even Color", {56, 68}},
      {form->OddColor_lbl, "OddColor_lbl", "Odd Color", {56, 104}},
      {form->ViewStatusBar_chb, "ViewStatusBar_chb", "View status bar ", {40, 136}},
      {form->ViewNodePath_chb, "ViewNodePath_chb", "View node path", {40, 168}},
  };
  // Text is read through the generic "text" property, so labels and check boxes go through the
  // same check.
  for (const TText& t : texts) {
    SCOPED_TRACE(t.Name);
    EXPECT_EQ(t.Control->objectName(), QLatin1String(t.Name));
    EXPECT_EQ(t.Control->property("text").toString(), QString::fromUtf8(t.Text));
    EXPECT_EQ(t.Control->pos(), t.Place);
    EXPECT_EQ(t.Control->parentWidget(), form.get());
  }

  struct TBox {
    QWidget* Control;
    const char* Name;
    QRect Bounds;
  };
  const TBox boxes[] = {
      {form->EvenColor_cb, "EvenColor_cb", {144, 64, 75, 25}},
      {form->OddColor_cb, "OddColor_cb", {144, 100, 75, 25}},
      {form->SignOutAccount_btn, "SignOutAccount_btn", {56, 224, 144, 24}},
  };
  for (const TBox& b : boxes) {
    SCOPED_TRACE(b.Name);
    EXPECT_EQ(b.Control->objectName(), QLatin1String(b.Name));
    EXPECT_EQ(b.Control->geometry(), b.Bounds);
  }

  // The reload list at its place and height, 75 wide unless its longest choice needs more.
  QComboBox* list = form->AutoRefresh_cb;
  EXPECT_EQ(list->objectName(), QStringLiteral("AutoRefresh_cb"));
  EXPECT_EQ(list->pos(), QPoint(144, 32));
  EXPECT_EQ(list->height(), 23);
  // The list may grow past 75 only as far as its size hint, that is, its longest item.
  EXPECT_EQ(list->width(), std::max(75, list->sizeHint().width()));
  // However wide it grows, it must still end inside the window.
  EXPECT_LE(list->geometry().right(), form->rect().right());

  EXPECT_FALSE(form->AutoRefresh_cb->isEditable());
  ASSERT_EQ(form->AutoRefresh_cb->count(), 4);
  const char* items[] = {"None", "Silently", "Instantly ", "Confirm first"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(form->AutoRefresh_cb->itemText(i), QString::fromUtf8(items[i]));
  EXPECT_EQ(form->SignOutAccount_btn->text(), QStringLiteral("Sign Out Account"));
  EXPECT_FALSE(form->SignOutAccount_btn->autoDefault());
  // Each color button draws a 16 by 16 swatch centred in itself.
  for (TColorButton* button : {form->EvenColor_cb, form->OddColor_cb}) {
    EXPECT_EQ(button->SwatchRect().size(), QSize(16, 16));
    EXPECT_EQ(button->SwatchRect().center(), button->rect().center());
  }
}

TEST_F(SettingFormTest, ShownCentredOnTheScreenAndSavedAsPicture) {
  const auto form = MakeForm();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  const QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  // Distance between the frame's centre and the centre of the screen's usable area.
  const QPoint offset = form->frameGeometry().center() - screen->availableGeometry().center();
  // A gap of up to 2 pixels in x plus y allows for rounding when the odd width and height are
  // halved.
  EXPECT_LE(offset.manhattanLength(), 2) << offset.x() << "," << offset.y();
  // Still its size once shown: the window system may not stretch it.
  EXPECT_EQ(form->size(), QSize(259, 277));

  QDir().mkpath(QStringLiteral(KV_ARTIFACT_DIR));
  EXPECT_TRUE(form->grab().save(QStringLiteral(KV_ARTIFACT_DIR "/preferences_form.png")));
}

TEST_F(SettingFormTest, CheckBoxesShowAndStoreTheViewSection) {
  // All four combinations of the two view flags, each with a new form.
  for (bool statusBar : {false, true}) {
    for (bool nodePath : {false, true}) {
      SCOPED_TRACE(testing::Message() << statusBar << nodePath);
      m_settings.View.StatusBar = statusBar;
      m_settings.View.NodePathStatusBar = nodePath;
      const auto form = MakeForm();
      EXPECT_EQ(form->ViewStatusBar_chb->isChecked(), statusBar);
      EXPECT_EQ(form->ViewNodePath_chb->isChecked(), nodePath);
      // A click flips the one field and leaves the other.
      form->ViewNodePath_chb->click();
      EXPECT_EQ(m_settings.View.NodePathStatusBar, !nodePath);
      EXPECT_EQ(m_settings.View.StatusBar, statusBar);
      // Toggling the second box leaves the first one's new value in place.
      form->ViewStatusBar_chb->click();
      EXPECT_EQ(m_settings.View.StatusBar, !statusBar);
      EXPECT_EQ(m_settings.View.NodePathStatusBar, !nodePath);
    }
  }
}

TEST_F(SettingFormTest, UntickedNodePathReachesTheFileAloneOfTheBars) {
  // Both flags start on by default, so one click turns the node path off.
  ASSERT_TRUE(m_settings.View.StatusBar);
  ASSERT_TRUE(m_settings.View.NodePathStatusBar);
  {
    const auto form = MakeForm();
    // close() writes the file; the form is then freed when the scope ends.
    form->ViewNodePath_chb->click();
    form->close();
  }
  // As the next start reads it.
  TKestovaViewerSettings next;
  // Load succeeds only because the close just wrote a file.
  ASSERT_TRUE(next.Load());
  EXPECT_FALSE(next.View.NodePathStatusBar);
  EXPECT_TRUE(next.View.StatusBar);
}

// ---- colors ----

TEST_F(SettingFormTest, ButtonsShowTheStoredColors) {
  // Colors are stored as integers with red in the low byte, so 0x123456 is red 0x56, green 0x34,
  // blue 0x12.
  m_settings.Style.ContentEven = 0x123456;
  m_settings.Style.ContentOdd = 0x00FF00;
  const auto form = MakeForm();
  EXPECT_EQ(form->EvenColor_cb->ButtonColor(), 0x123456);
  EXPECT_EQ(form->OddColor_cb->ButtonColor(), 0x00FF00);
  // Red in the low byte.
  const QImage picture = form->EvenColor_cb->grab().toImage();
  const QPoint middle = form->EvenColor_cb->SwatchRect().center();
  // grab() renders at the device pixel ratio, so the point is scaled into image pixels before it
  // is read.
  EXPECT_EQ(picture.pixelColor(middle * picture.devicePixelRatio()), QColor(0x56, 0x34, 0x12));
}

TEST_F(SettingFormTest, AcceptedColorGoesIntoTheSectionAtOnce) {
  struct TCase {
    const char* Name;
    // Pointers to members let one loop run the same steps for the even and odd buttons and their
    // fields.
    TColorButton* TSettingForm::*Button;
    int32_t TKestovaViewerStyleSettings::*Field;
    int32_t TKestovaViewerStyleSettings::*Other;
  };
  // Each case names the button, the field it must set and the other field, which must stay as it
  // was.
  const TCase cases[] = {
      {"even", &TSettingForm::EvenColor_cb, &TKestovaViewerStyleSettings::ContentEven,
       &TKestovaViewerStyleSettings::ContentOdd},
      {"odd", &TSettingForm::OddColor_cb, &TKestovaViewerStyleSettings::ContentOdd,
       &TKestovaViewerStyleSettings::ContentEven},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    m_settings.Style.SetDefaults();
    const int32_t other = m_settings.Style.*c.Other;
    const int32_t before = m_settings.Style.*c.Field;
    const auto form = MakeForm();
    // Picks this case's button out of the form through the member pointer.
    TColorButton* button = (*form).*c.Button;
    // Earlier cases' calls are dropped so the counts below cover this case only.
    Asked.clear();
    // One answer only: the second click below gets an empty queue, that is, a cancel.
    Answers = {QColor(0x11, 0x22, 0x33)};
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(Asked.size(), 1U);
    // The dialog starts at the button's color, over the window.
    EXPECT_EQ(Asked[0].Owner, form.get());
    EXPECT_EQ(Asked[0].Initial, ToQColor(before));
    // QColor(0x11,0x22,0x33) is stored as 0x332211: blue high, red low.
    EXPECT_EQ(m_settings.Style.*c.Field, 0x332211);
    EXPECT_EQ(button->ButtonColor(), 0x332211);
    EXPECT_EQ(m_settings.Style.*c.Other, other);
    // The next click starts at the new color.
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(Asked.size(), 2U);
    EXPECT_EQ(Asked[1].Initial, QColor(0x11, 0x22, 0x33));
  }
}

TEST_F(SettingFormTest, CancelledColorDialogChangesNothing) {
  const int32_t even = m_settings.Style.ContentEven;
  const int32_t odd = m_settings.Style.ContentOdd;
  const auto form = MakeForm();
  // Cancelled, and an invalid color (as QColorDialog gives for a cancel).
  Answers = {std::nullopt, QColor(), std::nullopt, QColor()};
  // Clicks go even, odd, even, odd, so the even button always gets the cancel and the odd one
  // always gets the invalid color.
  for (int i = 0; i < 2; ++i) {
    form->EvenColor_cb->click();
    form->OddColor_cb->click();
  }
  // The dialog was opened four times even though none of the answers took.
  EXPECT_EQ(Asked.size(), 4U);
  EXPECT_EQ(m_settings.Style.ContentEven, even);
  EXPECT_EQ(m_settings.Style.ContentOdd, odd);
  EXPECT_EQ(form->EvenColor_cb->ButtonColor(), even);
  EXPECT_EQ(form->OddColor_cb->ButtonColor(), odd);
  // Without a chooser at all: nothing either.
  form->ChooseColor = nullptr;
  // With no chooser set, the click must not fail and must not change the color.
  form->EvenColor_cb->click();
  EXPECT_EQ(m_settings.Style.ContentEven, even);
}

TEST_F(SettingFormTest, ColorPickedIsWrittenOnlyWhenTheWindowCloses) {
  const auto form = MakeForm();
  Answers = {QColor(0x10, 0x20, 0x30)};
  form->EvenColor_cb->click();
  // SetUp made sure no file exists, so any file here would come from the pick itself.
  EXPECT_FALSE(QFile::exists(test::ConfigFile()));
  form->close();
  // QColor(0x10,0x20,0x30) is written as 0x302010.
  EXPECT_EQ(ReadConfigFile()["Style"].toObject()["ContentEven"].toInt(), 0x302010);
}

TEST_F(SettingFormTest, ColorIsUsedByTheNextDocument) {
  const QString document = m_xdg.Root() + QStringLiteral("/doc.json");
  test::WriteBytes(document, "{\"a\": [1, 2]}");
  test::TFakeMainForm main;
  ASSERT_NE(Settings, nullptr);
  {
    TSettingForm form(*Settings, {}, main.Form.get());
    form.ChooseColor = [](QWidget*, QColor) -> std::optional<QColor> { return QColor(0xAB, 0xCD, 0xEF); };
    // A zero-delay timer runs once exec() has started its modal loop; it picks the color and then
    // closes the dialog from inside that loop.
    QTimer::singleShot(0, &form, [&form] {
      form.EvenColor_cb->click();
      form.close();
    });
    // Blocks until the timer's close() ends the loop.
    form.exec();
  }
  // QColor(0xAB,0xCD,0xEF) is stored as 0xEFCDAB.
  EXPECT_EQ(ReadConfigFile()["Style"].toObject()["ContentEven"].toInt(), 0xEFCDAB);
  main.Form->OpenFile(document);
  ASSERT_TRUE(test::WaitUntil([&] { return main.Document != nullptr && main.Document->IsOpen(); }));
  // A document opened after the dialog takes the new even color, and the odd one from the same
  // settings.
  EXPECT_EQ(main.Document->EvenColor, 0xEFCDAB);
  EXPECT_EQ(main.Document->OddColor, Settings->Style.ContentOdd);
}

// ---- closing ----

TEST_F(SettingFormTest, EveryWayOfClosingWritesTheFileOnce) {
  // Each case ends the showing in a different way; all of them must hide the form and write
  // exactly once.
  struct TCase {
    const char* Name;
    std::function<void(TSettingForm&)> Close;
  };
  const TCase cases[] = {
      {"Escape", [](TSettingForm& form) { QTest::keyClick(&form, Qt::Key_Escape); }},
      {"close button", [](TSettingForm& form) { form.windowHandle()->close(); }},
      {"close()", [](TSettingForm& form) { form.close(); }},
      {"reject()", [](TSettingForm& form) { form.reject(); }},
      {"accept()", [](TSettingForm& form) { form.accept(); }},
      {"done()", [](TSettingForm& form) { form.done(7); }},
  };
  // A different red in each case makes each case's write tell itself apart from the one before it.
  int red = 1;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto form = MakeForm();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    Answers = {QColor(red, 0, 0)};
    form->EvenColor_cb->click();
    c.Close(*form);
    // Some of the ways, such as Escape or the window handle, may only post events, so these are
    // run before checking.
    QCoreApplication::processEvents();
    EXPECT_FALSE(form->isVisible());
    // QColor(red,0,0) stores as the integer red itself, since red sits in the low byte.
    EXPECT_EQ(ReadConfigFile()["Style"].toObject()["ContentEven"].toInt(), red);
    // Written once: a change after the close waits for the next close.
    m_settings.Style.ContentOdd = red;
    // A second close and done() after the form is already closed must not write again.
    form->close();
    form->done(0);
    // The odd color set after closing must not have reached the file.
    EXPECT_NE(ReadConfigFile()["Style"].toObject()["ContentOdd"].toInt(), red);
    // Moves ContentOdd off this case's red before the next case.
    m_settings.Style.ContentOdd = 16448250;
    ++red;
  }
}

TEST_F(SettingFormTest, ShownAgainWritesAgainAtTheNextClose) {
  const auto form = MakeForm();
  // One form shown twice: each showing gets its own write at its own close.
  for (int red : {5, 6}) {
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    Answers = {QColor(red, 0, 0)};
    form->OddColor_cb->click();
    // reject() also writes, and the second pass shows the write is not limited to the first
    // showing.
    form->reject();
    EXPECT_EQ(ReadConfigFile()["Style"].toObject()["ContentOdd"].toInt(), red);
  }
}

TEST_F(SettingFormTest, ModalLoopEndedFromOutsideWrites) {
  // As the program's quit path unwinds modal windows: close() on the active modal one.
  const auto form = MakeForm();
  // Set inside the loop, so the test can tell the form really was the active modal window when it
  // got closed.
  bool wasModal = false;
  // Runs once exec() is running: it flips the status bar and closes whatever modal window is on
  // top, as an outside quit would.
  QTimer::singleShot(0, form.get(), [&] {
    wasModal = QApplication::activeModalWidget() == form.get();
    form->ViewStatusBar_chb->click();
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
  });
  // Closed from outside, the modal loop ends as Rejected.
  EXPECT_EQ(form->exec(), QDialog::Rejected);
  EXPECT_TRUE(wasModal);
  // A default of true makes a missing key fail the check, so only a written false passes.
  EXPECT_FALSE(ReadConfigFile()["View"].toObject()["StatusBar"].toBool(true));
}

TEST_F(SettingFormTest, FreedWithItsParentWhileOpenWrites) {
  auto parent = std::make_unique<QWidget>();
  // Ownership passes to the parent, which deletes the form when it goes.
  auto* form = MakeForm({}, parent.get()).release();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
  form->ViewNodePath_chb->click();
  // Deleting the parent deletes the open form, and that path must save the change too.
  parent.reset();
  // As above, a default of true means only a written false passes.
  EXPECT_FALSE(ReadConfigFile()["View"].toObject()["NodePathStatusBar"].toBool(true));
}

TEST_F(SettingFormTest, NotShownAndFreedWritesNothing) {
  { const auto form = MakeForm(); }
  // A form built and freed without ever being shown saves nothing.
  EXPECT_FALSE(QFile::exists(test::ConfigFile()));
}

// Regression: the main window frees the settings before its child windows; a preferences
// window still open then must not touch them.
TEST_F(SettingFormTest, OpenWhenTheMainWindowGoes) {
  auto main = std::make_unique<test::TFakeMainForm>();
  ASSERT_NE(Settings, nullptr);
  // Raw new: the form belongs to the main window and goes with it.
  auto* form = new TSettingForm(*Settings, {}, main->Form.get());
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
  form->ViewStatusBar_chb->click();
  // Freeing the main window clears the shared Settings pointer before it frees its child windows.
  main.reset();
  // By now the settings are gone, so the form must not reach them again as it is freed.
  EXPECT_EQ(Settings, nullptr);
  // The main window's own save took the change.
  EXPECT_FALSE(ReadConfigFile()["View"].toObject()["StatusBar"].toBool(true));
}

// ---- keys ----

TEST_F(SettingFormTest, EscapeClosesAndKeepsEveryChange) {
  const auto form = MakeForm();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  // Index 3, Confirm first, stores {true,false,false}.
  Pick(form->AutoRefresh_cb, 3);
  Answers = {QColor(1, 2, 3), QColor(4, 5, 6)};
  form->EvenColor_cb->click();
  form->OddColor_cb->click();
  form->ViewStatusBar_chb->click();
  form->ViewNodePath_chb->click();
  // From the list, as the user would.
  form->AutoRefresh_cb->setFocus();
  // Escape sent to the list closes the whole dialog rather than staying inside the list.
  QTest::keyClick(form->AutoRefresh_cb, Qt::Key_Escape);
  EXPECT_FALSE(form->isVisible());
  // Rejected as a result, yet every change is still written, unlike a dialog where cancel throws
  // changes away.
  EXPECT_EQ(form->result(), QDialog::Rejected);

  TKestovaViewerSettings next;
  ASSERT_TRUE(next.Load());
  // Loaded from the file, not from m_settings, so this checks what was written.
  EXPECT_TRUE(Same(Of(next.AutoRefresh), {true, false, false}));
  // QColor(1,2,3) becomes 0x030201 and QColor(4,5,6) becomes 0x060504.
  EXPECT_EQ(next.Style.ContentEven, 0x030201);
  EXPECT_EQ(next.Style.ContentOdd, 0x060504);
  EXPECT_FALSE(next.View.StatusBar);
  EXPECT_FALSE(next.View.NodePathStatusBar);
}

TEST_F(SettingFormTest, EscapeIsHandledAndOtherKeysPass) {
  const auto form = MakeForm();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  struct TCase {
    int Key;
    Qt::KeyboardModifiers Modifiers;
  };
  // Alt+F4 is sent only as a key event here, so it must not close the form through this path.
  const TCase others[] = {{Qt::Key_A, Qt::NoModifier}, {Qt::Key_F4, Qt::AltModifier}, {Qt::Key_Space, Qt::ShiftModifier}};
  for (const TCase& c : others) {
    SCOPED_TRACE(c.Key);
    QKeyEvent key(QEvent::KeyPress, c.Key, c.Modifiers);
    // FormShortCut claims only Escape; for these keys it returns false and leaves the event to
    // pass.
    EXPECT_FALSE(form->FormShortCut(key));
    QCoreApplication::sendEvent(form.get(), &key);
    // Left unaccepted, the key can reach other handlers.
    EXPECT_FALSE(key.isAccepted());
    EXPECT_TRUE(form->isVisible());
  }
  // None of these keys closed the form, so nothing has been written yet.
  EXPECT_FALSE(QFile::exists(test::ConfigFile()));
  // Shift does not stop Escape from closing; the form is shown again before each try.
  for (Qt::KeyboardModifiers modifiers : {Qt::NoModifier, Qt::ShiftModifier}) {
    SCOPED_TRACE(int(modifiers));
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, modifiers);
    QCoreApplication::sendEvent(form.get(), &escape);
    EXPECT_TRUE(escape.isAccepted());
    EXPECT_FALSE(form->isVisible());
  }
  // The Escape closes wrote the file.
  EXPECT_TRUE(QFile::exists(test::ConfigFile()));
}

TEST_F(SettingFormTest, ReturnDoesNotSignOut) {
  int logouts = 0;
  // The account pair is a validity check and a sign-out call; a valid check turns the button on.
  const auto form = MakeForm({[] { return true; }, [&] { ++logouts; }});
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  form->ViewStatusBar_chb->setFocus();
  // Return in a check box must not fire the sign-out button; the form relies on the button not
  // being auto-default.
  QTest::keyClick(form->ViewStatusBar_chb, Qt::Key_Return);
  // Enter sent to the form itself must not fire it either.
  QTest::keyClick(form.get(), Qt::Key_Enter);
  EXPECT_EQ(logouts, 0);
}

// ---- signing out ----

TEST_F(SettingFormTest, SignOutFollowsTheAccountFileAtCreation) {
  for (bool valid : {false, true}) {
    SCOPED_TRACE(valid);
    int logouts = 0;
    bool storage = valid;
    // The sign-out call marks the account as gone, which a later re-read of the state would see.
    const auto form = MakeForm({[&] { return storage; }, [&] {
                                  ++logouts;
                                  storage = false;  // as a signed-out account
                                }});
    // The button's state comes from the validity check when the form is built.
    EXPECT_EQ(form->SignOutAccount_btn->isEnabled(), valid);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    // A click on the disabled button does nothing, so sign-out runs only in the valid case.
    QTest::mouseClick(form->SignOutAccount_btn, Qt::LeftButton);
    EXPECT_EQ(logouts, valid ? 1 : 0);
    // The button stays as it was.
    EXPECT_EQ(form->SignOutAccount_btn->isEnabled(), valid);
    // Flips the account state after creation to show that the form does not follow it.
    storage = !valid;
    QCoreApplication::processEvents();
    // Even after events are processed, the button keeps the state it got at creation.
    EXPECT_EQ(form->SignOutAccount_btn->isEnabled(), valid);
  }
}

TEST_F(SettingFormTest, MissingAccountCallsLeaveTheButtonOff) {
  // Both account calls null: nothing to check and nothing to call.
  const auto form = MakeForm({nullptr, nullptr});
  // With no validity check at all, the button starts disabled.
  EXPECT_FALSE(form->SignOutAccount_btn->isEnabled());
  // Called all the same (the button is off), it does nothing.
  form->SignOutAccount_btnClick();
}

TEST_F(SettingFormTest, FailingHandlersLeaveTheWindowUsable) {
  // Both handlers throw; the clicks below must not let the exceptions escape or leave the form in
  // a broken state.
  const auto form = MakeForm({[] { return true; }, [] { throw std::runtime_error("no account"); }});
  form->ChooseColor = [](QWidget*, QColor) -> std::optional<QColor> { throw std::runtime_error("no dialog"); };
  const int32_t even = m_settings.Style.ContentEven;
  // The sign-out failure must not turn the button off.
  form->SignOutAccount_btn->click();
  form->EvenColor_cb->click();
  EXPECT_EQ(m_settings.Style.ContentEven, even);
  // The button is still enabled, and the color is unchanged because the chooser never returned a
  // value.
  EXPECT_TRUE(form->SignOutAccount_btn->isEnabled());
}

}  // namespace
}  // namespace kv
