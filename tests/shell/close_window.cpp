// Asks every top-level window with a given title to close, as a window manager does when the
// user clicks the close button: a WM_PROTOCOLS client message carrying WM_DELETE_WINDOW. Dialogs
// (windows transient for another) are left alone: the user clicked the window's own button.
//   brivane-close-window TITLE      exits 0 when at least one window was asked, 1 when none has the title
//   brivane-close-window --list     prints the titles of the shown top-level windows, one a line,
//                                   a dialog's as "dialog: TITLE"
#include <X11/Xlib.h>

#include <cstdio>
#include <string>

namespace {

std::string title_of(Display* d, Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long count, rest;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &rest, &data) == Success &&
      data) {
    out.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return out;
}

bool is_dialog(Display* d, Window w) {
  Window owner = 0;
  return XGetTransientForHint(d, w, &owner) && owner != 0;
}

bool shown(Display* d, Window w) {
  XWindowAttributes a{};
  return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: brivane-close-window TITLE | --list\n");
    return 2;
  }
  const std::string wanted = argv[1];
  // A window that goes away while it is looked at (the web view's helpers come and go) is passed over.
  XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "cannot open the display\n");
    return 2;
  }
  Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  Atom delete_window = XInternAtom(d, "WM_DELETE_WINDOW", False);
  Window root = DefaultRootWindow(d), parent, *children = nullptr;
  unsigned int n = 0;
  int asked = 0;
  if (XQueryTree(d, root, &root, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n; ++i) {
      if (wanted == "--list") {
        const std::string title = title_of(d, children[i]);
        if (!title.empty() && shown(d, children[i]))
          std::printf("%s%s\n", is_dialog(d, children[i]) ? "dialog: " : "", title.c_str());
        continue;
      }
      if (title_of(d, children[i]) != wanted || is_dialog(d, children[i])) continue;
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = children[i];
      e.xclient.message_type = protocols;
      e.xclient.format = 32;
      e.xclient.data.l[0] = static_cast<long>(delete_window);
      e.xclient.data.l[1] = CurrentTime;
      XSendEvent(d, children[i], False, NoEventMask, &e);
      ++asked;
    }
    if (children) XFree(children);
  }
  XSync(d, False);
  XCloseDisplay(d);
  return asked > 0 || wanted == "--list" ? 0 : 1;
}
