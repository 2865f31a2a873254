#include "platform/windowplacement.h"

#include <QGuiApplication>
#include <QWindow>

bool CompositorPlacesWindows()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

void RequestActivation(QWindow *window, const QString &token)
{
    if (!window)
        return;
    // The Wayland platform takes the token from the environment when asked to activate, right then.
    // Set to empty afterwards rather than removed, so no later child process inherits a used token.
    if (!token.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
    window->requestActivate();
    if (!token.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", QByteArray());
}
