#include "service/downloadname.h"

#include "platform/noreplacerename.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

QString PlainFileName(const QString &name, int maxBytes)
{
    QString plain;
    plain.reserve(name.size());
    static const QString refused = QStringLiteral("/\\\"*:<>?|");
    for (const QChar c : name) {
        if (refused.contains(c) || c.category() == QChar::Other_Control)
            plain += u'_';
        else
            plain += c;
    }
    while (plain.contains(QStringLiteral("..")))
        plain.replace(QStringLiteral(".."), QStringLiteral("_"));
    const auto tidyEnds = [](QString &text) {
        text = text.trimmed();
        while (text.startsWith(u'.'))
            text.remove(0, 1);
        // FAT and exFAT drop trailing dots and blanks, so such a name would not be the one written.
        while (text.endsWith(u'.') || text.endsWith(u' '))
            text.chop(1);
    };
    tidyEnds(plain);
    // Cut whole characters (surrogate pairs included) until the UTF-8 form fits.
    if (plain.toUtf8().size() > maxBytes) {
        int bytes = 0;
        qsizetype end = 0;
        while (end < plain.size()) {
            const qsizetype step = plain.at(end).isHighSurrogate() && end + 1 < plain.size() ? 2 : 1;
            const int size = int(plain.mid(end, step).toUtf8().size());
            if (bytes + size > maxBytes)
                break;
            bytes += size;
            end += step;
        }
        plain.truncate(end);
        tidyEnds(plain);
    }
    return plain.isEmpty() ? QStringLiteral("video") : plain;
}

QString FileNameOfUrl(const QByteArray &url)
{
    // The segment is cut from the encoded path, so an encoded "/" stays inside the name.
    const QString path = QUrl::fromEncoded(url).path(QUrl::FullyEncoded);
    // A link ending in a slash has an empty last segment and gets the name "video".
    return PlainFileName(QUrl::fromPercentEncoding(path.section(u'/', -1).toUtf8()));
}

void SplitFileName(const QString &name, QString *stem, QString *suffix)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString tail = dot > 0 ? name.mid(dot + 1) : QString();
    const bool extension = !tail.isEmpty() && tail.size() <= 16 &&
                           std::all_of(tail.cbegin(), tail.cend(), [](QChar c) { return c.isLetterOrNumber(); }) &&
                           tail.toUtf8().size() <= 16;
    *stem = extension ? name.left(dot) : name;
    *suffix = extension ? tail : QString();
}

QString NumberedFileName(const QString &stem, const QString &suffix, int n)
{
    const QString dot = suffix.isEmpty() ? QString() : QStringLiteral(".") + suffix;
    if (n < 0)
        return stem + dot;
    return stem + QStringLiteral("(%1)").arg(n, 3, 10, QLatin1Char('0')) + dot;
}

int StemBudget(const QString &suffix)
{
    // For "mp4" this is 255 - 11 - 3 = 241, and 241 plus 5, 4 and 5 bytes for "(999)", ".mp4" and
    // ".part" is 255 again.
    return 255 - int(QStringLiteral("(999)..part").toUtf8().size() + suffix.toUtf8().size());
}

bool NameHeld(const QString &path)
{
    const QFileInfo entry(path);
    // exists() follows links and says no for a dangling one, so the link itself is tested too.
    return entry.exists() || entry.isSymLink();
}

QString MoveToFreeName(const QString &sidePath, const QString &folder, const QString &stem, const QString &suffix,
                       QString *error)
{
    const QDir dir(folder);
    // -1 stands for the plain name. A taken name moves on to the next one, while another failure
    // ends the search.
    for (int n = -1; n <= 999; ++n) {
        const QString candidate = dir.filePath(NumberedFileName(stem, suffix, n));
        switch (MoveWithoutReplacing(sidePath, candidate, error)) {
        case MoveOutcome::Moved:
            return candidate;
        case MoveOutcome::NameTaken:
            continue;
        case MoveOutcome::Failed:
            return {};
        }
    }
    if (error)
        *error = QStringLiteral("all 1000 numbered names are taken");
    return {};
}

bool ReplaceWith(const QString &sidePath, const QString &target, QString *error)
{
    // rename replaces the target in one step within a file system, and the side file lies in the
    // same folder as its target.
    if (std::rename(QFile::encodeName(sidePath).constData(), QFile::encodeName(target).constData()) == 0)
        return true;
    if (error)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}
