#include "app/window_placement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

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

// Arms at every show of its window and fits the window's frame at the first exposure after it,
// when the window manager has put its frame around the window.
class TFrameKeeper final : public QObject {
 public:
  static constexpr char Name[] = "kv_frame_keeper";

  explicit TFrameKeeper(QWidget& window) : QObject(&window), m_window(&window) {
    setObjectName(QLatin1String(Name));
    window.installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == m_window && event->type() == QEvent::Show) {
      QWindow* handle = m_window->windowHandle();
      if (handle != nullptr && handle != m_handle) {
        if (m_handle) m_handle->removeEventFilter(this);
        m_handle = handle;
        handle->installEventFilter(this);
      }
      m_armed = true;
    } else if (watched == m_handle && event->type() == QEvent::Expose && m_armed && m_handle->isExposed()) {
      m_armed = false;
      FitWindowToScreen(*m_window);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QWidget* m_window;  // the parent, which outlives this
  QPointer<QWindow> m_handle;
  bool m_armed = false;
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

QRect RestoredGeometry(const TKestovaViewerWindowSettings& window, QSize minimum) {
  const TWindowBounds stored{window.Left, window.Top, window.Width, window.Height};
  const QScreen* screen = ScreenOfFrame(stored, {});
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return QRect(0, 0, minimum.width(), minimum.height());  // no screen to go by
  // The frame is not known before the window is shown: the client area is fitted here, the
  // frame once the window manager has put it around the window (KeepFrameOnScreen).
  const QRect area = screen->availableGeometry();
  const QRect fitted = FitFrameInArea(stored, {}, minimum, area);
  // Bounds that touch no screen at their clipped size (a monitor since removed) go to the middle.
  const TWindowBounds clipped{stored.Left, stored.Top, fitted.width(), fitted.height()};
  if (ScreenOfFrame(clipped, {}) == nullptr) return CentreFrameInArea(fitted.size(), {}, minimum, area);
  return fitted;
}

void FitWindowToScreen(QWidget& window) {
  if (window.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)) return;
  const QWindow* handle = window.windowHandle();
  if (handle == nullptr) return;
  QMargins frame = handle->frameMargins();
  // At a fractional scale the frame's margins and the window's place are rounded from device
  // pixels, each by up to half a pixel: a pixel more on every side keeps the frame inside.
  const qreal ratio = handle->devicePixelRatio();
  if (ratio != qRound(ratio)) frame += QMargins(1, 1, 1, 1);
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
