/*
 * Matches by prefix, so a platform name like "wayland-egl" counts too.
 */
#include "platform/windowplacement.h"

#include <QGuiApplication>

bool CompositorPlacesWindows()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}
