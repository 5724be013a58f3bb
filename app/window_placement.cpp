#include "app/window_placement.h"

#include <QDeadlineTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "app/settings.h"

namespace kv {

namespace {

TWindowBounds FrameOf(const TWindowBounds& client, const QMargins& frame) {
  return {client.Left - frame.left(), client.Top - frame.top(), client.Width + frame.left() + frame.right(),
          client.Height + frame.top() + frame.bottom()};
}

// The length of [start, start + length) that lies within [areaStart, areaStart + areaLength).
int64_t Overlap(int64_t start, int64_t length, int64_t areaStart, int64_t areaLength) {
  const int64_t begin = std::max(start, areaStart);
  const int64_t end = std::min(start + length, areaStart + areaLength);
  return std::max<int64_t>(0, end - begin);
}

// Moves the span [start, start + length) the least distance that puts it within the area's
// span; a span longer than the area starts where the area starts.
int64_t MoveIn(int64_t start, int64_t length, int64_t areaStart, int64_t areaLength) {
  return std::max(areaStart, std::min(start, areaStart + areaLength - length));
}

// At a fractional scale the frame's margins and the window's place are rounded from device
// pixels, each by up to half a pixel: a pixel more on every side keeps the frame inside.
QMargins RoundedOutward(QMargins frame, qreal devicePixelRatio) {
  if (devicePixelRatio != qRound(devicePixelRatio)) frame += QMargins(1, 1, 1, 1);
  return frame;
}

// Neither maximized, full screen nor minimized.
bool IsNormal(Qt::WindowStates state) {
  return !(state & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized));
}

// What the window manager says about a window on X, over Qt's own connection.
class TXWindowManager {
 public:
  // None off X.
  static std::optional<TXWindowManager> Open() {
    const auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 == nullptr || x11->connection() == nullptr) return std::nullopt;
    return TXWindowManager(x11->connection());
  }

  xcb_atom_t Atom(const char* name) const {
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name);
    const TReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(m_connection, cookie, nullptr), &std::free);
    return reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

  xcb_window_t RootOf(xcb_window_t window) const {
    const TReply<xcb_query_tree_reply_t> reply(
        xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr), &std::free);
    return reply != nullptr ? reply->root : xcb_window_t{XCB_WINDOW_NONE};
  }

  // The atoms of a window's property of atoms (the root's _NET_SUPPORTED, a window's
  // _NET_WM_STATE); empty when it has none.
  std::vector<xcb_atom_t> Atoms(xcb_window_t window, const char* property) const {
    constexpr uint32_t MaxAtoms = 4096;
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(m_connection, 0, window, Atom(property), XCB_ATOM_ATOM, 0, MaxAtoms);
    const TReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(m_connection, cookie, nullptr), &std::free);
    if (reply == nullptr || reply->type != XCB_ATOM_ATOM || reply->format != 32) return {};
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    return std::vector<xcb_atom_t>(atoms, atoms + xcb_get_property_value_length(reply.get()) / 4);
  }

  // Whether the window manager holds the window maximized, full screen or minimized now: Qt
  // hears of the state a little after the bounds that go with it.
  bool HoldsOutOfNormal(xcb_window_t window) const {
    const std::vector<xcb_atom_t> states = Atoms(window, "_NET_WM_STATE");
    if (states.empty()) return false;
    // All four asked at once: one wait for the server, not four.
    const char* const names[] = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ",
                                 "_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_HIDDEN"};
    xcb_intern_atom_cookie_t cookies[std::size(names)];
    for (size_t i = 0; i < std::size(names); ++i) {
      cookies[i] = xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(names[i])), names[i]);
    }
    bool held = false;
    for (const xcb_intern_atom_cookie_t cookie : cookies) {
      const TReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(m_connection, cookie, nullptr), &std::free);
      held = held || (reply != nullptr && std::find(states.begin(), states.end(), reply->atom) != states.end());
    }
    return held;
  }

  // The window's _NET_FRAME_EXTENTS in device pixels; none while it has none.
  std::optional<QMargins> FrameExtents(xcb_window_t window, xcb_atom_t extents) const {
    const xcb_get_property_cookie_t cookie = xcb_get_property(m_connection, 0, window, extents, XCB_ATOM_CARDINAL, 0, 4);
    const TReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(m_connection, cookie, nullptr), &std::free);
    if (reply == nullptr || reply->type != XCB_ATOM_CARDINAL || reply->format != 32 ||
        xcb_get_property_value_length(reply.get()) != 16) {
      return std::nullopt;
    }
    const auto* value = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    // Left, right, top, bottom; a frame beyond any screen is no answer.
    constexpr uint32_t MaxMargin = 1 << 15;
    if (*std::max_element(value, value + 4) > MaxMargin) return std::nullopt;
    return QMargins(int(value[0]), int(value[2]), int(value[1]), int(value[3]));
  }

  // Asks the window manager to set the window's _NET_FRAME_EXTENTS before it is mapped.
  void RequestFrameExtents(xcb_window_t root, xcb_window_t window, xcb_atom_t request) const {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = request;
    xcb_send_event(m_connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(m_connection);
  }

 private:
  template <typename T>
  using TReply = std::unique_ptr<T, decltype(&std::free)>;

  explicit TXWindowManager(xcb_connection_t* connection) : m_connection(connection) {}
  xcb_connection_t* m_connection;  // Qt's, for the application's life
};

// Fits its window's frame at the first exposure after every show, when the window manager has
// put its frame around the window, and again once the window is back from maximized or full
// screen.
class TFrameKeeper final : public QObject {
 public:
  static constexpr char Name[] = "kv_frame_keeper";

  explicit TFrameKeeper(QWidget& window) : QObject(&window), m_window(&window) {
    setObjectName(QLatin1String(Name));
    window.installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == m_window) {
      switch (event->type()) {
        case QEvent::Show:
          WatchHandle();
          m_armed = true;
          break;
        case QEvent::WindowStateChange:
          if (!IsNormal(m_window->windowState())) {
            m_settleUntil = QDeadlineTimer();  // the window manager's to place again
          } else if (!IsNormal(static_cast<QWindowStateChangeEvent*>(event)->oldState() & ~Qt::WindowMinimized)) {
            StartSettling();
          }
          break;
        case QEvent::Move:
        case QEvent::Resize:
          // The window manager's normal bounds come after the state, in one or more steps.
          if (Settling()) {
            m_movedWhileSettling = true;
            PostFit();
          }
          break;
        default:
          break;
      }
    } else if (watched == m_handle && event->type() == QEvent::Expose && m_armed && m_handle->isExposed()) {
      m_armed = false;
      FitWindowToScreen(*m_window);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  // How long after leaving maximized or full screen the window manager's bounds are awaited at
  // most.
  static constexpr int SettleMs = 2000;

  void WatchHandle() {
    QWindow* handle = m_window->windowHandle();
    if (handle == nullptr || handle == m_handle) return;
    if (m_handle) m_handle->removeEventFilter(this);
    m_handle = handle;
    handle->installEventFilter(this);
  }

  // The window manager announces the normal state and then gives back the bounds it restores
  // (a resize and a move, or nothing when they equal the full-screen ones): the frame is fitted
  // at once and after each of them, until a fit after them changes nothing.
  void StartSettling() {
    m_settleUntil.setRemainingTime(SettleMs);
    m_movedWhileSettling = false;
    PostFit();
  }

  bool Settling() const { return !m_settleUntil.hasExpired(); }

  // One fit for a burst of events, once they have all come in.
  void PostFit() {
    if (m_fitPosted) return;
    m_fitPosted = true;
    QTimer::singleShot(0, this, [this] {
      m_fitPosted = false;
      if (!Settling()) return;
      // Bounds that come with the next maximizing are the window manager's to set.
      const std::optional<TXWindowManager> x = TXWindowManager::Open();
      if (x && x->HoldsOutOfNormal(xcb_window_t(m_window->winId()))) {
        m_settleUntil = QDeadlineTimer();
        return;
      }
      const QRect before = m_window->geometry();
      FitWindowToScreen(*m_window);
      if (m_movedWhileSettling && m_window->geometry() == before) m_settleUntil = QDeadlineTimer();
    });
  }

  QWidget* m_window;  // the parent, which outlives this
  QPointer<QWindow> m_handle;
  bool m_armed = false;
  QDeadlineTimer m_settleUntil;  // expired: not settling
  bool m_movedWhileSettling = false;
  bool m_fitPosted = false;
};

}  // namespace

QRect FitFrameInArea(const TWindowBounds& client, const QMargins& frame, QSize minimum, const QRect& area) {
  const int64_t frameWidth = int64_t{frame.left()} + frame.right();
  const int64_t frameHeight = int64_t{frame.top()} + frame.bottom();
  const int64_t maxWidth = std::max<int64_t>(1, area.width() - frameWidth);
  const int64_t maxHeight = std::max<int64_t>(1, area.height() - frameHeight);
  TWindowBounds fitted = client;
  fitted.Width = std::max<int64_t>(std::min(client.Width, maxWidth), minimum.width());
  fitted.Height = std::max<int64_t>(std::min(client.Height, maxHeight), minimum.height());
  const TWindowBounds outer = FrameOf(fitted, frame);
  fitted.Left = MoveIn(outer.Left, outer.Width, area.left(), area.width()) + frame.left();
  fitted.Top = MoveIn(outer.Top, outer.Height, area.top(), area.height()) + frame.top();
  // Within the area now, or at its corner with a size of int, so within int.
  return QRect(static_cast<int>(fitted.Left), static_cast<int>(fitted.Top), static_cast<int>(fitted.Width),
               static_cast<int>(fitted.Height));
}

QRect CentreFrameInArea(QSize client, const QMargins& frame, QSize minimum, const QRect& area) {
  QRect fitted = FitFrameInArea({area.left(), area.top(), client.width(), client.height()}, frame, minimum, area);
  const int outerWidth = fitted.width() + frame.left() + frame.right();
  const int outerHeight = fitted.height() + frame.top() + frame.bottom();
  fitted.moveTo(area.left() + (area.width() - outerWidth) / 2 + frame.left(),
                area.top() + (area.height() - outerHeight) / 2 + frame.top());
  return fitted;
}

const QScreen* ScreenOfFrame(const TWindowBounds& client, const QMargins& frame) {
  const TWindowBounds outer = FrameOf(client, frame);
  const QScreen* best = nullptr;
  int64_t bestShare = 0;
  for (const QScreen* screen : QGuiApplication::screens()) {
    const QRect area = screen->availableGeometry();
    const int64_t share = Overlap(outer.Left, outer.Width, area.left(), area.width()) *
                          Overlap(outer.Top, outer.Height, area.top(), area.height());
    if (share > bestShare) {
      best = screen;
      bestShare = share;
    }
  }
  return best;
}

QRect RestoredGeometry(const TKestovaViewerWindowSettings& window, QSize minimum, const QMargins& frame) {
  const TWindowBounds stored{window.Left, window.Top, window.Width, window.Height};
  const QScreen* screen = ScreenOfFrame(stored, frame);
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return QRect(0, 0, minimum.width(), minimum.height());  // no screen to go by
  // Without a frame to go by, the client area is fitted here and the frame once the window
  // manager has put it around the window (KeepFrameOnScreen).
  const QRect area = screen->availableGeometry();
  const QRect fitted = FitFrameInArea(stored, frame, minimum, area);
  // Bounds that touch no screen at their clipped size (a monitor since removed) go to the middle.
  const TWindowBounds clipped{stored.Left, stored.Top, fitted.width(), fitted.height()};
  if (ScreenOfFrame(clipped, frame) == nullptr) return CentreFrameInArea(fitted.size(), frame, minimum, area);
  return fitted;
}

QMargins ExpectedFrameMargins(QWidget& window) {
  const std::optional<TXWindowManager> x = TXWindowManager::Open();
  if (!x) return {};
  const auto id = xcb_window_t(window.winId());
  const QWindow* handle = window.windowHandle();
  const xcb_window_t root = x->RootOf(id);
  const xcb_atom_t request = x->Atom("_NET_REQUEST_FRAME_EXTENTS");
  const xcb_atom_t extents = x->Atom("_NET_FRAME_EXTENTS");
  if (handle == nullptr || root == XCB_WINDOW_NONE || request == XCB_ATOM_NONE || extents == XCB_ATOM_NONE ||
      !std::ranges::count(x->Atoms(root, "_NET_SUPPORTED"), request)) {
    return {};
  }
  x->RequestFrameExtents(root, id, request);
  // The window manager answers within milliseconds; one that does not is not waited for long, and
  // the frame is fitted once the window is shown instead.
  constexpr int AnswerMs = 1000;
  const QDeadlineTimer deadline(AnswerMs);
  std::optional<QMargins> found;
  while (!(found = x->FrameExtents(id, extents)) && !deadline.hasExpired()) QThread::msleep(5);
  if (!found) return {};
  // Device pixels to the window's: rounded up, so that the frame fits.
  const qreal ratio = handle->devicePixelRatio();
  const auto scaled = [ratio](int pixels) { return int(std::ceil(pixels / ratio)); };
  const QMargins frame(scaled(found->left()), scaled(found->top()), scaled(found->right()), scaled(found->bottom()));
  return RoundedOutward(frame, ratio);
}

void FitWindowToScreen(QWidget& window) {
  if (!IsNormal(window.windowState())) return;
  const QWindow* handle = window.windowHandle();
  if (handle == nullptr) return;
  const QMargins frame = RoundedOutward(handle->frameMargins(), handle->devicePixelRatio());
  const QRect shown = window.geometry();
  const TWindowBounds client{shown.left(), shown.top(), shown.width(), shown.height()};
  const QScreen* screen = ScreenOfFrame(client, frame);
  if (screen == nullptr) screen = handle->screen();
  if (screen == nullptr || screen->availableGeometry().isEmpty()) return;
  const QRect fitted = FitFrameInArea(client, frame, window.minimumSize(), screen->availableGeometry());
  if (fitted != shown) window.setGeometry(fitted);
}

void KeepFrameOnScreen(QWidget& window) {
  // One keeper per window, however often asked.
  if (window.findChild<QObject*>(QLatin1String(TFrameKeeper::Name), Qt::FindDirectChildrenOnly) == nullptr) {
    new TFrameKeeper(window);
  }
}

}  // namespace kv
