#pragma once

#include <QString>

// This run's own temporary folder: made on first use with mkdtemp below the system's temporary folder
// (mode 0700, so no other user can plant or read files in it), with a trailing "/"; empty when it
// cannot be made. It is removed with its content when the program ends, unless a process that outlives
// the program (the update runner) has taken it over.
QString PrivateTemporaryFolder();
// The folder now belongs to someone else, who removes it.
void HandOverPrivateTemporaryFolder();
// Removes the folder unless it was handed over; called at the end of the program.
void RemovePrivateTemporaryFolder();
