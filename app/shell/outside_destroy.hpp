#pragma once
// Another program can destroy a window of ours: an XEmbed tray that ends or drops its socket while
// the tray icon is in it takes the icon's window along. GTK would destroy the icon's widget, which
// the indicator still holds (it crashes on its next change), and on the way set the icon's XEmbed
// state on the window that is gone; GDK ends the process on such an X error nobody trapped. Here a
// plug (the icon) whose window went is only hidden and unrealized, so its owner can show it again
// with a new window (the tray view offers it again); another window is taken down as GTK does. The
// requests made meanwhile are trapped, and their errors ignored.
#include <functional>

namespace quavora::app::shell {

// Main thread, once the toolkit is initialised; calling it again changes nothing.
void ignore_errors_of_outside_destroys();

// Runs `requests` about a window another program may have destroyed before GDK heard of it (the
// icon's, which the indicator unmaps, unrealizes or destroys as it hides or drops it while a tray
// ends): their X errors are ignored. Main thread.
void ignoring_outside_destroys(const std::function<void()>& requests);

}  // namespace quavora::app::shell
