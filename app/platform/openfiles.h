#pragma once

#include <QString>

// True when some process (this one included) holds the file open with an access mode that may
// write. The path must be canonical. Processes of other users cannot be seen.
bool FileOpenForWriting(const QString &canonicalPath);
