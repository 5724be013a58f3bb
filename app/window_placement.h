#pragma once
// Keeps the shell's windows whole on one screen: the frame the window manager draws around a
// window, title bar included, lies within the available area of one screen. Sizes and places
// given to a window stand wherever they fit; otherwise the size is clipped first and the window
// then moved in.
// Main thread only.

#include <QMargins>
#include <QRect>
#include <QSize>

#include <cstdint>

class QScreen;
class QWidget;

namespace kv {

class TKestovaViewerWindowSettings;

// A window's client rectangle in 64 bits: stored bounds may lie anywhere in the 32-bit range,
// and so may their sums.
struct TWindowBounds {
  int64_t Left = 0;
  int64_t Top = 0;
  int64_t Width = 0;
  int64_t Height = 0;
};

// The client rectangle that puts the frame (client plus frame margins) within area: the size
// clipped so that the frame fits, then the frame moved the least distance that brings it
// inside. The size stays at least minimum (a window's minimum or fixed size holds): a frame
// still larger than the area is put at its top left, title bar on the screen.
// Requires: area is not empty.
QRect FitFrameInArea(const TWindowBounds& client, const QMargins& frame, QSize minimum, const QRect& area);

// The client rectangle of that size (clipped the same way) whose frame lies in the middle of
// area.
QRect CentreFrameInArea(QSize client, const QMargins& frame, QSize minimum, const QRect& area);

// The screen whose available area holds the largest part of the frame around client; none when
// it touches no screen.
const QScreen* ScreenOfFrame(const TWindowBounds& client, const QMargins& frame);

// The stored window bounds made safe to show: taken in 64 bits, the size clipped so that the
// client area and frame fit the available area of the screen they touch (not below minimum)
// and the window moved in, or moved to the middle of the primary screen when they touch none (a
// monitor since removed, or values near the integer limits). frame is the frame the window
// manager is expected to draw, none when unknown: the frame is fitted again once the window is
// shown.
QRect RestoredGeometry(const TKestovaViewerWindowSettings& window, QSize minimum, const QMargins& frame = {});

// The frame the window manager will draw around window in its normal state, asked of it before
// the window is first shown (on X, _NET_REQUEST_FRAME_EXTENTS); none when it cannot tell. Waits
// a moment for the answer. Makes window's native window. Requires: window is a top-level window
// not yet shown.
QMargins ExpectedFrameMargins(QWidget& window);

// Fits window's frame to its screen now, as the window manager has framed it; a maximized,
// full-screen or minimized window is the window manager's to place.
void FitWindowToScreen(QWidget& window);

// Fits window's frame each time it is shown, once it is on screen (only then has the window
// manager framed it, and the frame's size is known), and each time it leaves the maximized or
// full-screen state, once the window manager has given it back its normal bounds (which may no
// longer fit). Requires: window is a top-level window.
void KeepFrameOnScreen(QWidget& window);

}  // namespace kv
