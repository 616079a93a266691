// --journal-failure retry|cancel: the answer to the journal writer's
// OK/Cancel message when nobody is at a terminal to give one. On a terminal
// the message is shown there and the user answers.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "platform/framework/message_box.h"
#include "tools/command.h"

namespace tool {
namespace {

// An unattended retry must end: after this many OKs the answer is Cancel.
constexpr int kMaxUnattendedRetries = 3;

bool g_retry = false;
int g_retriesGiven = 0;

platform::MessageBoxResult AskOnTerminal(const std::string& text, platform::MessageBoxButtons buttons) {
  std::fprintf(stderr, "\n%s\n\n", text.c_str());
  if (buttons == platform::kMbOk) {
    std::fprintf(stderr, "[press Enter] ");
    std::string line;
    std::getline(std::cin, line);
    return platform::kIdOk;
  }
  for (;;) {
    std::fprintf(stderr, "[O]K to try again, [C]ancel? ");
    std::fflush(stderr);
    std::string line;
    if (!std::getline(std::cin, line)) return platform::kIdCancel;
    if (line == "o" || line == "O" || line == "ok" || line == "OK") return platform::kIdOk;
    if (line == "c" || line == "C" || line == "cancel" || line == "Cancel") return platform::kIdCancel;
  }
}

platform::MessageBoxResult Answer(const std::string& text, platform::MessageBoxButtons buttons) {
  if (::isatty(STDIN_FILENO) && ::isatty(STDERR_FILENO)) return AskOnTerminal(text, buttons);
  std::fprintf(stderr, "\n%s\n", text.c_str());
  if (buttons == platform::kMbOk) return platform::kIdOk;
  if (g_retry && g_retriesGiven < kMaxUnattendedRetries) {
    ++g_retriesGiven;
    std::fprintf(stderr, "(answered OK by --journal-failure retry, %d of %d)\n", g_retriesGiven,
                 kMaxUnattendedRetries);
    return platform::kIdOk;
  }
  std::fprintf(stderr, "(answered Cancel by --journal-failure)\n");
  return platform::kIdCancel;
}

const bool kInstalled = (platform::SetMessageBoxHandler(Answer), true);

GlobalOptionRegistrar journalFailure({
    "journal-failure",
    "retry|cancel",
    "how a journal that cannot be written is answered without a terminal: retry (OK, at most 3 times) "
    "or cancel (the default); on a terminal the question is asked there",
    [](const std::string& value, std::string* error) {
      if (value == "retry") {
        g_retry = true;
      } else if (value == "cancel") {
        g_retry = false;
      } else {
        *error = "expected retry or cancel, not '" + value + "'";
        return false;
      }
      return true;
    },
});

}  // namespace
}  // namespace tool
