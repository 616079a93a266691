// The progress window: template 200 as the runs see it, the 16-bit range,
// the bar's bounds, and the messages each step dispatches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/framework/app.h"
#include "platform/framework/dialog.h"
#include "platform/framework/message.h"
#include "platform/framework/window_backend.h"
#include "platform/framework/windows.h"
#include "ui/progress.h"

namespace {

using platform::Message;
using platform::Window;

// Records what the modeless loop offers the application and when it idles.
class RecordingApp : public platform::Application {
 public:
  // Returning true marks the message as used up, so the loop does not dispatch it. The default
  // value of consume matches none of the messages posted here.
  bool PreTranslateMessage(Message* msg) override {
    events.push_back("pre:" + std::to_string(msg->message));
    return msg->message == consume;
  }
  bool OnIdle(int32_t count) override {
    events.push_back("idle:" + std::to_string(count));
    return false;
  }
  std::vector<std::string> events;
  uint32_t consume = 0xFFFFFFFF;
};

// Stands in for another window of the application and records what really reaches its procedure.
// Proc is static because it is registered as a plain function, with the object passed as ctx.
struct Target {
  std::vector<uint32_t> got;
  static intptr_t Proc(void* ctx, Window*, uint32_t msg, uintptr_t, intptr_t) {
    static_cast<Target*>(ctx)->got.push_back(msg);
    return 0;
  }
};

class ProgressTest : public ::testing::Test {
 protected:
  // The backend must be in place before any window is created, and messages left over from earlier
  // tests are dropped. Setting state_.app does not yet make app_ current: a test that wants it
  // installs a ModuleStateGuard, and the others run without an application.
  void SetUp() override {
    backend_ = platform::MakeNullBackend();
    platform::SetWindowBackend(backend_.get());
    platform::DiscardPendingMessages();
    state_.app = &app_;
    target_ = platform::CreateWindowEntry("TestTarget", "target");
    platform::SetWindowProc(target_, Target::Proc, &targetLog_);
  }
  // Detaches the procedure before destroying the target, so the destruction is not logged. The
  // backend is uninstalled last, while backend_ still owns it, so no dangling pointer stays
  // registered.
  void TearDown() override {
    platform::SetWindowProc(target_, nullptr, nullptr);
    platform::DestroyWindowEntry(target_);
    platform::DiscardPendingMessages();
    platform::SetWindowBackend(nullptr);
  }

  int32_t Pos(const zCvDBRdxProgress& p) { return int32_t(platform::SendMessage(p.progressBar, platform::kPbmGetPos)); }
  // The last argument picks the end of the range: 0 asks for the upper limit and nonzero for the
  // lower, as with PBM_GETRANGE.
  int32_t High(const zCvDBRdxProgress& p) {
    return int32_t(platform::SendMessage(p.progressBar, platform::kPbmGetRange, 0));
  }
  int32_t Low(const zCvDBRdxProgress& p) {
    return int32_t(platform::SendMessage(p.progressBar, platform::kPbmGetRange, 1));
  }

  std::unique_ptr<platform::WindowBackend> backend_;
  RecordingApp app_;
  platform::ModuleState state_;
  Window* target_ = nullptr;
  Target targetLog_;
};

TEST_F(ProgressTest, OpensTemplate200ShownAndCentred) {
  // Other top-level windows may exist already, so the test compares with this list instead of
  // expecting a single window.
  std::vector<Window*> before = platform::TopLevelWindows();
  auto p = std::make_unique<zCvDBRdxProgress>();
  Window* w = p->window();
  ASSERT_NE(w, nullptr);
  ASSERT_NE(p->progressBar, nullptr);
  EXPECT_TRUE(platform::IsWindowVisible(w));
  EXPECT_EQ(platform::GetClassName(w), "#32770");
  EXPECT_EQ(platform::GetWindowText(w), "Corvantis - Clientra Tune-Up");
  EXPECT_EQ(platform::GetDlgCtrlID(p->progressBar), 201);
  EXPECT_EQ(platform::GetClassName(p->progressBar), "msctls_progress32");
  EXPECT_EQ(platform::GetParent(p->progressBar), w);

  // 272 by 57 dialog units of the shell font, in the middle of the screen.
  platform::PixelRect r = platform::GetWindowRect(w);
  // With base units of 6 by 13 pixels, 272 * 6 / 4 = 408 and 57 * 13 / 8 = 92.6, rounded to 93.
  EXPECT_EQ(r.width(), 408);
  EXPECT_EQ(r.height(), 93);
  platform::PixelRect screen = backend_->ScreenRect();
  EXPECT_EQ(r.left, (screen.width() - 408) / 2);
  EXPECT_EQ(r.top, (screen.height() - 93) / 2);

  // One new top-level window, with the text and the bar as its children.
  std::vector<Window*> after = platform::TopLevelWindows();
  ASSERT_EQ(after.size(), before.size() + 1);
  EXPECT_EQ(after.back(), w);
  std::vector<Window*> kids = platform::ChildWindows(w);
  ASSERT_EQ(kids.size(), 2u);
  EXPECT_EQ(kids[0]->controlId, 202);
  EXPECT_EQ(platform::GetWindowText(kids[0]), "Reindexing Database");
  EXPECT_EQ(kids[1], p->progressBar);

  p->SetText("Reindexing clientra databases...");
  EXPECT_EQ(platform::GetWindowText(kids[0]), "Reindexing clientra databases...");

  p.reset();
  EXPECT_FALSE(platform::IsWindowEntry(w));
  EXPECT_EQ(platform::TopLevelWindows().size(), before.size());
}

TEST_F(ProgressTest, RangeKeepsOnlyItsLow16Bits) {
  const struct {
    // The upper limit is range & 0xFFFF: 70000 - 65536 = 4464, 65536 wraps to 0, and -1 becomes
    // 65535.
    int32_t range, high;
  } cases[] = {{5, 5}, {0, 0}, {70000, 4464}, {65535, 65535}, {65536, 0}, {-1, 65535}};
  zCvDBRdxProgress p;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    p.SetProgress(0, c.range);
    EXPECT_EQ(Low(p), 0);
    EXPECT_EQ(High(p), c.high);
  }
}

TEST_F(ProgressTest, BarRunsFromEmptyToFullAndZeroLeavesThePosition) {
  zCvDBRdxProgress p;
  p.SetProgress(0, 5);
  EXPECT_EQ(Pos(p), 0);
  for (int32_t i = 1; i <= 5; ++i) {
    p.SetProgress(i, 5);
    EXPECT_EQ(Pos(p), i);
  }
  EXPECT_EQ(Pos(p), High(p));
  // A new phase sets the range but not the position.
  p.SetProgress(0, 20);
  EXPECT_EQ(High(p), 20);
  EXPECT_EQ(Pos(p), 5);
}

TEST_F(ProgressTest, PositionsOutsideTheRangeAreClampedByTheBar) {
  zCvDBRdxProgress p;
  p.SetProgress(0, 10);
  // 12 stops at the upper limit 10. The -3 below is passed on as a position and stops at 0, unlike
  // an exact 0, which does not move the bar.
  p.SetProgress(12, 10);
  EXPECT_EQ(Pos(p), 10);
  p.SetProgress(-3, 10);
  EXPECT_EQ(Pos(p), 0);
  // The range of 70000 is 4464: position 5000 stops there.
  p.SetProgress(0, 70000);
  p.SetProgress(5000, 70000);
  EXPECT_EQ(Pos(p), 4464);
}

TEST_F(ProgressTest, EmptyRangeShowsAndHoldsAtZero) {
  zCvDBRdxProgress p;
  // The window opens visible, so it is hidden first; otherwise the visibility check would pass
  // without SetProgress doing anything.
  platform::ShowWindow(p.window(), platform::kSwHide);
  p.SetProgress(0, 0);
  EXPECT_TRUE(platform::IsWindowVisible(p.window()));
  EXPECT_EQ(High(p), 0);
  p.SetProgress(1, 0);
  EXPECT_EQ(Pos(p), 0);
}

TEST_F(ProgressTest, ZeroPositionShowsAgainAfterHiding) {
  zCvDBRdxProgress p;
  p.SetProgress(0, 3);
  platform::ShowWindow(p.window(), platform::kSwHide);
  EXPECT_FALSE(platform::IsWindowVisible(p.window()));
  p.SetProgress(1, 3);  // only position 0 shows
  EXPECT_FALSE(platform::IsWindowVisible(p.window()));
  p.SetProgress(0, 3);
  EXPECT_TRUE(platform::IsWindowVisible(p.window()));
}

TEST_F(ProgressTest, EachStepDispatchesWhatWaitsWithOneIdleCallPerMessage) {
  // Makes app_ the current application for this test. Being declared before the window, it is
  // undone after the window is destroyed.
  platform::ModuleStateGuard guard(&state_);
  zCvDBRdxProgress p;
  // Paint requests of the window's own creation are not part of this.
  platform::ValidateWindow(p.window());

  platform::PostMessage(target_, 0x501);
  platform::PostMessage(target_, 0x502);
  // A thread message belongs to no window. The application is offered it, but it never reaches the
  // target, so 0x503 is missing from targetLog_ at the end.
  platform::PostThreadMessage(0x503);
  platform::PostMessage(target_, 0x504);
  app_.consume = 0x504;

  // Position 0 dispatches nothing.
  p.SetProgress(0, 10);
  EXPECT_TRUE(app_.events.empty());
  EXPECT_EQ(platform::PendingMessageCount(), 4u);

  // A nonzero position empties the whole queue within the call, not just one message per step.
  p.SetProgress(3, 10);
  EXPECT_EQ(Pos(p), 3);
  EXPECT_EQ(platform::PendingMessageCount(), 0u);
  // Every message offered was followed by exactly one idle call with count
  // 0, in the order posted; a paint of the window itself may come last.
  ASSERT_GE(app_.events.size(), 8u);
  // Events come in pairs, one offer and one idle call, so the four posted messages give at least
  // eight and the total must be even.
  ASSERT_EQ(app_.events.size() % 2, 0u);
  std::vector<std::string> offered;
  for (size_t i = 0; i < app_.events.size(); i += 2) {
    EXPECT_EQ(app_.events[i].rfind("pre:", 0), 0u) << app_.events[i];
    EXPECT_EQ(app_.events[i + 1], "idle:0");
    offered.push_back(app_.events[i]);
  }
  std::vector<std::string> first4(offered.begin(), offered.begin() + 4);
  // The log holds decimal numbers: 0x501 is 1281, and so on up to 0x504, which is 1284.
  EXPECT_EQ(first4, (std::vector<std::string>{"pre:1281", "pre:1282", "pre:1283", "pre:1284"}));
  for (size_t i = 4; i < offered.size(); ++i) EXPECT_EQ(offered[i], "pre:" + std::to_string(platform::kWmPaint));
  // What the application consumed is not dispatched; the rest is.
  EXPECT_EQ(targetLog_.got, (std::vector<uint32_t>{0x501, 0x502}));
}

TEST_F(ProgressTest, KeysAreTranslatedAndTheirCharactersDispatchedInTheSameStep) {
  platform::ModuleStateGuard guard(&state_);
  zCvDBRdxProgress p;
  // Only the key press is posted. Translating it queues a character message, which the same call
  // must still pick up, so the loop has to run until the queue is empty.
  platform::PostMessage(target_, platform::kWmKeyDown, 'Q');
  p.SetProgress(1, 2);
  EXPECT_EQ(targetLog_.got, (std::vector<uint32_t>{platform::kWmKeyDown, platform::kWmChar}));
  EXPECT_EQ(platform::PendingMessageCount(), 0u);
}

TEST_F(ProgressTest, WithoutAnApplicationMessagesAreStillDispatched) {
  // No guard is installed here. This assertion makes sure that no application is left current from
  // elsewhere, which would hide the case being tested.
  ASSERT_EQ(platform::CurrentApp(), nullptr);
  zCvDBRdxProgress p;
  platform::PostMessage(target_, 0x505);
  p.SetProgress(1, 4);
  EXPECT_EQ(targetLog_.got, (std::vector<uint32_t>{0x505}));
  EXPECT_EQ(Pos(p), 1);
}

}  // namespace
