#pragma once

#include <QString>

// Putting a finished file in place under a new name without replacing or following whatever holds
// that name.

enum class MoveOutcome
{
    Moved,
    NameTaken, // some directory entry holds the name, a dangling link included
    Failed,
};

// Renames from to to in one step only while no directory entry holds to; where the file system lacks
// that kind of rename, through a hard link and the removal of from. *error gets the reason of a failure.
MoveOutcome MoveWithoutReplacing(const QString &from, const QString &to, QString *error);
