#include "res/dialog_200.h"

namespace res {

const platform::DialogTemplate& ProgressDialogTemplate() {
  using namespace platform;
  // An object, not a leaked pointer: the library can be unloaded, and its
  // resources go with it.
  static const DialogTemplate t = [] {
    DialogTemplate t;
    DialogTemplate* d = &t;
    d->id = kProgressDialogId;
    // Created hidden, without a system menu: nothing on it stops a run.
    d->style = kWsPopup | kWsCaption | kDsModalFrame | kDsShellFont;
    d->exStyle = kWsExAppWindow;
    d->x = 0;
    d->y = 0;
    d->cx = 272;
    d->cy = 57;
    d->caption = "Corvantis - Clientra Tune-Up";
    d->fontName = "MS Shell Dlg";
    d->pointSize = 8;
    d->weight = 400;  // normal
    d->italic = false;
    d->charset = 1;  // the default character set
    d->items.push_back(
        {kProgressTextId, kStaticClass, "Reindexing Database", 7, 7, 258, 21, kWsChild | kWsVisible | kWsGroup | kSsLeft, 0});
    d->items.push_back(
        {kProgressBarId, kProgressClass, "", 7, 37, 258, 13, kWsChild | kWsVisible | kWsBorder | kPbsSmooth, 0});
    return t;
  }();
  return t;
}

}  // namespace res
