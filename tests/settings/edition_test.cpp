#include "settings/edition.h"

#include "install_fixture.h"

namespace {

class EditionTest : public cvtest::InstallFixture {};

TEST_F(EditionTest, ProductIdentifierInAnyCase) {
  struct Case {
    const char* id;
    int edition;
  } cases[] = {{"Corvantis", 1}, {"corvantis", 1}, {"QUESSA", 2}, {"Quessa", 2}, {"tandry", 3},
               {"Mirel", 0},     {"", 0},          {"Corvantis2", 0}};
  for (const Case& c : cases) {
    ResetSettingsCaches();
    WriteProduct(c.id);
    EXPECT_EQ(GetEdition(), c.edition) << c.id;
  }
}

TEST_F(EditionTest, UnknownEditionIsReadAgainUntilKnownThenKept) {
  WriteProduct("Unknown");
  EXPECT_EQ(GetEdition(), 0);
  EXPECT_EQ(GetEdition(), 0);
  WriteProduct("Tandry");
  EXPECT_EQ(GetEdition(), 3);
  WriteProduct("Quessa");
  EXPECT_EQ(GetEdition(), 3);  // kept for the process
}

TEST_F(EditionTest, MainSettingsFileNameKeptOnceNonEmpty) {
  EXPECT_EQ(GetMainIniFileName(), "");  // no product file
  EXPECT_EQ(GetEdition(), 0);
  WriteProduct("Corvantis", "Corv18.ini");
  EXPECT_EQ(GetMainIniFileName(), "Corv18.ini");
  WriteProduct("Corvantis", "Changed.ini");
  EXPECT_EQ(GetMainIniFileName(), "Corv18.ini");
}

TEST_F(EditionTest, MainSettingsFileNameExactlyAsStored) {
  WriteProduct("Corvantis", "C:\\Corvantis\\Corv18.ini");
  EXPECT_EQ(GetMainIniFileName(), "C:\\Corvantis\\Corv18.ini");
}

}  // namespace
