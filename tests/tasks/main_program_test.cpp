/*
 * Checks how the task finds the running main program among the open windows. Each test writes the
 * installed product, opens window entries of chosen class and title, and compares what
 * IsMainProgramRunning returns, and in the first test mainWindow, with the entry expected. The
 * fixture lists the entries it opened and destroys those still listed when the test ends, so a
 * test that closes one itself must also take it off the list.
 */
#include "../settings/install_fixture.h"
#include "platform/framework/windows.h"
#include "tasks/reindex_task.h"

namespace {

class MainProgramTest : public cvtest::InstallFixture {
 protected:
  ~MainProgramTest() override {
    for (platform::Window* w : windows_) platform::DestroyWindowEntry(w);
  }
  platform::Window* Open(const std::string& cls, const std::string& title) {
    windows_.push_back(platform::CreateWindowEntry(cls, title));
    return windows_.back();
  }
  zDllReIndexClientra task_;
  std::vector<platform::Window*> windows_;
};

TEST_F(MainProgramTest, CorvantisWindowByClassAndTitle) {
  WriteProduct("Corvantis");
  Open("QORTFRM18", "Corvantis - 2017 - Smith, Jane");   // last year's program
  Open("QORTFRM17", "Corvantis - 2018 - Smith, Jane");   // another class
  Open("Notepad", "corvantis - 2018 - notes.txt");
  EXPECT_EQ(task_.IsMainProgramRunning(), nullptr);
  EXPECT_EQ(task_.mainWindow, nullptr);

  platform::Window* main = Open("QORTFRM18", "Corvantis - 2018 - Smith, Jane");
  EXPECT_EQ(task_.IsMainProgramRunning(), main);
  EXPECT_EQ(task_.mainWindow, main);

  platform::DestroyWindowEntry(main);
  // Otherwise the fixture's destructor would destroy the same entry a second time.
  windows_.pop_back();
  EXPECT_EQ(task_.IsMainProgramRunning(), nullptr);
  EXPECT_EQ(task_.mainWindow, nullptr);  // cleared by every call
}

TEST_F(MainProgramTest, QuessaTitleInAnyCase) {
  WriteProduct("Quessa");
  Open("QORTFRM18", "Corvantis - 2018 - Smith, Jane");  // the other edition's title
  EXPECT_EQ(task_.IsMainProgramRunning(), nullptr);
  // The class is in small letters, the title in capitals with text before the edition name; none
  // of this may prevent the match.
  platform::Window* main = Open("qortfrm18", "[Return] CORVANTIS QUESSA EDITION - 2018");
  EXPECT_EQ(task_.IsMainProgramRunning(), main);
}

TEST_F(MainProgramTest, MirelTitle) {
  WriteProduct("Tandry");
  platform::Window* main = Open("QORTFRM18", "Corvantis Mirel Edition - 2018");
  EXPECT_EQ(task_.IsMainProgramRunning(), main);
}

TEST_F(MainProgramTest, UnknownEditionNeverFindsIt) {
  WriteProduct("Other");
  Open("QORTFRM18", "Corvantis - 2018 - Smith, Jane");
  EXPECT_EQ(task_.IsMainProgramRunning(), nullptr);
}

TEST_F(MainProgramTest, TitleSetAfterCreation) {
  WriteProduct("Corvantis");
  platform::Window* w = Open("QORTFRM18", "Loading...");
  EXPECT_EQ(task_.IsMainProgramRunning(), nullptr);
  // The same window matches once its title changes, so the title has to be read at each call and
  // not remembered.
  platform::SetWindowTitle(w, "Corvantis - 2018");
  EXPECT_EQ(task_.IsMainProgramRunning(), w);
}

}  // namespace
