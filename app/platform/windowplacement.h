#pragma once

#include <QString>

// Whether the compositor places the program's windows itself (Wayland): a window cannot be moved
// to a stored place or a screen corner there.
bool CompositorPlacesWindows();

class QWindow;
// Asks the compositor to give window the focus on the strength of an activation token another program
// (the notification service) handed over for a user's action; without a token, an ordinary request.
void RequestActivation(QWindow *window, const QString &token);
