// The thread message queue: order, filters, paint requests, dispatch, and
// queues that belong to threads.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/framework/message.h"

namespace {

using platform::Message;
using platform::Window;

// Handles only: the queue never looks inside a window.
Window* Handle(int i) {
  // Static storage gives eight distinct addresses that last for the whole run. An index must stay
  // within 0 to 7, the same range that TearDown clears.
  static char slots[8];
  return reinterpret_cast<Window*>(&slots[i]);
}

// A window procedure that logs its calls. The context pointer given to SetWindowProc comes back as
// ctx, so the Recorder must live as long as the registration.
struct Recorder {
  std::vector<std::string> seen;
  static intptr_t Proc(void* ctx, Window* w, uint32_t msg, uintptr_t wp, intptr_t lp) {
    auto* r = static_cast<Recorder*>(ctx);
    // Numbers are logged in decimal: message 0x401 with parameters 7 and -3 becomes "1025:7:-3".
    r->seen.push_back(std::to_string(msg) + ":" + std::to_string(wp) + ":" + std::to_string(lp));
    // A result computed from wp lets a caller see that the answer came from this procedure: 7
    // gives 14.
    return intptr_t(wp) * 2;
  }
};

class MessageQueueTest : public ::testing::Test {
 protected:
  // Tests run one after another on the same thread and share its queue, so leftovers of an earlier
  // test must go first.
  void SetUp() override { platform::DiscardPendingMessages(); }
  void TearDown() override {
    // Registrations point at rec, which dies with the fixture, so every slot is cleared whether or
    // not the test used it.
    for (int i = 0; i < 8; ++i) platform::SetWindowProc(Handle(i), nullptr, nullptr);
    platform::DiscardPendingMessages();
  }
  Recorder rec;
};

TEST_F(MessageQueueTest, PeekTakesInOrderAndNoRemoveLeavesTheMessage) {
  platform::SetWindowProc(Handle(0), Recorder::Proc, &rec);
  platform::PostMessage(Handle(0), platform::kWmUser + 1, 10, 20);
  platform::PostThreadMessage(platform::kWmUser + 2, 30, 40);
  Message m;
  ASSERT_TRUE(platform::PeekMessage(&m, nullptr, 0, 0, platform::kPeekNoRemove));
  EXPECT_EQ(m.message, platform::kWmUser + 1u);
  // The peek above copied the first message but left it queued, so both still count and the next
  // plain peek returns the same one.
  EXPECT_EQ(platform::PendingMessageCount(), 2u);
  ASSERT_TRUE(platform::PeekMessage(&m));
  EXPECT_EQ(m.window, Handle(0));
  EXPECT_EQ(m.wParam, 10u);
  EXPECT_EQ(m.lParam, 20);
  ASSERT_TRUE(platform::PeekMessage(&m));
  // A message posted to the thread carries no window.
  EXPECT_EQ(m.window, nullptr);
  EXPECT_EQ(m.message, platform::kWmUser + 2u);
  EXPECT_FALSE(platform::PeekMessage(&m));
}

TEST_F(MessageQueueTest, FiltersByWindowAndRangeSkipOthersWithoutLosingThem) {
  platform::SetWindowProc(Handle(0), Recorder::Proc, &rec);
  platform::SetWindowProc(Handle(1), Recorder::Proc, &rec);
  platform::PostMessage(Handle(0), 0x500);
  platform::PostMessage(Handle(1), 0x600);
  platform::PostMessage(Handle(1), 0x700);
  Message m;
  // The search passes over 0x500 and 0x600 to reach 0x700. The skipped messages keep their places
  // and come out below.
  ASSERT_TRUE(platform::PeekMessage(&m, Handle(1), 0x650, 0x750));
  EXPECT_EQ(m.message, 0x700u);
  // Both filters must match: 0x600 lies in the range but belongs to the other window, and window 0
  // has only 0x500.
  EXPECT_FALSE(platform::PeekMessage(&m, Handle(0), 0x600, 0x800));
  ASSERT_TRUE(platform::PeekMessage(&m, Handle(1)));
  EXPECT_EQ(m.message, 0x600u);
  ASSERT_TRUE(platform::PeekMessage(&m));
  EXPECT_EQ(m.message, 0x500u);
}

TEST_F(MessageQueueTest, DispatchAndSendReachTheProcedure) {
  platform::SetWindowProc(Handle(0), Recorder::Proc, &rec);
  Message m;
  m.window = Handle(0);
  m.message = 0x401;
  m.wParam = 7;
  m.lParam = -3;
  EXPECT_EQ(platform::DispatchMessage(&m), 14);
  // Sending calls the procedure directly and returns its result, 5 doubled, with nothing to take
  // from the queue.
  EXPECT_EQ(platform::SendMessage(Handle(0), 0x402, 5, 6), 10);
  // A thread message and a window without a procedure go nowhere.
  m.window = nullptr;
  EXPECT_EQ(platform::DispatchMessage(&m), 0);
  EXPECT_EQ(platform::SendMessage(Handle(3), 0x402, 5, 6), 0);
  // Just two entries: the thread message and the send to a window without a procedure left no
  // trace.
  EXPECT_EQ(rec.seen, (std::vector<std::string>{"1025:7:-3", "1026:5:6"}));
}

TEST_F(MessageQueueTest, TranslateAddsACharacterAfterAKey) {
  platform::SetWindowProc(Handle(0), Recorder::Proc, &rec);
  Message key;
  key.window = Handle(0);
  key.message = platform::kWmKeyDown;
  key.wParam = 'A';
  // The key message itself was never queued, so the character found below can only come from this
  // call.
  EXPECT_TRUE(platform::TranslateMessage(&key));
  key.wParam = 0x10;  // a key without a character
  EXPECT_FALSE(platform::TranslateMessage(&key));
  Message m;
  ASSERT_TRUE(platform::PeekMessage(&m));
  EXPECT_EQ(m.message, platform::kWmChar);
  EXPECT_EQ(m.wParam, uintptr_t('A'));
  EXPECT_FALSE(platform::PeekMessage(&m));
}

TEST_F(MessageQueueTest, PaintComesAfterPostedMessagesAndEndsWhenPainted) {
  platform::SetWindowProc(Handle(0), Recorder::Proc, &rec);
  platform::InvalidateWindow(Handle(0));
  platform::InvalidateWindow(Handle(0));  // one request however often asked
  platform::PostMessage(Handle(0), 0x500);
  Message m;
  // The paint was requested first, yet the posted message comes out ahead of it.
  ASSERT_TRUE(platform::PeekMessage(&m));
  EXPECT_EQ(m.message, 0x500u);
  ASSERT_TRUE(platform::PeekMessage(&m, nullptr, 0, 0, platform::kPeekNoRemove));
  EXPECT_EQ(m.message, platform::kWmPaint);
  EXPECT_TRUE(platform::NeedsPaint(Handle(0)));
  // Dispatching ends the request even though Recorder::Proc does nothing about painting. Until
  // then, a peek without removal leaves it standing.
  platform::DispatchMessage(&m);
  EXPECT_FALSE(platform::NeedsPaint(Handle(0)));
  EXPECT_FALSE(platform::PeekMessage(&m));
  // Taking a paint away also ends it, so a loop that swallows it stops.
  platform::InvalidateWindow(Handle(0));
  ASSERT_TRUE(platform::PeekMessage(&m));
  EXPECT_FALSE(platform::PeekMessage(&m));
}

TEST_F(MessageQueueTest, RemovingTheProcedureDropsTheWindowsMessages) {
  platform::SetWindowProc(Handle(0), Recorder::Proc, &rec);
  platform::SetWindowProc(Handle(1), Recorder::Proc, &rec);
  platform::PostMessage(Handle(0), 0x500);
  platform::PostMessage(Handle(1), 0x501);
  platform::InvalidateWindow(Handle(0));
  // This discards both the posted 0x500 and the paint request of window 0, while 0x501 for the
  // other window stays.
  platform::SetWindowProc(Handle(0), nullptr, nullptr);
  EXPECT_FALSE(platform::HasWindowProc(Handle(0)));
  Message m;
  ASSERT_TRUE(platform::PeekMessage(&m));
  EXPECT_EQ(m.window, Handle(1));
  EXPECT_FALSE(platform::PeekMessage(&m));
}

TEST_F(MessageQueueTest, AWindowsMessagesGoToItsOwnersQueue) {
  // The window belongs to this thread; another thread posts to it and to
  // its own queue.
  platform::SetWindowProc(Handle(0), Recorder::Proc, &rec);
  // Both flags start as the opposite of what is expected, so neither check can pass unless the
  // thread sets it.
  bool otherSawOwn = false, otherSawWindows = true;
  std::thread t([&] {
    platform::PostMessage(Handle(0), 0x510);
    platform::PostThreadMessage(0x511);
    Message m;
    // Equal bounds select a single message number, since both ends of the range are included.
    otherSawOwn = platform::PeekMessage(&m, nullptr, 0x511, 0x511);
    otherSawWindows = platform::PeekMessage(&m, nullptr, 0x510, 0x510);
  });
  // Joining first guarantees that the post has happened and that the flags can be read without a
  // race.
  t.join();
  EXPECT_TRUE(otherSawOwn);
  EXPECT_FALSE(otherSawWindows);
  Message m;
  ASSERT_TRUE(platform::PeekMessage(&m));
  EXPECT_EQ(m.message, 0x510u);
  EXPECT_FALSE(platform::PeekMessage(&m));
}

TEST_F(MessageQueueTest, SourcesArePumpedByPeekAndQuitEndsGetMessage) {
  struct Source : platform::MessageSource {
    int pumps = 0;
    void Pump() override {
      // Only the first pump posts, which gives GetMessage one message to return. The source is a
      // local, so it has to be removed before the test ends.
      if (++pumps == 1) platform::PostThreadMessage(0x520);
    }
  } source;
  platform::AddMessageSource(&source);
  Message m;
  ASSERT_TRUE(platform::GetMessage(&m));
  EXPECT_EQ(m.message, 0x520u);
  platform::PostQuitMessage(3);
  // The quit makes GetMessage return false, but the message is still filled in, with the exit code
  // in wParam.
  EXPECT_FALSE(platform::GetMessage(&m));
  EXPECT_EQ(m.message, platform::kWmQuit);
  EXPECT_EQ(m.wParam, 3u);
  platform::RemoveMessageSource(&source);
  int before = source.pumps;
  platform::PeekMessage(&m);
  EXPECT_EQ(source.pumps, before);
}

// The host may ask to quit before a run dispatches its own null message:
// the quit must wait behind it, and behind anything posted later.
TEST_F(MessageQueueTest, QuitComesOutOnlyWhenNothingElseIsQueued) {
  platform::SetWindowProc(Handle(0), Recorder::Proc, &rec);
  platform::PostQuitMessage(7);
  platform::PostThreadMessage(platform::kWmNull);
  platform::InvalidateWindow(Handle(0));
  Message m;
  ASSERT_TRUE(platform::GetMessage(&m));
  EXPECT_EQ(m.message, platform::kWmNull);
  platform::PostMessage(Handle(0), platform::kWmUser + 5);
  // Peeking without removal leaves it, and a window filter never takes it.
  ASSERT_TRUE(platform::PeekMessage(&m, nullptr, 0, 0, platform::kPeekNoRemove));
  EXPECT_EQ(m.message, platform::kWmUser + 5u);
  ASSERT_TRUE(platform::PeekMessage(&m));
  EXPECT_EQ(m.message, platform::kWmUser + 5u);
  // The quit is already waiting, but the window filter passes over it and finds the paint.
  ASSERT_TRUE(platform::PeekMessage(&m, Handle(0), 0, 0, platform::kPeekNoRemove));
  EXPECT_EQ(m.message, platform::kWmPaint);
  // Before the paint, and whatever the range asked for.
  ASSERT_TRUE(platform::PeekMessage(&m, nullptr, platform::kWmUser, platform::kWmUser, platform::kPeekNoRemove));
  EXPECT_EQ(m.message, platform::kWmQuit);
  // Neither the waiting quit nor the outstanding paint request is included in this count.
  EXPECT_EQ(platform::PendingMessageCount(), 0u);
  EXPECT_FALSE(platform::GetMessage(&m));
  EXPECT_EQ(m.message, platform::kWmQuit);
  EXPECT_EQ(m.window, nullptr);
  EXPECT_EQ(m.wParam, 7u);
  // Taken once; then the paint.
  ASSERT_TRUE(platform::PeekMessage(&m));
  EXPECT_EQ(m.message, platform::kWmPaint);
  EXPECT_FALSE(platform::PeekMessage(&m));
}

TEST(MessageParam, SixteenBitHalves) {
  // Each half keeps only its low 16 bits: 70000 - 65536 = 4464.
  intptr_t p = platform::MakeLParam(0, 70000);
  EXPECT_EQ(platform::LowWord(p), 0);
  EXPECT_EQ(platform::HighWord(p), 4464);
  // 0x1FFFF loses its top bit and becomes 0xFFFF. The halves read back as 65535, not as -1.
  p = platform::MakeLParam(0x1FFFF, 0xFFFF);
  EXPECT_EQ(platform::LowWord(p), 0xFFFF);
  EXPECT_EQ(platform::HighWord(p), 0xFFFF);
}

}  // namespace
