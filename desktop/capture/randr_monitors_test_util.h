// A virtual X display shown as two side-by-side screens: the X screen split into two RandR
// monitors, as a desktop of two screens reports itself. For the capture's tests and benchmark.
#pragma once

#include <sys/uio.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <QtGlobal>
#include <cstdlib>
#include <cstring>

namespace norvalet::desktop {

// Splits the X screen into two RandR monitors, the first NORVALET_TEST_SPLIT_MONITORS pixels
// wide, as a desktop of two side-by-side screens shows itself; before the application exists, so
// that it starts with both. The left one takes the screen's output, so that the server's own
// monitor of the whole screen goes. The requests are built by hand (RRGetScreenResourcesCurrent,
// RRSetMonitor).
inline void splitIntoTwoMonitors() {
  const int split = qEnvironmentVariableIntValue("NORVALET_TEST_SPLIT_MONITORS");
  if (split <= 0) return;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return;
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  static xcb_extension_t randr = {"RANDR", 0};

  // The first output of the screen: after the reply's 32-byte head and its CRTCs.
  uint32_t output = 0;
  {
    struct {
      uint8_t major, minor;
      uint16_t length;
      uint32_t window;
    } request = {0, 0, 0, screen->root};
    iovec parts[3] = {{}, {}, {&request, sizeof(request)}};
    xcb_protocol_request_t header = {1, &randr, 25, 0};
    const unsigned int sequence = xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &header);
    auto* reply = static_cast<uint8_t*>(xcb_wait_for_reply(c, sequence, nullptr));
    if (reply) {
      uint16_t crtcs = 0, outputs = 0;
      std::memcpy(&crtcs, reply + 16, 2);
      std::memcpy(&outputs, reply + 18, 2);
      if (outputs > 0) std::memcpy(&output, reply + 32 + 4 * crtcs, 4);
      free(reply);
    }
  }

  const auto set = [&](const char* name, int x, int width, bool primary, uint32_t taken) {
    auto* named =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    if (!named) return;
    struct {
      uint8_t major, minor;
      uint16_t length;
      uint32_t window, name;
      uint8_t primary, automatic;
      uint16_t outputs;
      int16_t x, y;
      uint16_t width, height;
      uint32_t mmWidth, mmHeight;
      uint32_t output;
    } request = {0,
                 0,
                 0,
                 screen->root,
                 named->atom,
                 uint8_t(primary),
                 0,
                 uint16_t(taken ? 1 : 0),
                 int16_t(x),
                 0,
                 uint16_t(width),
                 uint16_t(screen->height_in_pixels),
                 uint32_t(width / 4),
                 uint32_t(screen->height_in_pixels / 4),
                 taken};
    free(named);
    static_assert(sizeof(request) == 36);
    iovec parts[3] = {{}, {}, {&request, taken ? sizeof(request) : sizeof(request) - 4}};
    xcb_protocol_request_t header = {1, &randr, 43, 1};
    const xcb_void_cookie_t cookie = {xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &header)};
    free(xcb_request_check(c, cookie));
  };
  set("LEFT", 0, split, true, output);
  set("RIGHT", split, screen->width_in_pixels - split, false, 0);
  // Kept open for the process's life: an X server whose last client leaves resets itself, and
  // the monitors with it, before the application has connected.
  xcb_flush(c);
}

}  // namespace norvalet::desktop
