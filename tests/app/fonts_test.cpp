#include "app/fonts.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include "app/configuration_folder.h"
#include "tests/app/app_test_support.h"
#include "viewer/engine_types.h"

namespace kv {
namespace {

using test::Backdate;
using test::ModificationTime;
using test::ReadFileBytes;

class FontsTest : public ::testing::Test {
 protected:
  void SetUp() override { CreateConfigurationFolder(); }

  test::TTempXDG m_xdg;
};

TEST_F(FontsTest, FontsAreExtractedOnceAndRegisteredEveryTime) {
  const QString target = FontFolder() + "DejaVuSansMono-Oblique.ttf";
  EXPECT_TRUE(FontFolder().endsWith("/Kestova/Viewer/Res/Fonts/"));
  ASSERT_TRUE(InstallFontFromResource("DejaVuSansMono-Oblique.ttf", ":/test_fonts"));
  EXPECT_EQ(ReadFileBytes(target), ReadFileBytes(":/test_fonts/DejaVuSansMono-Oblique"));

  ASSERT_TRUE(Backdate(target));
  EXPECT_TRUE(InstallFontFromResource("DejaVuSansMono-Oblique.ttf", ":/test_fonts"));
  EXPECT_EQ(ModificationTime(target), 1000000000);  // present: not extracted again

  // A name without an extension looks up the resource of the same name.
  EXPECT_TRUE(InstallFontFromResource("DejaVuSansMono-Oblique", ":/test_fonts"));
  EXPECT_TRUE(QFileInfo::exists(FontFolder() + "DejaVuSansMono-Oblique"));

  EXPECT_THROW(InstallFontFromResource("Missing.ttf", ":/test_fonts"), TKException);
  EXPECT_FALSE(QFileInfo::exists(FontFolder() + "Missing.ttf"));
  EXPECT_FALSE(InstallFontFromResource("NotAFont.ttf", ":/test_fonts"));  // Qt refuses it
  EXPECT_FALSE(InstallFontFromResource("../escape.ttf", ":/test_fonts"));
}

}  // namespace
}  // namespace kv
