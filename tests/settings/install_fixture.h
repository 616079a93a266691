// A throw-away installation: a directory standing for both the host
// program's and the library's, the library's module state with its string
// table and an application object, and fresh settings caches.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/framework/app.h"
#include "platform/os/module.h"
#include "platform/os/path.h"
#include "res/strings.h"
#include "settings/caches.h"
#include "test_support.h"

namespace cvtest {

class InstallFixture : public ::testing::Test {
 protected:
  InstallFixture() : state_{&app_, &res::LibraryStrings(), "cvdbrx-test"}, guard_(&state_) {
    platform::SetInstallDirOverride(install_.path());
    ResetSettingsCaches();
  }
  ~InstallFixture() override {
    platform::SetInstallDirOverride("");
    ResetSettingsCaches();
  }

  // As the library names it: with the system's separators.
  std::string Install(const std::string& name) const { return platform::NormalizeSeparators(install_ / name); }
  void Write(const std::string& name, const std::string& text) const { WriteFile(install_ / name, text); }
  // The product file naming an edition and the main settings file.
  void WriteProduct(const std::string& id, const std::string& iniFile = "Corvantis.ini") const {
    Write("corprd18.ini", "[SKU]\r\nID=" + id + "\r\nINIFile=" + iniFile + "\r\n");
  }

  TempDir install_;
  platform::Application app_;
  platform::ModuleState state_;
  platform::ModuleStateGuard guard_;
};

}  // namespace cvtest
