/*
 * Tests the color library's explicit start and end, the VGA and CSS named-color lists that start
 * builds, and the growable list type behind them. A global gtest environment first records whether
 * the lists, white references and gamma tables are still empty, then calls StartColorLibrary.
 * After every test it calls EndColorLibrary and checks that the lists and whites are released. The
 * remaining tests check list contents, capacity growth and trimming by Finish, refusal to add
 * after Finish, and helpers that build a color and register it under a name.
 */
#include "colors/named_colors.h"

#include <gtest/gtest.h>

#ifdef KV_WITH_QT
#include <QColor>
#include <QString>
#endif

#include <stdexcept>
#include <string>

#include "colors/reference_whites.h"

namespace kv {
namespace {

// This program starts the library itself, to see the state before and after.
struct TStartSnapshot {
  bool ListsAbsent = false;
  bool WhitesEmpty = false;
  bool TablesEmpty = false;
};
// SetUp fills this snapshot before any test runs, and the first test reads it.
TStartSnapshot BeforeStart;

class TLifecycleEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The lists are pointers, so both must still be null before start.
    BeforeStart.ListsAbsent = !VGAColors && !CSSColors;
    BeforeStart.WhitesEmpty = WhiteReferences.empty() && GetCurrentWhiteReference().Illuminant.empty() &&
                              GetCurrentWhiteReference().X == 0;
    // Before start, all three tables must still hold zero: the top expansion entry, the top
    // compression entry and VGA white's alpha.
    BeforeStart.TablesEmpty = GammaExpansionTable[255] == 0 && GammaCompressionTable[65535] == 0 && VGAWhite.A == 0;
    StartColorLibrary();
  }
  void TearDown() override {
    // Ending the library must null both lists and empty the whites, including the current one.
    EndColorLibrary();
    EXPECT_FALSE(VGAColors);
    EXPECT_FALSE(CSSColors);
    EXPECT_TRUE(WhiteReferences.empty());
    EXPECT_TRUE(GetCurrentWhiteReference().Illuminant.empty());
  }
};
::testing::Environment* const LifecycleEnvironment = ::testing::AddGlobalTestEnvironment(new TLifecycleEnvironment);

TEST(NamedColorsTest, NothingIsSetUpBeforeTheExplicitStart) {
  EXPECT_TRUE(BeforeStart.ListsAbsent);
  EXPECT_TRUE(BeforeStart.WhitesEmpty);
  EXPECT_TRUE(BeforeStart.TablesEmpty);
  ASSERT_TRUE(VGAColors && CSSColors);
  // Starting selects the 2° D65 white and a gamma of 2.2 as defaults.
  EXPECT_EQ(GetCurrentWhiteReference().Illuminant, "D65");
  EXPECT_EQ(Gamma, 2.2f);
}

TEST(NamedColorsTest, ListsAfterStart) {
  // The counts are asserted first so that indexing entry 139 or 15 below cannot run past the
  // items.
  ASSERT_EQ(VGAColors->Count(), 16);
  ASSERT_EQ(CSSColors->Count(), 140);
  EXPECT_TRUE(VGAColors->Finished() && CSSColors->Finished());
  EXPECT_EQ(VGAColors->Items().size(), 16u);
  EXPECT_EQ(CSSColors->Items().size(), 140u);
  const TRGBAColorDefinition& first = CSSColors->Items()[0];
  EXPECT_EQ(first.Name, "AliceBlue");
  EXPECT_TRUE(first.Color.R == 240 && first.Color.G == 248 && first.Color.B == 255 && first.Color.A == 255);
  EXPECT_EQ(CSSColors->Items()[139].Name, "YellowGreen");
  EXPECT_EQ(VGAColors->Items()[0].Name, "Black");
  EXPECT_EQ(VGAColors->Items()[15].Name, "Aqua");
  // Strict ordering by std::string comparison also proves that no name appears twice.
  for (int i = 1; i < CSSColors->Count(); ++i)
    EXPECT_LT(CSSColors->Items()[i - 1].Name, CSSColors->Items()[i].Name);
  // Same name, separate variables, same values where the two standards agree.
  EXPECT_NE(&VGAGray, &CSSGray);
  EXPECT_TRUE(CSSGray.R == 128 && CSSGreen.G == 128 && CSSGreen.R == 0);
  EXPECT_TRUE(CSSAqua.R == CSSCyan.R && CSSAqua.G == CSSCyan.G && CSSAqua.B == CSSCyan.B);
  EXPECT_TRUE(CSSFuchsia.R == CSSMagenta.R && CSSFuchsia.B == CSSMagenta.B && CSSMagenta.G == 0);
  EXPECT_TRUE(CSSIndianRed.R == 205 && CSSIndianRed.G == 92 && CSSIndianRed.B == 92);
}

#ifdef KV_WITH_QT
// Every named color against Qt's own table of the same standard names.
TEST(NamedColorsTest, EveryNamedColorMatchesQt) {
  // For every entry in both lists, Qt must know the name, agree on red, green and blue, and the
  // library's alpha must be opaque.
  for (const TRGBAColorList* list : {VGAColors.get(), CSSColors.get()}) {
    for (int i = 0; i < list->Count(); ++i) {
      const TRGBAColorDefinition& item = list->Items()[i];
      const QColor qt = QColor::fromString(QString::fromStdString(item.Name));
      ASSERT_TRUE(qt.isValid()) << item.Name;
      EXPECT_EQ(item.Color.R, qt.red()) << item.Name;
      EXPECT_EQ(item.Color.G, qt.green()) << item.Name;
      EXPECT_EQ(item.Color.B, qt.blue()) << item.Name;
      EXPECT_EQ(item.Color.A, 255) << item.Name;
    }
  }
}
#endif

TEST(NamedColorsTest, ListGrowsToTwiceThePlusOneAndFinishTrims) {
  TRGBAColorList list;
  EXPECT_EQ(list.Items().size(), 0u);
  // Capacity grows to twice the old size plus one: 0 becomes 1, then 3 on the second add, 7 on the
  // fourth and 15 on the eighth.
  const size_t capacities[] = {1, 3, 3, 7, 7, 7, 7, 15};
  for (size_t i = 0; i < std::size(capacities); ++i) {
    list.Add(std::string(1, static_cast<char>('a' + i)), MakeRGBA(1, 2, 3, 4));
    EXPECT_EQ(list.Items().size(), capacities[i]) << i;
  }
  list.Add("a", MakeRGBA(5, 6, 7, 8));  // names are not checked
  // Finish trims the capacity of 15 down to the 9 entries, duplicates included. A second Finish
  // changes nothing.
  list.Finish();
  EXPECT_EQ(list.Count(), 9);
  EXPECT_EQ(list.Items().size(), 9u);
  EXPECT_EQ(list.Items()[8].Name, "a");
  EXPECT_EQ(list.Items()[8].Color.A, 8);
  list.Finish();
  EXPECT_EQ(list.Items().size(), 9u);
}

TEST(NamedColorsTest, AddingToAFinishedListThrowsAndChangesNothing) {
  TRGBAColorList list;
  list.Finish();
  EXPECT_TRUE(list.Finished());
  EXPECT_TRUE(list.Items().empty());
  // Adding after Finish throws runtime_error with this exact text and leaves the list empty.
  try {
    list.Add("Red", MakeRGBA(255, 0, 0, 255));
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "This list is already finished");
  }
  EXPECT_EQ(list.Count(), 0);
  EXPECT_TRUE(list.Items().empty());
}

TEST(NamedColorsTest, Builders) {
  // The arguments come in blue, green, red order, so (92, 92, 205) gives red 205.
  TRGBA color = MakeOpaqueRGBAFromBGR(92, 92, 205);
  EXPECT_TRUE(color.R == 205 && color.G == 92 && color.B == 92 && color.A == 255);
  TRGBAColorList list;
  TRGBA variable{};
  // Sets the caller's variable to the opaque color and appends it under the name.
  AddNamedColor(list, "Mine", variable, 1, 2, 3);
  EXPECT_TRUE(variable.R == 1 && variable.G == 2 && variable.B == 3 && variable.A == 255);
  EXPECT_EQ(list.Items()[0].Name, "Mine");
  EXPECT_EQ(list.Items()[0].Color.B, 3);
}

}  // namespace
}  // namespace kv
