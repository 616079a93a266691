#include "ui/progress.h"

#include "platform/framework/app.h"
#include "platform/framework/dialog.h"
#include "platform/framework/message.h"
#include "platform/os/path.h"
#include "res/dialog_200.h"

namespace {

// Empties the thread's queue without waiting, as a modeless loop does:
// every message is offered to the application first, and each one is
// followed by one idle call. A quit is the host's, not the window's: it is
// asked for again and left for the host's own loop.
void DispatchPendingMessages() {
  platform::Message msg;
  while (platform::PeekMessage(&msg, nullptr, 0, 0, platform::kPeekRemove)) {
    if (msg.message == platform::kWmQuit) {
      platform::PostQuitMessage(int32_t(intptr_t(msg.wParam)));
      break;
    }
    platform::Application* app = platform::CurrentApp();
    if (!app || !app->PreTranslateMessage(&msg)) {
      platform::TranslateMessage(&msg);
      platform::DispatchMessage(&msg);
    }
    if (app) app->OnIdle(0);
  }
}

}  // namespace

zCvDBRdxProgress::zCvDBRdxProgress(platform::Window* parent) : dialog_(std::make_unique<platform::Dialog>()) {
  // A window that cannot be made leaves progressBar none, and the run goes
  // on without visible progress.
  dialog_->CreateModeless(res::ProgressDialogTemplate(), parent);
  progressBar = dialog_->GetDlgItem(res::kProgressBarId);
  dialog_->CenterWindow();
  dialog_->ShowWindow(platform::kSwShowNormal);
  text_ = platform::GetWindowText(dialog_->GetDlgItem(res::kProgressTextId));
  previousDisplay_ = platform::SetThreadWaitDisplay(this);
}

zCvDBRdxProgress::~zCvDBRdxProgress() {
  platform::SetThreadWaitDisplay(previousDisplay_);
  dialog_->DestroyWindow();
}

std::string zCvDBRdxProgress::WaitText(const platform::Activity& wait) {
  return "Waiting for " + platform::FileNamePart(std::string(wait.subject)) + ", " + std::string(wait.reason) +
         ", attempt " + std::to_string(wait.attempt) + " of " + std::to_string(wait.maximum);
}

void zCvDBRdxProgress::WaitStarts(const platform::Activity& wait) {
  if (!progressBar) return;
  dialog_->SetDlgItemText(res::kProgressTextId, WaitText(wait));
  waitShown_ = true;
}

void zCvDBRdxProgress::Pump() {
  if (progressBar) DispatchPendingMessages();
}

void zCvDBRdxProgress::WaitEnds() {
  if (!waitShown_) return;
  waitShown_ = false;
  dialog_->SetDlgItemText(res::kProgressTextId, text_);
}

platform::Window* zCvDBRdxProgress::window() const { return dialog_->window(); }

void zCvDBRdxProgress::SetText(const std::string& text) {
  text_ = text;
  dialog_->SetDlgItemText(res::kProgressTextId, text);
}

void zCvDBRdxProgress::SetProgress(int32_t position, int32_t range) {
  if (!progressBar) return;
  if (position == 0) {
    dialog_->ShowWindow(platform::kSwShowNormal);
    // The bounds travel as 16-bit halves: only the low 16 bits of range
    // reach the bar.
    platform::SendMessage(progressBar, platform::kPbmSetRange, 0, platform::MakeLParam(0, uint32_t(range)));
    return;
  }
  DispatchPendingMessages();
  platform::SendMessage(progressBar, platform::kPbmSetPos, uintptr_t(intptr_t(position)), 0);
}
