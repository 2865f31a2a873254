/*
 * Adds the upload entry to the menus of Nautilus, Nemo, Dolphin and Thunar, and takes it out
 * again. Register and Unregister first work out the content of every file, then pass a list of
 * changes to Apply, which undoes the earlier ones when one fails. Three of the files belong to the
 * uploader alone and are written or removed whole. Thunar's actions file also holds the user's
 * actions, so it is edited as text around our own element and checked as XML before and after.
 */
#include "shellentries.h"

#include "core/atomicfile.h"
#include "platform/desktopintegration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <optional>

namespace {

// Also the file name of the Nautilus script: after a change here, Unregister would no longer find
// a script written under the old title.
const QString Title = QStringLiteral("Vidobrana Uploader");
// The mark by which our action is found again in Thunar's file; with another value, actions
// already written would stay there as foreign ones.
const QByteArray ThunarId = QByteArrayLiteral("vidobrana-uploader");

const QFileDevice::Permissions ReadableMode =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
// KIO skips service menus that are not executable; a Nautilus script must be.
const QFileDevice::Permissions ExecutableMode =
    ReadableMode | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;

// One file to change: new content, or removal when content is empty.
struct Change
{
    QString path;
    // std::nullopt asks for removal, while an empty array would be written as an empty file.
    std::optional<QByteArray> content;
    QFileDevice::Permissions mode = ReadableMode;
    std::optional<QByteArray> before; // what was there, for the rollback
};

QString XmlEscape(const QString &text)
{
    return text.toHtmlEscaped();
}

// True for well-formed XML whose root element is "actions". Empty text is refused, since no root
// is ever seen.
bool IsActionsFile(const QByteArray &text)
{
    QXmlStreamReader xml(text);
    bool root = false;
    while (!xml.atEnd()) {
        // Only the first element is compared, but reading goes on to the end, so that an error
        // late in the text is found too.
        if (xml.readNext() == QXmlStreamReader::StartElement && !root) {
            if (xml.name() != QLatin1String("actions"))
                return false;
            root = true;
        }
    }
    return root && !xml.hasError();
}

// The byte ranges of our <action> elements, found through their unique-id.
QList<QPair<qsizetype, qsizetype>> OurActions(const QByteArray &text)
{
    QList<QPair<qsizetype, qsizetype>> ranges;
    const QByteArray marker = "<unique-id>" + ThunarId + "</unique-id>";
    // The nearest tags around the marker bound the element; a marker without both is passed over
    // and the search goes on behind it.
    for (qsizetype at = text.indexOf(marker); at >= 0; at = text.indexOf(marker, at + 1)) {
        qsizetype start = text.lastIndexOf("<action>", at);
        const qsizetype end = text.indexOf("</action>", at);
        if (start < 0 || end < 0)
            continue;
        qsizetype stop = end + qsizetype(strlen("</action>"));
        // Our own line breaks and indentation go with it.
        while (start > 0 && (text[start - 1] == ' ' || text[start - 1] == '\t'))
            --start;
        // Takes the line break that MergeThunarAction writes after the element, so adding and
        // removing an action does not leave blank lines behind.
        if (stop < text.size() && text[stop] == '\n')
            ++stop;
        ranges.append({start, stop});
    }
    return ranges;
}

QByteArray WithoutOurActions(QByteArray text)
{
    const auto ranges = OurActions(text);
    // From the last range to the first, so the offsets still to be used stay right: with 10-20 and
    // 30-40, removing 10-20 first would move the second to 20-30.
    for (auto it = ranges.crbegin(); it != ranges.crend(); ++it)
        text.remove(it->first, it->second - it->first);
    return text;
}

// Keeps a missing file apart from an empty one: only a missing actions file is replaced by the
// system's, while an empty one is refused by the XML check.
std::optional<QByteArray> ReadIfExists(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray(); // exists but unreadable: the write will tell
    return file.readAll();
}

// Makes the changes in order and stops at the first failure, then puts back what the earlier ones
// replaced. The error text is optional.
bool Apply(QList<Change> &changes, QString *error)
{
    for (qsizetype i = 0; i < changes.size(); ++i) {
        Change &change = changes[i];
        // Read just before the change: it serves the rollback and also tells a removal whether
        // there is anything to remove.
        change.before = ReadIfExists(change.path);
        QString reason;
        bool ok = true;
        if (change.content) {
            // The folder may not exist yet, for instance when that file manager has never been
            // used; mkpath also succeeds when it is already there.
            ok = QDir().mkpath(QFileInfo(change.path).absolutePath()) &&
                 WriteFileAtomically(change.path, *change.content, &reason, change.mode);
        } else if (change.before) {
            // A file that is already gone counts as removed, so Unregister can be run twice.
            ok = QFile::remove(change.path);
        }
        if (ok)
            continue;
        if (error)
            *error =
                QStringLiteral("cannot write %1%2").arg(change.path, reason.isEmpty() ? QString() : u": " + reason);
        // Starts before the failed change and goes backwards; a file that did not exist before is
        // deleted again. An undo that fails does not stop the others.
        for (qsizetype j = i - 1; j >= 0; --j) {
            const Change &done = changes[j];
            if (done.before)
                WriteFileAtomically(done.path, *done.before, nullptr, done.mode);
            else
                QFile::remove(done.path);
        }
        return false;
    }
    return true;
}

// What a new actions file of the user's starts from: the system's, or an empty one.
QByteArray SystemActions()
{
    // Register starts from this text and Unregister compares against it, so both have to take it
    // from here.
    if (const auto system = ReadIfExists(ConfigDirs().first() + QStringLiteral("/Thunar/uca.xml")))
        return *system;
    return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n</actions>\n");
}

// The Exec value of a desktop entry that runs the helper with the selection.
QString HelperExec(const QString &helperPath)
{
    // Two layers in this order: the path is quoted as one argument of the command line, then the
    // whole line is escaped as a desktop entry value. %F stays outside the quotes to be replaced
    // by the selection, and "--" keeps names beginning with "-" from being read as options.
    return EscapeDesktopValue(QuoteExecArgument(helperPath) + QStringLiteral(" -- %F"));
}

} // namespace

namespace ShellEntries {

QString NautilusScriptPath()
{
    // Nautilus shows a script under its file name, so the title is the menu text.
    return DataHome() + QStringLiteral("/nautilus/scripts/") + Title;
}

QString NemoActionPath()
{
    return DataHome() + QStringLiteral("/nemo/actions/vidobrana-uploader.nemo_action");
}

QString DolphinServiceMenuPath()
{
    return DataHome() + QStringLiteral("/kio/servicemenus/vidobrana-uploader.desktop");
}

QString ThunarActionsPath()
{
    return ConfigHome() + QStringLiteral("/Thunar/uca.xml");
}

// Makes one shell word of any text. A single quote cannot stand inside single quotes, so each one
// closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
QString ShellQuote(const QString &argument)
{
    QString quoted = argument;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

// Puts our action at the end of the list, with *merged set only on success. An earlier action of
// ours is taken out first, so registering again replaces it and a moved helper gets its new path.
bool MergeThunarAction(const QByteArray &original, const QString &helperPath, QByteArray *merged)
{
    if (!IsActionsFile(original))
        return false;
    QByteArray text = WithoutOurActions(original);
    // An empty list written as "<actions/>" passes the XML check but has no closing tag to insert
    // before, so it is refused here.
    const qsizetype end = text.lastIndexOf("</actions>");
    if (end < 0)
        return false;
    // Thunar puts the selection in place of %F, each name shell-quoted, and runs the line.
    const QString command = ShellQuote(helperPath) + QStringLiteral(" -- %F");
    // The command is quoted for the shell and then escaped for XML: /opt/a&b becomes
    // '/opt/a&amp;b' -- %F in the file. All three values go in with one arg() call, so a "%1"
    // inside the path is not taken for a place to fill.
    const QByteArray action = QStringLiteral("<action>\n"
                                             "\t<icon>cz.vidobrana.Uploader</icon>\n"
                                             "\t<name>%1</name>\n"
                                             "\t<unique-id>%2</unique-id>\n"
                                             "\t<command>%3</command>\n"
                                             "\t<description>%1</description>\n"
                                             "\t<patterns>*</patterns>\n"
                                             "\t<directories/>\n"
                                             "\t<audio-files/>\n"
                                             "\t<image-files/>\n"
                                             "\t<other-files/>\n"
                                             "\t<text-files/>\n"
                                             "\t<video-files/>\n"
                                             "</action>\n")
                                  .arg(XmlEscape(Title), QString::fromLatin1(ThunarId), XmlEscape(command))
                                  .toUtf8();
    text.insert(end, action);
    // The edit was made on plain text, so the result has to pass as an actions file before the
    // caller gets it.
    if (!IsActionsFile(text))
        return false;
    *merged = text;
    return true;
}

// Text without our action comes back unchanged and still counts as success. *result may be set
// even when the return is false, so use it only after true.
bool RemoveThunarAction(const QByteArray &original, QByteArray *result)
{
    if (!IsActionsFile(original))
        return false;
    *result = WithoutOurActions(original);
    return IsActionsFile(*result);
}

bool Register(const QString &helperPath, QString *error)
{
    // Thunar reads only the first actions file it finds: ours alone would hide the system's actions,
    // so a new file starts from the system's.
    QByteArray actions;
    if (const auto own = ReadIfExists(ThunarActionsPath())) {
        actions = *own;
    } else {
        actions = SystemActions();
    }
    QByteArray merged;
    // Done before any file is touched: an actions file that cannot be merged stops the
    // registration for all four file managers.
    if (!MergeThunarAction(actions, helperPath, &merged)) {
        if (error)
            *error = QStringLiteral("not a well-formed actions file, left as it is: ") + ThunarActionsPath();
        return false;
    }

    const QByteArray script = QStringLiteral("#!/bin/sh\n# The file manager passes the names relative to the "
                                             "folder it shows; \"--\" keeps a name like \"-x\" a name.\n"
                                             "exec %1 -- \"$@\"\n")
                                  .arg(ShellQuote(helperPath))
                                  .toUtf8();
    // Nemo puts the selection in place of %U without a shell and splits the line like one: URIs hold
    // no space, double quote or backslash, so each one in double quotes stays one whole argument.
    const QByteArray nemo =
        (QStringLiteral("[Nemo Action]\nName=%1\nComment=%1\nExec=").arg(Title) +
         EscapeDesktopValue(QuoteExecArgument(helperPath) + QStringLiteral(" -- %U")) +
         QStringLiteral("\nQuote=double\nIcon-Name=cz.vidobrana.Uploader\nSelection=notnone\nExtensions=any;\n"))
            .toUtf8();
    // The title is filled in before the Exec value is appended, so percent signs in the helper's
    // path never pass through arg().
    const QByteArray dolphin =
        (QStringLiteral("[Desktop Entry]\nType=Service\nMimeType=application/octet-stream;inode/directory;\n"
                        "Actions=vidobranaUpload;\nX-KDE-Priority=TopLevel\n\n"
                        "[Desktop Action vidobranaUpload]\nName=%1\nIcon=cz.vidobrana.Uploader\nExec=")
             .arg(Title) +
         HelperExec(helperPath) + u'\n')
            .toUtf8();

    // The user's shared file comes last, so it is not touched when one of our own files fails; if
    // it fails itself, the other three are rolled back.
    QList<Change> changes{{NautilusScriptPath(), script, ExecutableMode, {}},
                          {NemoActionPath(), nemo, ReadableMode, {}},
                          {DolphinServiceMenuPath(), dolphin, ExecutableMode, {}},
                          {ThunarActionsPath(), merged, ReadableMode, {}}};
    return Apply(changes, error);
}

bool Unregister(QString *error)
{
    QList<Change> changes{{NautilusScriptPath(), std::nullopt, ReadableMode, {}},
                          {NemoActionPath(), std::nullopt, ReadableMode, {}},
                          {DolphinServiceMenuPath(), std::nullopt, ExecutableMode, {}}};
    // Without an actions file of the user's there is nothing to take out, and the three other
    // entries are still removed.
    if (const auto actions = ReadIfExists(ThunarActionsPath())) {
        QByteArray without;
        // Checked before Apply, so a refusal here leaves the other entries in place as well.
        if (!RemoveThunarAction(*actions, &without)) {
            if (error)
                *error = QStringLiteral("not a well-formed actions file, left as it is: ") + ThunarActionsPath();
            return false;
        }
        // A copy that only added our action would hide later changes to the system's actions.
        if (without != *actions)
            changes.append({ThunarActionsPath(),
                            without == SystemActions() ? std::nullopt : std::optional<QByteArray>(without),
                            ReadableMode,
                            {}});
    }
    return Apply(changes, error);
}

} // namespace ShellEntries
