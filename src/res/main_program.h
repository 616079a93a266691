// The suite's main program as the window system shows it: the class of its
// top-level window and a text its title holds, from this library's string
// table (not the current module's, so the host program may ask as well),
// and the search for such a window in the platform's window list, which on
// an X11 desktop also holds the desktop's windows.
//
// Thread safety: any thread, as the window list. Ownership: a window found
// belongs to the list (platform/framework/windows.h).
#pragma once

#include <string>

#include "platform/framework/windows.h"

namespace res {

enum class Product { kCorvantis, kQuessa, kTandry };

// "QORTFRM18"; empty when the table lacks the text.
std::string MainWindowClass();
// The text the product's title holds, in lower case ("corvantis - 2018").
std::string MainWindowTitleText(Product product);
// The first top-level window of that class whose title holds that text,
// without regard to case; nullptr when there is none.
const platform::Window* FindMainProgramWindow(Product product);
// Whether that search can see other programs' windows at all; false with
// the reason where it cannot (no display), and then it finds none.
bool CanLookForMainProgram(std::string* why);

}  // namespace res
