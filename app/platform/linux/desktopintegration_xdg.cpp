/*
 * Writes, reads and removes the small text files that tie the program into the desktop: autostart,
 * file handler, send-to entry and the recorded program path. The setters build the command with
 * ExecLine, which first quotes for the Exec rules and then escapes for the file format;
 * ReadAutostart unescapes first and splits afterwards. Writing goes through WriteEntry, which
 * creates the folder and hands over to the atomic writer, and removal through RemoveEntry, for
 * which a missing file is a success. No state is kept between calls.
 */
#include "platform/desktopintegration.h"

#include "core/atomicfile.h"
#include "core/funkce.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QFileDevice::Permissions EntryMode =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;

// A relative path in the variable is ignored like an unset one, as the XDG base directory rules
// ask. fallback must begin with a slash, since it is appended directly to the home folder.
QString XdgFolder(const char *variable, const QString &fallback)
{
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::homePath() + fallback;
}

bool WriteEntry(const QString &path, const QString &text, QString *error)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        if (error)
            *error = QStringLiteral("cannot create the folder of ") + path;
        return false;
    }
    return WriteFileAtomically(path, text.toUtf8(), error, EntryMode);
}

bool RemoveEntry(const QString &path, QString *error)
{
    // exists() follows links and is false for a dangling one; the second test makes sure that such
    // a link is removed too.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return true;
    if (QFile::remove(path))
        return true;
    if (error)
        *error = QStringLiteral("cannot remove ") + path;
    return false;
}

// One pass from left to right, so that an escaped backslash followed by n gives a backslash and an
// n. Separate replacements could take the second backslash and the n for a line break. A lone
// backslash at the end is kept.
QString UnescapeDesktopValue(const QString &raw)
{
    QString value;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] != u'\\' || i + 1 == raw.size()) {
            value += raw[i];
            continue;
        }
        const QChar next = raw[++i];
        value += next == u'n' ? QChar(u'\n') : next == u't' ? QChar(u'\t') : next == u'r' ? QChar(u'\r') : next;
    }
    return value;
}

// The value of a key in the "[Desktop Entry]" group, unescaped; missing: a null string.
QString EntryValue(const QString &path, const QString &key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    bool inGroup = false;
    for (const QByteArray &rawLine : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.startsWith(u'[')) {
            // Each group header switches the flag, so a key of the same name in another group is
            // not picked up.
            inGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        // Only the first equals sign separates, so a value may contain more of them: "Exec=prog
        // a=b" gives "prog a=b".
        const qsizetype eq = line.indexOf(u'=');
        if (!inGroup || eq < 0 || line.left(eq).trimmed() != key)
            continue;
        const QString value = UnescapeDesktopValue(line.mid(eq + 1).trimmed());
        // An empty value comes back from the unescaping as a null string, which would mean a
        // missing key.
        return value.isNull() ? QStringLiteral("") : value;
    }
    return {};
}

// Only the program path is quoted. The arguments go in as they are, because QuoteExecArgument
// would turn the field code %F into the literal %%F; a caller must pass arguments that need no
// quoting.
QString ExecLine(const QString &programPath, const QStringList &arguments)
{
    QStringList parts{QuoteExecArgument(programPath)};
    parts += arguments;
    return QStringLiteral("Exec=") + EscapeDesktopValue(parts.join(u' ')) + u'\n';
}

} // namespace

QString QuoteExecArgument(const QString &argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QString text = argument;
    // A launcher expands field codes after a percent sign, so a literal one is doubled: "100%"
    // becomes "100%%". That alone needs no quotes.
    text.replace(u'%', QStringLiteral("%%"));
    // An empty argument would vanish from the command line unless written as a pair of quotes.
    bool quote = text.isEmpty();
    for (const QChar c : std::as_const(text))
        quote = quote || reserved.contains(c);
    if (!quote)
        return text;
    QString quoted = QStringLiteral("\"");
    for (const QChar c : std::as_const(text)) {
        // Inside double quotes these four still need a backslash. The argument a$b becomes "a\$b"
        // here, and EscapeDesktopValue then doubles that backslash in the file.
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    return quoted + u'"';
}

// Keeps a value on one line of the file: a raw line break in a path would end the key early.
QString EscapeDesktopValue(const QString &value)
{
    QString out;
    for (const QChar c : value) {
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\t')
            out += QStringLiteral("\\t");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else
            out += c;
    }
    return out;
}

// Expects a value already unescaped by UnescapeDesktopValue. inArgument is kept apart from current
// so that a pair of quotes with nothing inside still yields an empty argument.
QStringList SplitExecValue(const QString &value)
{
    QStringList arguments;
    QString current;
    bool inArgument = false, quoted = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (quoted) {
            if (c == u'\\' && i + 1 < value.size()) {
                current += value[++i];
            } else if (c == u'"') {
                quoted = false;
            } else {
                current += c;
            }
            continue;
        }
        if (c == u' ' || c == u'\t') {
            if (inArgument)
                arguments << std::exchange(current, {});
            inArgument = false;
        } else if (c == u'"') {
            quoted = inArgument = true;
        } else if (c == u'%' && i + 1 < value.size() && value[i + 1] == u'%') {
            current += c;
            ++i;
            inArgument = true;
        } else {
            current += c;
            inArgument = true;
        }
    }
    // An unclosed quote makes the whole value unusable; ReadAutostart then finds no match and
    // reports Off.
    if (quoted)
        return {};
    if (inArgument)
        arguments << current;
    return arguments;
}

QString ConfigHome()
{
    return XdgFolder("XDG_CONFIG_HOME", QStringLiteral("/.config"));
}

QString DataHome()
{
    return XdgFolder("XDG_DATA_HOME", QStringLiteral("/.local/share"));
}

QStringList ConfigDirs()
{
    QStringList dirs;
    for (const QString &dir : qEnvironmentVariable("XDG_CONFIG_DIRS").split(u':', Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(dir))
            dirs << QDir::cleanPath(dir);
    }
    // The default also applies when the variable held nothing but relative paths.
    return dirs.isEmpty() ? QStringList{QStringLiteral("/etc/xdg")} : dirs;
}

QString AutostartEntryPath()
{
    return ConfigHome() + QStringLiteral("/autostart/VidobranaUploader.desktop");
}

AutostartState ReadAutostart(const QString &programPath)
{
    const QString path = AutostartEntryPath();
    // Both ways a desktop switches an entry off without removing it.
    if (EntryValue(path, QStringLiteral("Hidden")) == QLatin1String("true") ||
        EntryValue(path, QStringLiteral("X-GNOME-Autostart-enabled")) == QLatin1String("false"))
        return AutostartState::Off;
    // The whole command must match, so an entry that starts a copy of the program in another
    // folder reads as Off. A missing file gives an empty list and Off as well.
    const QStringList exec = SplitExecValue(EntryValue(path, QStringLiteral("Exec")));
    if (exec == QStringList{programPath})
        return AutostartState::On;
    if (exec == QStringList{programPath, QStringLiteral("/min")})
        return AutostartState::Minimized;
    return AutostartState::Off;
}

bool WriteAutostart(const QString &programPath, AutostartState state, QString *error)
{
    if (state == AutostartState::Off)
        return RemoveEntry(AutostartEntryPath(), error);
    const QStringList arguments =
        state == AutostartState::Minimized ? QStringList{QStringLiteral("/min")} : QStringList{};
    // The text is written whole, without a Hidden key, so an entry that the desktop had switched
    // off becomes active again.
    return WriteEntry(AutostartEntryPath(),
                      QStringLiteral("[Desktop Entry]\nType=Application\nName=Vidobrana Uploader\n") +
                          ExecLine(programPath, arguments) +
                          QStringLiteral("Icon=cz.vidobrana.Uploader\nTerminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n"),
                      error);
}

QString SimpleShellVerbPath()
{
    return DataHome() + QStringLiteral("/applications/vidobrana-uploader-sendorix.desktop");
}

bool SetSimpleShellVerb(const QString &programPath, bool create, QString *error)
{
    if (!create)
        return RemoveEntry(SimpleShellVerbPath(), error);
    // The launcher puts the selected files in place of %F. NoDisplay keeps the entry out of the
    // menus while it can still be offered for opening files.
    return WriteEntry(SimpleShellVerbPath(),
                      QStringLiteral("[Desktop Entry]\nType=Application\nName=Sendorix\n") +
                          ExecLine(programPath, {QStringLiteral("%F")}) +
                          QStringLiteral("Icon=cz.vidobrana.Uploader\nMimeType=application/octet-stream;\n"
                                         "NoDisplay=true\nTerminal=false\n"),
                      error);
}

QString SendToEntryPath()
{
    return GetSendToFolder() + QStringLiteral("VidobranaUploader.desktop");
}

bool SetSendToShortcut(const QString &programPath, bool create, QString *error)
{
    // The old entry goes first in both cases, so no entry remains if the writing below fails.
    if (!RemoveEntry(SendToEntryPath(), error))
        return false;
    if (!create)
        return true;
    return WriteEntry(SendToEntryPath(),
                      QStringLiteral("[Desktop Entry]\nType=Application\nName=Vidobrana Uploader\n") +
                          ExecLine(programPath, {QStringLiteral("%F")}) +
                          QStringLiteral("Icon=cz.vidobrana.Uploader\nTerminal=false\n"),
                      error);
}

QString RegistryIniPath()
{
    return ConfigHome() + QStringLiteral("/VidobranaUploader/registry.ini");
}

QString ReadRegisteredProgramPath()
{
    QFile file(RegistryIniPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("Path=")) {
            // Not trimmed, unlike EntryValue, so that spaces at the end of a path survive.
            return UnescapeDesktopValue(QString::fromUtf8(line.mid(5)));
        }
    }
    return {};
}

bool WriteRegisteredProgramPath(const QString &programPath, QString *error)
{
    return WriteEntry(RegistryIniPath(),
                      QStringLiteral("[VidobranaUploader]\nPath=") + EscapeDesktopValue(programPath) + u'\n', error);
}

bool RemoveRegisteredProgramPath(QString *error)
{
    return RemoveEntry(RegistryIniPath(), error);
}
