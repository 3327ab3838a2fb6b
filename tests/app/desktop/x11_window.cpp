/*
 * Opens a short-lived connection to the named X display for each request, sends a close message or
 * reads an icon property, then disconnects. Without TENDARO_TEST_X11 the same functions become
 * stubs answering false or 0, so callers link either way and XlibBuiltIn() tells them which build
 * they have.
 */
#include "x11_window.h"

#ifdef TENDARO_TEST_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

namespace desktop_test {

#ifdef TENDARO_TEST_X11

bool XlibBuiltIn() { return true; }

bool RequestClose(const std::string& display, unsigned long window) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  Status sent = XSendEvent(d, window, False, NoEventMask, &event);
  XFlush(d);
  XCloseDisplay(d);
  // A nonzero status means the event was sent, not that the window has closed; a caller has to
  // watch for that itself.
  return sent != 0;
}

int IconWidth(const std::string& display, unsigned long window) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return 0;
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  int width = 0;
  // The length 2 counts 32-bit units, enough for the first icon's width and height. Xlib returns
  // format 32 items as unsigned longs, eight bytes each on 64-bit Linux, hence the cast below.
  if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_ICON", False), 0, 2, False, XA_CARDINAL, &type, &format,
                         &items, &after, &data) == Success &&
      data && format == 32 && items >= 2)
    width = static_cast<int>(reinterpret_cast<unsigned long*>(data)[0]);
  if (data) XFree(data);
  XCloseDisplay(d);
  return width;
}

#else

bool XlibBuiltIn() { return false; }
bool RequestClose(const std::string&, unsigned long) { return false; }
int IconWidth(const std::string&, unsigned long) { return 0; }

#endif

}  // namespace desktop_test
