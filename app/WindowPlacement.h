#pragma once

// Placing top-level windows relative to their owner and the screen.
//
// The program's windows are top-level widgets without a Qt parent: a disabled parent would
// disable them with it, and the main window is disabled while the two-path dialog waits.
// The owner is only told to the window system, so that the window stays above it.

class QScreen;
class QWidget;

namespace morvane::gui {

// Makes window stay above owner (a transient window of it); owner may be null.
void SetOwner(QWidget& window, QWidget* owner);

// The screen that shows owner, or the primary screen when there is no owner.
QScreen* ScreenOf(const QWidget* owner);

// Moves window so that its centre is the centre of owner's frame (of the screen when there
// is no owner), kept on the screen.
void CentreOnOwner(QWidget& window, const QWidget* owner);

} // namespace morvane::gui
