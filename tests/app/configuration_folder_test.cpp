/*
 * Checks that the configuration folder sits under the XDG data folder TTempXDG sets, and that
 * CreateConfigurationFolder makes it on disk.
 */
#include "app/configuration_folder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QString>

#include <string>

#include "tests/app/app_test_support.h"

namespace kv {
namespace {

TEST(ConfigurationFolder, ConfigurationFolderFollowsXDGDataHome) {
  test::TTempXDG xdg;
  const std::string folder = ConfigurationFolder();
  EXPECT_EQ(folder, (xdg.Data + "/Kestova/Viewer/").toStdString());
  CreateConfigurationFolder();
  EXPECT_TRUE(QDir(QString::fromStdString(folder)).exists());
}

}  // namespace
}  // namespace kv
