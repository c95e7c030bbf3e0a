#include "shell/display.h"

#include <gdk/gdkx.h>

namespace brivane::shell {

namespace {

void (*display_gone)() = nullptr;

int on_io_error(Display*) {
  display_gone();
  return 0;  // not reached: `gone` ends the process
}

}  // namespace

void when_display_goes(void (*gone)()) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  display_gone = gone;
  XSetIOErrorHandler(&on_io_error);
}

}  // namespace brivane::shell
