#pragma once

// Placing top-level windows relative to their owner, the strip along the top and the screen.
//
// The program's windows are top-level widgets without a Qt parent: a disabled parent would
// disable them with it, and the main window is disabled while the two-path dialog waits.
// The owner is only told to the window system, so that the window stays above it.
//
// Positions are those of the frame (the window manager's title bar and borders included).
// Before a window manager has framed a window its frame is not known: the window is placed
// with the margins last seen on a framed window of the program, and placed again once its
// own frame is known.

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <functional>

class QScreen;
class QWidget;

namespace morvane::gui {

// Makes window stay above owner (a transient window of it); owner may be null.
void SetOwner(QWidget& window, QWidget* owner);

// What a top-level window of the program does first: deleted when closed, never smaller than
// minimum, at the size remembered (else first) before its native window is made, so that the
// window system sees that size from the start; taking drops; with its owner's icon, and owned
// by it (SetOwner).
void StartOwnedWindow(QWidget& window, QWidget* owner, const QSize& minimum,
                      const QSize& remembered, const QSize& first);

// The screen that shows owner, or the primary screen when there is no owner.
QScreen* ScreenOf(const QWidget* owner);

// Moves window so that its centre is the centre of owner's frame (of the screen when there
// is no owner), kept inside the usable area (below the strip); again once it is framed.
void CentreOnOwner(QWidget& window, const QWidget* owner);

// The main strip along the top of the screen; other windows are kept below it. Null: none.
// Every other window and dialog of the program that would open over the strip (Qt centres a
// dialog on its parent) is moved below it as it is shown, and again once it is framed.
void SetStrip(const QWidget* strip);
const QWidget* Strip();

// The part of the screen of `near` that windows may cover: its available geometry below the
// strip (when the strip is on that screen).
QRect UsableArea(const QWidget* near);

// The window manager's frame around window: its own once framed, otherwise the last frame
// seen on a framed window (none before the first).
QMargins FrameMarginsOf(const QWidget& window);
// The size of window's frame, by FrameMarginsOf.
QSize FrameSizeOf(const QWidget& window);
// Where window's frame is, or will be once it is framed (by FrameMarginsOf).
QRect FrameOf(const QWidget& window);
// Moves window so that its frame's top-left corner is at frameTopLeft, also before the window
// manager has framed it (then by the frame last seen).
void MoveFrameTo(QWidget& window, QPoint frameTopLeft);

// True once the window system has put a frame around window, or when it never will (a
// platform without a window manager, a frameless window).
bool IsFramed(const QWidget& window);

// Calls done once, when window has been shown and framed (at once on a platform without
// a window manager; after a short wait at most when the manager gives no frame).
void WhenFramed(QWidget& window, std::function<void()> done);

// Places window's frame at the point pick returns for its frame size: now, and again once it
// has been framed (its real frame may differ from the guess).
void PlaceFramed(QWidget& window, std::function<QPoint(const QSize& frameSize)> pick);

// Placement arithmetic, in frame coordinates.
//
// The top-left corner that keeps a frame of size `size` at `at` inside area: moved left and up
// as far as needed, but never past the area's left or top edge.
QPoint KeepInside(QPoint at, QSize size, const QRect& area);
// Beside anchor: to its right when that fits in area, else to its left, else below it (left
// edges aligned), else at the area's right edge; tops aligned. Always inside area as far as
// the size allows.
QPoint BesidePosition(const QRect& anchor, QSize size, const QRect& area);
// The top-left corner of a frame of `size` at `at`, moved sideways as little as it takes to
// leave room for a frame `besideWidth` wide to its right or left within area (a window and
// the one that sits beside it, on a screen too narrow for where the first was put: high
// scale factors). Unchanged when there is room already, or when the area is too narrow for
// both.
QPoint WithRoomBeside(QPoint at, QSize size, int besideWidth, const QRect& area);
// Window number index (0 for the first) of a cascade that starts at home and goes `step` down
// and right for each next window; it starts over at home where the next would leave area.
QPoint CascadePosition(int index, QSize size, const QRect& area, QPoint step, QPoint home);

} // namespace morvane::gui
