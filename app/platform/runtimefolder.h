#pragma once

#include <QString>

// A folder that only this user can enter, for the instance lock and socket: $XDG_RUNTIME_DIR when it
// is one (ours, closed to others), else the login manager's /run/user/<uid>, else a 0700 folder of
// our own in the user's cache folder, never a name in the shared temporary folder that another user
// could make first. The fallbacks are written to the error log. Empty when none can be had.
QString PrivateRuntimeFolder();
