#include "app/window_placement.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include <string>

#include "app/settings.h"
#include "tests/app/app_test_support.h"

namespace kv {
namespace {

std::string Text(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
         std::to_string(r.height());
}

// A title bar of 20 and borders of 1, 1 and 5, as openbox draws them, on a 1366 x 768 area.
TEST(WindowPlacement, TheFrameIsFittedIntoTheArea) {
  const QRect area(0, 0, 1366, 768);
  const QMargins frame(1, 20, 1, 5);
  const QSize minimum(400, 400);
  constexpr int64_t Max = 2147483647, Min = -2147483648LL;
  const struct {
    const char* Name;
    TWindowBounds Client;
    QRect Expected;
  } cases[] = {
      {"fitting stands", {100, 80, 500, 400}, QRect(100, 80, 500, 400)},
      {"frame just at the edges", {1, 20, 1364, 743}, QRect(1, 20, 1364, 743)},
      {"title bar above the top", {100, 0, 500, 400}, QRect(100, 20, 500, 400)},
      {"too high: clipped, then moved in", {383, -16, 600, 800}, QRect(383, 20, 600, 743)},
      {"only a corner on the screen", {1346, 718, 500, 400}, QRect(865, 363, 500, 400)},
      {"past the left edge", {-300, 100, 500, 400}, QRect(1, 100, 500, 400)},
      {"near the integer limits", {Max, Max, Max, Max}, QRect(1, 20, 1364, 743)},
      {"from the lowest integers", {Min, Min, Max, Max}, QRect(1, 20, 1364, 743)},
      {"below the minimum", {10, 30, 0, 0}, QRect(10, 30, 400, 400)},
  };
  for (const auto& c : cases) {
    const QRect fitted = FitFrameInArea(c.Client, frame, minimum, area);
    EXPECT_EQ(fitted, c.Expected) << c.Name << ": " << Text(fitted);
    EXPECT_TRUE(area.contains(fitted.marginsAdded(frame))) << c.Name;
  }
}

TEST(WindowPlacement, AnAreaOffTheOriginAndSmallerThanTheMinimum) {
  // A second screen to the right, smaller than the window may be: the minimum holds, and the
  // title bar's corner is on the screen.
  const QRect area(1366, 100, 300, 250);
  const QMargins frame(1, 20, 1, 5);
  EXPECT_EQ(FitFrameInArea({0, 0, 600, 800}, frame, QSize(400, 400), area), QRect(1367, 120, 400, 400));
  EXPECT_EQ(FitFrameInArea({0, 0, 600, 800}, frame, QSize(200, 100), area), QRect(1367, 120, 298, 225));
  // Without a frame (before the window is shown) only the client is fitted.
  EXPECT_EQ(FitFrameInArea({1600, 300, 200, 100}, {}, QSize(0, 0), area), QRect(1466, 250, 200, 100));
}

TEST(WindowPlacement, CentringPutsTheFrameInTheMiddle) {
  const QRect area(0, 0, 1366, 768);
  const QMargins frame(1, 20, 1, 5);
  // The first start's 600 x 800 on a screen lower than that.
  const QRect high = CentreFrameInArea(QSize(600, 800), frame, QSize(400, 400), area);
  EXPECT_EQ(high, QRect(383, 20, 600, 743));
  const QRect small = CentreFrameInArea(QSize(500, 400), frame, QSize(400, 400), area);
  const QRect outer = small.marginsAdded(frame);
  EXPECT_EQ(small.size(), QSize(500, 400));
  EXPECT_LE(std::abs(outer.center().x() - area.center().x()), 1);
  EXPECT_LE(std::abs(outer.center().y() - area.center().y()), 1);
}

TEST(WindowPlacement, TheScreenIsTheOneTheFrameTouches) {
  test::TestApplication();
  const QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const QRect area = screen->availableGeometry();
  EXPECT_EQ(ScreenOfFrame({area.left() + 10, area.top() + 10, 100, 100}, {}), screen);
  // Only the frame's title bar on the screen is still on it.
  const TWindowBounds belowTheScreen{area.left() + 10, area.top() + area.height() + 5, 100, 100};
  EXPECT_EQ(ScreenOfFrame(belowTheScreen, QMargins(1, 20, 1, 5)), screen);
  EXPECT_EQ(ScreenOfFrame(belowTheScreen, {}), nullptr);
  EXPECT_EQ(ScreenOfFrame({2147483647, 2147483647, 2147483647, 2147483647}, {}), nullptr);
  EXPECT_EQ(ScreenOfFrame({area.left(), area.top(), 0, 0}, {}), nullptr);
}

// Bounds saved on a larger screen, restored for a window the window manager will frame.
TEST(WindowPlacement, RestoredBoundsFitWithTheExpectedFrame) {
  test::TestApplication();
  const QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const QRect area = screen->availableGeometry();
  const QMargins frame(1, 20, 1, 5);
  const QSize minimum(400, 400);
  const struct {
    const char* Name;
    int32_t Left, Top, Width, Height;
  } cases[] = {
      {"larger than the screen", 200, 150, area.width() + 334, area.height() + 182},
      {"on a monitor since removed", area.right() + 500, 150, area.width() + 334, area.height() + 182},
      {"title bar above the top", area.left() + 10, area.top(), 500, 400},
  };
  for (const auto& c : cases) {
    TKestovaViewerWindowSettings window;
    window.Left = c.Left;
    window.Top = c.Top;
    window.Width = c.Width;
    window.Height = c.Height;
    const QRect framed = RestoredGeometry(window, minimum, frame);
    EXPECT_TRUE(area.contains(framed.marginsAdded(frame))) << c.Name << ": " << Text(framed);
    // Without the frame known only the client area is fitted.
    const QRect bare = RestoredGeometry(window, minimum);
    EXPECT_TRUE(area.contains(bare)) << c.Name << ": " << Text(bare);
  }
  TKestovaViewerWindowSettings larger;
  larger.Left = 200;
  larger.Top = 150;
  larger.Width = area.width() + 334;
  larger.Height = area.height() + 182;
  EXPECT_EQ(RestoredGeometry(larger, minimum, frame).size(), area.size().shrunkBy(frame));
  EXPECT_EQ(RestoredGeometry(larger, minimum).size(), area.size());
}

}  // namespace
}  // namespace kv
