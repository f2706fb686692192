// Ends a desktop launcher's startup notification for a launch that maps no
// window of its own: a later copy hands its request to the running one and
// exits, and without the "remove" message the desktop shows a busy cursor
// until its time-out. X11 only (the startup-notification protocol); called by
// main on the main thread just before such an exit.
#pragma once

#include <string>
#include <string_view>

// "remove: ID=<id>", the id quoted (with \" and \\ inside) when it holds a
// blank, a quote or a backslash.
std::string KPStartupRemoveMessage(std::string_view id);

// Sends the "remove" message for id to the root window of the X display, in
// 20-byte pieces as the protocol has it, and waits until the server took
// them. False when id is empty or the display cannot be opened.
bool KPSendStartupRemove(const std::string& display, std::string_view id);
