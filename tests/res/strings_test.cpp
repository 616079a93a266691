#include "res/strings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/framework/app.h"

namespace {

// Every text the library loads by id, byte for byte: file, section and key
// names must match what the suite writes, and the log texts are read by
// people and tools that compare them.
const std::map<uint16_t, std::string> kExpected = {
    {100, "CorTskSch18.ini"},
    {101, "QueTskSch18.ini"},
    {102, "MirTskSch18.ini"},
    {103, "DayToRun"},
    {104, "NextRun"},
    {105, "LastRun"},
    {106, "Status"},
    {107, "DoUpdate"},
    {108, "UninstallInfo"},
    {115, "CVLOG"},
    {118, "CommonFiles"},
    {120, "ClientraDir"},
    {135, "QORTFRM%02d"},
    {136, "corvantis - %04d"},
    {137, "corvantis quessa edition - %04d"},
    {138, "corvantis mirel edition - %04d"},
    {149, "corprd18.ini"},
    {150, "SKU"},
    {151, "ID"},
    {152, "INIFile"},
    {201, "Perform Clientra Tune-up"},
    {202, "Optimizes the Clientra files for maximum performance"},
    {203, "0,1,1,1,1,1,0"},
    {204, "IndexDatabase"},
    {205, "30"},
    {206, "04"},
    {207, "Unable to Scan the Common Directory"},
    {208, "No Clientra Files Updated--%s is running"},
    {210, "Clientra files partially updated"},
    {212, "Clientra reindex successful!"},
    {214, "*.DBF"},
    {215, "~$*.*"},
    {216, "Preferences"},
    {217, "SaveDirectory"},
    {218, "~users.lck"},
    {219, "users.net"},
    {221, "Unable to open "},  // the path follows directly
    {222, "CLTUNEUP.TXT"},
};

TEST(StringTable, EveryTextExactlyAndNothingElse) {
  EXPECT_EQ(res::LibraryStrings().entries(), kExpected);
  for (const auto& [id, text] : res::LibraryStrings().entries()) {
    EXPECT_GE(id, 100) << id;
    EXPECT_LE(id, 222) << id;
  }
}

TEST(StringTable, LoadedByIdThroughTheLibrarysModuleState) {
  platform::ModuleState state{nullptr, &res::LibraryStrings(), "cvdbrx-test"};
  platform::ModuleStateGuard guard(&state);
  for (const auto& [id, text] : kExpected) EXPECT_EQ(platform::LoadString(id), text) << id;
  std::string out = "x";
  EXPECT_FALSE(platform::LoadString(platform::kNoStringId, &out));  // 65535 is none
  EXPECT_EQ(out, "");
  EXPECT_FALSE(platform::LoadString(209, &out));
}

}  // namespace
