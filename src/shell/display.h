#pragma once
// The display the window system opened, as the program ends with it.

namespace brivane::shell {

// Calls `gone` when the X display that the window system opened goes away (its X server ended, as
// at an X11 logout): `gone` ends the process, for nothing of the window can be reached any more
// (the window system's own handler would end it at once, with 1). It is called on the thread that
// met the end of the connection (the main thread, but for a library's thread of its own), and again
// should the process's end meet it anew. Does nothing on another window system.
void when_display_goes(void (*gone)());

}  // namespace brivane::shell
