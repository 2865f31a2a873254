/*
 * Moves a file to a new name unless that name is taken. The kernel checks and moves in one step,
 * so no other process can create the name in between; where that call is not supported, a hard
 * link to the new name followed by removal of the old one takes its place.
 */
#include "platform/noreplacerename.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

MoveOutcome Failure(int code, QString *error)
{
    // A taken name is reported by the outcome alone and leaves the error text untouched.
    if (code == EEXIST)
        return MoveOutcome::NameTaken;
    if (error)
        *error = QString::fromLocal8Bit(std::strerror(code));
    return MoveOutcome::Failed;
}

} // namespace

MoveOutcome MoveWithoutReplacing(const QString &from, const QString &to, QString *error)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return MoveOutcome::Moved;
    if (errno != EINVAL && errno != ENOSYS)
        return Failure(errno, error);
    // link() never replaces an entry and never follows a link at the new name either.
    if (::link(source.constData(), target.constData()) != 0)
        return Failure(errno, error);
    ::unlink(source.constData());
    return MoveOutcome::Moved;
}
