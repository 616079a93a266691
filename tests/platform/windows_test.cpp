/*
 * Checks the list of window entries: search by class, titles, and removal together with children.
 * A search takes the last hit as its starting point and goes on behind it, with null meaning from
 * the start. The fixture remembers each entry it makes and destroys them after the test.
 */
#include "platform/framework/windows.h"

#include <gtest/gtest.h>

namespace {

class WindowsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Destroying a parent takes its children along, so a child made later may already be gone when
    // its turn comes; that is harmless.
    for (platform::Window* w : made_) platform::DestroyWindowEntry(w);
  }
  platform::Window* Make(const std::string& cls, const std::string& title, platform::Window* parent = nullptr) {
    platform::Window* w = platform::CreateWindowEntry(cls, title, parent);
    made_.push_back(w);
    return w;
  }
  std::vector<platform::Window*> made_;
};

TEST_F(WindowsTest, FindsTopLevelWindowsOfAClassInOrder) {
  platform::Window* a = Make("FrameA", "first");
  Make("Other", "x");
  platform::Window* b = Make("framea", "second");  // class names without regard to case
  platform::Window* dialog = Make("#32770", "dialog");
  // Has the wanted class but a parent, so the search must end after b without reaching it.
  Make("FrameA", "child", dialog);  // children are not top-level

  EXPECT_EQ(platform::FindNextWindowOfClass(nullptr, "FRAMEA"), a);
  EXPECT_EQ(platform::FindNextWindowOfClass(a, "FrameA"), b);
  EXPECT_EQ(platform::FindNextWindowOfClass(b, "FrameA"), nullptr);
  EXPECT_EQ(platform::FindNextWindowOfClass(nullptr, "Missing"), nullptr);
  EXPECT_EQ(platform::ChildWindows(dialog).size(), 1u);
}

TEST_F(WindowsTest, DestroyedWindowsLeaveTheListWithTheirChildren) {
  platform::Window* top = Make("Frame", "top");
  platform::Window* child = Make("Static", "text", top);
  platform::SetWindowTitle(top, "renamed");
  EXPECT_EQ(platform::GetWindowTitle(top), "renamed");

  platform::DestroyWindowEntry(top);
  EXPECT_FALSE(platform::IsWindowEntry(top));
  EXPECT_FALSE(platform::IsWindowEntry(child));
  EXPECT_EQ(platform::GetWindowTitle(top), "");
  EXPECT_EQ(platform::FindNextWindowOfClass(top, "Frame"), nullptr);  // a gone `after` ends the search
  platform::DestroyWindowEntry(top);                                   // twice is harmless
  // Both entries are gone, so TearDown is left with nothing to destroy.
  made_.clear();
}

}  // namespace
