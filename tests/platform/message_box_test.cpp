/*
 * Checks what ShowMessageBox answers with and without a handler installed. The handler outlasts a
 * test, so both tests keep the one SetMessageBoxHandler returned and put it back at the end.
 */
#include <gtest/gtest.h>

#include "platform/framework/message_box.h"

using namespace platform;

TEST(MessageBox, WithoutHandlerCancelIsTheAnswer) {
  MessageBoxHandler previous = SetMessageBoxHandler(nullptr);
  EXPECT_EQ(ShowMessageBox("text", kMbOkCancel), kIdCancel);
  EXPECT_EQ(ShowMessageBox("text", kMbOk), kIdOk);
  SetMessageBoxHandler(previous);
}

TEST(MessageBox, HandlerAnswersAndSeesTheText) {
  std::string seen;
  MessageBoxButtons buttons = kMbOk;
  // The lambda refers to locals of this test, so it must be replaced before the test returns.
  MessageBoxHandler previous = SetMessageBoxHandler([&](const std::string& text, MessageBoxButtons b) {
    seen = text;
    buttons = b;
    return kIdOk;
  });
  EXPECT_EQ(ShowMessageBox("retry?", kMbOkCancel), kIdOk);
  EXPECT_EQ(seen, "retry?");
  EXPECT_EQ(buttons, kMbOkCancel);
  // An OK-only box has no other answer, whatever the handler says.
  SetMessageBoxHandler([](const std::string&, MessageBoxButtons) { return kIdCancel; });
  EXPECT_EQ(ShowMessageBox("note", kMbOk), kIdOk);
  MessageBoxHandler mine = SetMessageBoxHandler(previous);
  EXPECT_TRUE(bool(mine));
}
