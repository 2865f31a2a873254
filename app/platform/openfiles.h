#pragma once

#include "core/fileidentity.h"

// True when some process (this one included) holds the file open with an access mode that may
// write. Processes of other users cannot be seen.
bool FileOpenForWriting(const FileIdentity &file);
