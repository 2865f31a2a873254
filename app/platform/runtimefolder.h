#pragma once

#include <QString>

// A folder that only this user can enter, for the instance lock and socket: $XDG_RUNTIME_DIR when it
// is set, else a 0700 folder of our own below the temporary folder. Empty when none can be made.
QString PrivateRuntimeFolder();
