// Where the desktop finds the panel programs' installer package: the
// setting "InstallPackage" when it names a readable file, else the package
// installed with the desktop, below the same prefix, else the default path.
#include <gtest/gtest.h>

#include <fstream>

#include "devicelink/deploy/deploy_sequence.h"
#include "kestro/panel_process.h"
#include "platform/base/strings.h"
#include "platform/registry/reg_key.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace {

using test_support::ScopedVariable;

TEST(InstallerPackagePlace, TheSettingWhenItNamesAFileElseTheDefault) {
  test_support::TempFolder folder("package-setting");
  ScopedVariable registry("LUMIVANE_REGISTRY_DIR", folder.path());
  const std::string own = folder.path() + "/own.tar";
  std::ofstream(own) << "package";
  struct Case {
    const char* name;
    std::string stored;  // empty: no setting
    std::string expected;
  } cases[] = {
      {"no setting", "", devicelink::kDefaultInstallerPackage},
      {"a file that is not there", folder.path() + "/missing.tar", devicelink::kDefaultInstallerPackage},
      {"a readable file", own, own},
  };
  for (const Case& c : cases) {
    if (!c.stored.empty()) {
      ASSERT_TRUE(platform::WriteRegistryString(HKEY_LOCAL_MACHINE,
                                                u"Software\\Lumivane\\Razuroduzi\\InstallPackage", nullptr,
                                                platform::FromUtf8(c.stored)));
    }
    EXPECT_EQ(devicelink::InstallerPackagePath(), c.expected) << c.name;
  }
}

// The build's own desktop program (the one ./run.sh starts) deploys the
// package its build makes; a folder with no link from the build keeps the
// installed place.
TEST(InstallerPackagePlace, TheBuildsProgramFindsItsBuildsPackage) {
  EXPECT_EQ(devicelink::ShippedInstallerPackage(LV_ATRIVO_FOLDER), LV_PANEL_PACKAGE);
  EXPECT_EQ(devicelink::BuildPackageBeside(LV_ATRIVO_FOLDER), std::optional<std::string>(LV_PANEL_PACKAGE));
  test_support::TempFolder root("package-build");
  EXPECT_EQ(devicelink::BuildPackageBeside(root.path() + "/bin"), std::nullopt);
}

// Installed under a prefix, the package lies where the desktop installed
// beside it (in <prefix>/bin) finds it. The package's component is
// installed by the install script of the folder that makes it, which
// writes nothing into the build (the whole build's install also writes its
// list of installed files there, which a user who may not write the build
// cannot).
TEST(InstallerPackagePlace, InstallingTheBuildPutsThePackageWhereTheInstalledDesktopLooks) {
  test_support::TempFolder root("package-install");
  const std::string prefix = root.path() + "/prefix";
  kestro_test::PanelProcess install(
      LV_CMAKE_COMMAND,
      {"-DCMAKE_INSTALL_PREFIX=" + prefix, "-DCMAKE_INSTALL_COMPONENT=panel-package", "-P",
       std::string(LV_BUILD_DIR) + "/packaging/cmake_install.cmake"},
      root.path() + "/install");
  ASSERT_TRUE(install.Started());
  ASSERT_EQ(install.WaitForExit(), 0) << install.Errors();
  const std::string place = devicelink::ShippedInstallerPackage(prefix + "/bin");
  EXPECT_EQ(place, prefix + "/share/lumivane/lumivane-panel.tar");
  const std::string installed = kestro_test::ReadWholeFile(place);
  EXPECT_FALSE(installed.empty());
  EXPECT_EQ(installed, kestro_test::ReadWholeFile(LV_PANEL_PACKAGE));
}

}  // namespace
