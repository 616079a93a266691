// Dialogs and what their backends show: the bar's messages, paint requests
// and their dispatch, the JSON lines and the terminal line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/framework/dialog.h"
#include "platform/framework/message.h"
#include "platform/framework/window_backend.h"
#include "platform/framework/windows.h"

namespace {

using platform::DialogSurface;
using platform::DialogView;
using platform::Window;

// Both controls carry kWsVisible but the dialog itself does not, so a dialog made from this starts
// hidden until ShowWindow. The tests reach the text by id 10 and the bar by id 11, so those ids
// must stay as they are.
platform::DialogTemplate SmallTemplate(const std::string& caption = "Box") {
  platform::DialogTemplate t;
  t.id = 900;
  t.style = platform::kWsPopup | platform::kWsCaption;
  t.cx = 100;
  t.cy = 40;
  t.caption = caption;
  t.items.push_back({10, platform::kStaticClass, "hello", 4, 4, 92, 10,
                     platform::kWsChild | platform::kWsVisible, 0});
  t.items.push_back({11, platform::kProgressClass, "", 4, 20, 92, 10,
                     platform::kWsChild | platform::kWsVisible | platform::kWsBorder, 0});
  return t;
}

// A backend that writes down what each surface is told.
class RecordingBackend : public platform::WindowBackend {
 public:
  // Keeps a plain pointer to the backend and logs through it even in its destructor, so the
  // backend must outlive its surfaces. That holds here because the dialogs are locals of the test
  // body and go before the fixture's backend_.
  struct Surface : DialogSurface {
    RecordingBackend* b;
    explicit Surface(RecordingBackend* b) : b(b) {}
    ~Surface() override { b->log.push_back("gone"); }
    void Changed(const DialogView& v, Change c) override {
      // Indexed by the Change value, so the entries must stay in the order of that enumeration,
      // with one for each of its values.
      static const char* kNames[] = {"created", "text", "caption", "range", "position", "shown", "hidden", "moved"};
      b->log.push_back(kNames[c]);
      b->last = v;
    }
    void Paint(const DialogView& v) override {
      // Takes for granted that the view has a progress item, as SmallTemplate gives it. The
      // position logged is the one at the time of painting.
      b->log.push_back("paint:" + std::to_string(v.First(DialogView::kProgress)->position));
    }
  };
  const char* name() const override { return "recording"; }
  std::unique_ptr<DialogSurface> CreateSurface(Window*, const DialogView&) override {
    return std::make_unique<Surface>(this);
  }
  platform::PixelRect ScreenRect() override { return {0, 0, 800, 600}; }
  std::vector<std::string> log;
  DialogView last;
};

class DialogTest : public ::testing::Test {
 protected:
  // Discarding what is queued keeps Pump from dispatching messages that an earlier test left
  // behind.
  void SetUp() override {
    platform::SetWindowBackend(&backend_);
    platform::DiscardPendingMessages();
  }
  // The backend has to be uninstalled here, before backend_ is destroyed with the fixture, or the
  // platform would keep a dangling pointer.
  void TearDown() override {
    platform::SetWindowBackend(nullptr);
    platform::DiscardPendingMessages();
  }
  // Empties the queue without waiting: the loop ends as soon as PeekMessage finds nothing. Paint
  // requests reach the surface through here.
  void Pump() {
    platform::Message m;
    while (platform::PeekMessage(&m)) platform::DispatchMessage(&m);
  }
  RecordingBackend backend_;
};

TEST_F(DialogTest, BarAnswersAndClampsItsMessages) {
  platform::Dialog d;
  ASSERT_TRUE(d.CreateModeless(SmallTemplate()));
  EXPECT_FALSE(d.CreateModeless(SmallTemplate()));  // one window per dialog
  Window* bar = d.GetDlgItem(11);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(d.GetDlgItem(12), nullptr);
  using platform::SendMessage;
  EXPECT_EQ(SendMessage(bar, platform::kPbmGetRange, 0), 100);  // the bar's initial 0..100
  // Setting a range answers with the one before it, low limit in the low word and high limit in
  // the high word. The wParam of kPbmGetRange picks the limit: 1 asks for the low one, 0 for the
  // high one.
  EXPECT_EQ(SendMessage(bar, platform::kPbmSetRange, 0, platform::MakeLParam(2, 8)), platform::MakeLParam(0, 100));
  EXPECT_EQ(SendMessage(bar, platform::kPbmGetRange, 1), 2);
  EXPECT_EQ(SendMessage(bar, platform::kPbmGetPos), 2);  // pulled into the new range
  // Setting a position answers with the previous one: 2 here, then 5 on the next line, where 99 is
  // cut to the high limit of 8.
  EXPECT_EQ(SendMessage(bar, platform::kPbmSetPos, 5), 2);
  EXPECT_EQ(SendMessage(bar, platform::kPbmSetPos, 99), 5);
  EXPECT_EQ(SendMessage(bar, platform::kPbmGetPos), 8);
  // The step is signed, so it goes through intptr_t to keep its sign in the unsigned parameter. 8
  // - 10 = -2 lies below the range and becomes 2.
  EXPECT_EQ(SendMessage(bar, platform::kPbmDeltaPos, uintptr_t(intptr_t(-10))), 8);
  EXPECT_EQ(SendMessage(bar, platform::kPbmGetPos), 2);
  // Both 100000 and 70000 exceed 65535, so they show that limits and position are not held in 16
  // bits.
  SendMessage(bar, platform::kPbmSetRange32, 0, 100000);
  SendMessage(bar, platform::kPbmSetPos, 70000);
  EXPECT_EQ(SendMessage(bar, platform::kPbmGetPos), 70000);
}

TEST_F(DialogTest, ChangesOfAVisibleDialogArePaintedWhenDispatched) {
  platform::Dialog d;
  ASSERT_TRUE(d.CreateModeless(SmallTemplate()));
  Window* bar = d.GetDlgItem(11);
  platform::SendMessage(bar, platform::kPbmSetPos, 30);
  EXPECT_FALSE(platform::NeedsPaint(d.window()));  // hidden: nothing to paint
  d.ShowWindow(platform::kSwShowNormal);
  EXPECT_TRUE(platform::NeedsPaint(d.window()));
  platform::SendMessage(bar, platform::kPbmSetPos, 40);
  platform::SendMessage(bar, platform::kPbmSetPos, 40);  // no change, no news
  Pump();
  EXPECT_FALSE(platform::NeedsPaint(d.window()));
  // The 30 set while hidden is reported but not painted, and the second 40 adds no entry. Showing
  // the dialog and moving the bar to 40 end in a single paint, which draws the state at dispatch.
  EXPECT_EQ(backend_.log, (std::vector<std::string>{"created", "position", "shown", "position", "paint:40"}));
  d.DestroyWindow();
  EXPECT_EQ(backend_.log.back(), "gone");
  EXPECT_EQ(d.window(), nullptr);
}

TEST_F(DialogTest, WindowsAreListedAndCentredOnTheirOwner) {
  platform::Dialog owner, owned;
  ASSERT_TRUE(owner.CreateModeless(SmallTemplate("Owner")));
  owner.CenterWindow();
  platform::PixelRect o = platform::GetWindowRect(owner.window());
  EXPECT_EQ(o.width(), 150);  // 100 units of 6/4 pixels
  EXPECT_EQ(o.height(), 65);  // 40 units of 13/8 pixels
  // Without an owner the dialog is centred on ScreenRect, 800 by 600: left is 325, and top is 267
  // because 535 / 2 rounds down.
  EXPECT_EQ(o.left, (800 - 150) / 2);
  EXPECT_EQ(o.top, (600 - 65) / 2);

  platform::DialogTemplate small = SmallTemplate("Owned");
  small.cx = 40;
  small.cy = 16;
  ASSERT_TRUE(owned.CreateModeless(small, owner.window()));
  owned.CenterWindow();
  platform::PixelRect r = platform::GetWindowRect(owned.window());
  // The owned dialog is 40 * 6/4 = 60 by 16 * 13/8 = 26 pixels, so it lands at 325 + 45 = 370 and
  // 267 + 19 = 286.
  EXPECT_EQ(r.left, o.left + (150 - 60) / 2);
  EXPECT_EQ(r.top, o.top + (65 - 26) / 2);
  EXPECT_EQ(platform::GetParent(owned.window()), owner.window());

  // Both are top-level windows of the list, the controls their children.
  std::vector<Window*> top = platform::TopLevelWindows();
  EXPECT_NE(std::find(top.begin(), top.end(), owner.window()), top.end());
  EXPECT_NE(std::find(top.begin(), top.end(), owned.window()), top.end());
  EXPECT_EQ(platform::FindNextWindowOfClass(nullptr, "#32770") != nullptr, true);
  EXPECT_EQ(platform::ChildWindows(owner.window()).size(), 2u);
  EXPECT_EQ(platform::GetWindowTitle(owner.window()), "Owner");
  platform::SetWindowText(owner.window(), "Renamed");
  EXPECT_EQ(platform::GetWindowTitle(owner.window()), "Renamed");
  owner.SetDlgItemText(10, "changed");
  EXPECT_EQ(platform::GetWindowTitle(owner.GetDlgItem(10)), "changed");

  // Kept so that the lookups below can be asked about a window that is gone. They are expected to
  // answer false or an empty text.
  Window* gone = owner.window();
  owner.DestroyWindow();
  EXPECT_FALSE(platform::IsWindowEntry(gone));
  EXPECT_FALSE(platform::HasWindowProc(gone));
  EXPECT_EQ(platform::GetWindowText(gone), "");
}

// Output of the text backends, read back from a memory stream.
class Captured {
 public:
  // open_memstream stores through both addresses, so buf_ and len_ must be declared before f_.
  // Declared after it, their initializers would run later and wipe what the stream had stored.
  Captured() : f_(open_memstream(&buf_, &len_)) {}
  // The stream may still use the buffer until it is closed, so it is closed first. Freeing the
  // buffer is then left to the caller.
  ~Captured() {
    std::fclose(f_);
    std::free(buf_);
  }
  std::FILE* file() { return f_; }
  std::string text() {
    // buf_ and len_ are brought up to date by a flush or a close. The text is copied because later
    // output may move the buffer.
    std::fflush(f_);
    return std::string(buf_, len_);
  }

 private:
  char* buf_ = nullptr;
  size_t len_ = 0;
  std::FILE* f_;
};

TEST(DialogJsonBackend, OneLinePerChange) {
  Captured out;
  auto backend = platform::MakeJsonBackend(out.file());
  platform::SetWindowBackend(backend.get());
  {
    // The inner block ends the dialog while the backend is still installed, which is what writes
    // the "destroyed" line.
    platform::Dialog d;
    ASSERT_TRUE(d.CreateModeless(SmallTemplate("Tune \"up\"")));
    d.ShowWindow(platform::kSwShowNormal);
    d.ShowWindow(platform::kSwShowNormal);  // already shown: no line
    // The text is in Windows-1252: \xE9 and \x80 come out as the UTF-8 bytes C3 A9 and E2 82 AC,
    // and the backslash is escaped for JSON.
    d.SetDlgItemText(10, "caf\xE9 \x80 5\\6");
    Window* bar = d.GetDlgItem(11);
    platform::SendMessage(bar, platform::kPbmSetRange, 0, platform::MakeLParam(0, 4));
    platform::SendMessage(bar, platform::kPbmSetPos, 3);
    platform::SendMessage(bar, platform::kPbmSetPos, 3);
  }
  platform::SetWindowBackend(nullptr);
  EXPECT_EQ(out.text(),
            "{\"event\":\"created\",\"caption\":\"Tune \\\"up\\\"\",\"text\":\"hello\",\"range\":100,\"position\":0}\n"
            "{\"event\":\"shown\",\"caption\":\"Tune \\\"up\\\"\"}\n"
            "{\"event\":\"text\",\"caption\":\"Tune \\\"up\\\"\",\"text\":\"caf\xC3\xA9 \xE2\x82\xAC 5\\\\6\"}\n"
            "{\"event\":\"range\",\"caption\":\"Tune \\\"up\\\"\",\"range\":4}\n"
            "{\"event\":\"position\",\"caption\":\"Tune \\\"up\\\"\",\"position\":3,\"range\":4}\n"
            "{\"event\":\"destroyed\",\"caption\":\"Tune \\\"up\\\"\"}\n");
}

TEST(DialogTerminalBackend, RedrawsOneLineInPlaceAndClearsIt) {
  Captured out;
  auto backend = platform::MakeTerminalBackend(out.file(), 60);
  platform::SetWindowBackend(backend.get());
  std::string expected;
  {
    platform::Dialog d;
    ASSERT_TRUE(d.CreateModeless(SmallTemplate("Tune-Up")));
    EXPECT_EQ(out.text(), "");  // nothing while hidden
    Window* bar = d.GetDlgItem(11);
    platform::SendMessage(bar, platform::kPbmSetRange, 0, platform::MakeLParam(0, 10));
    d.ShowWindow(platform::kSwShowNormal);
    // \r goes back to the start of the line and \x1b[K erases from the end of the new text
    // onwards, so a shorter line leaves no rest of a longer one.
    expected += "\rTune-Up: hello [--------------------] 0/10\x1b[K";
    EXPECT_EQ(out.text(), expected);
    platform::SendMessage(bar, platform::kPbmSetPos, 3);
    // The bar has 20 cells, so 3 of 10 fills 20 * 3 / 10 = 6.
    expected += "\rTune-Up: hello [######--------------] 3/10\x1b[K";
    d.CenterWindow();  // a move changes nothing on the line
    EXPECT_EQ(out.text(), expected);
    // Cut to one character short of the 60 columns.
    d.SetDlgItemText(10, "a very long text that cannot fit in sixty columns at all");
    // The caption part takes 9 columns, the space and bar 23, and " 3/10" 5, which leaves 59 - 37
    // = 22 for the text, its three dots included. With " 10/10" below, one letter less fits.
    expected += "\rTune-Up: a very long text th... [######--------------] 3/10\x1b[K";
    EXPECT_EQ(out.text(), expected);
    d.ShowWindow(platform::kSwHide);
    expected += "\r\x1b[K";
    EXPECT_EQ(out.text(), expected);
    d.ShowWindow(platform::kSwShowNormal);
    platform::SendMessage(bar, platform::kPbmSetPos, 10);
    expected += "\rTune-Up: a very long text th... [######--------------] 3/10\x1b[K";
    expected += "\rTune-Up: a very long text t... [####################] 10/10\x1b[K";
  }
  // Destroying the visible dialog at the end of the block clears its line once more.
  expected += "\r\x1b[K";
  platform::SetWindowBackend(nullptr);
  EXPECT_EQ(out.text(), expected);
}

TEST(WindowMode, NamesRoundTripAndNoneShowsNothing) {
  for (const char* name : {"auto", "tty", "json", "none"}) {
    platform::WindowMode m;
    ASSERT_TRUE(platform::ParseWindowMode(name, &m));
    EXPECT_STREQ(platform::WindowModeName(m), name);
  }
  platform::WindowMode m;
  EXPECT_FALSE(platform::ParseWindowMode("x11", &m));
  EXPECT_FALSE(platform::ParseWindowMode("", &m));

  // The mode is shared by the whole program, so the former one is put back for the tests that
  // follow.
  platform::WindowMode before = platform::GetWindowMode();
  platform::SetWindowMode(platform::WindowMode::kNone);
  EXPECT_STREQ(platform::CurrentWindowBackend()->name(), "none");
  platform::SetWindowMode(platform::WindowMode::kJson);
  EXPECT_STREQ(platform::CurrentWindowBackend()->name(), "json");
  platform::SetWindowMode(before);
}

}  // namespace
