#include "service/selfupdate.h"

#include "core/atomicfile.h"
#include "core/errorlog.h"
#include "platform/executablefile.h"
#include "platform/privatetempfolder.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

namespace {

void UpdateLog(const QString &text)
{
    AddRawLogLine(text);
}

void RemoveDownload(const QString &path)
{
    QFile::remove(path);
}

} // namespace

QStringList RestartArguments(const QStringList &arguments)
{
    if (arguments == QStringList{QStringLiteral("/min")})
        return arguments;
    QStringList kept;
    for (const QString &argument : arguments)
        if (argument.startsWith(QLatin1Char('-')) && !argument.startsWith(QLatin1String(UpdateFailedOption)))
            kept << argument;
    return kept;
}

std::optional<QString> TakeUpdateFailure(QStringList &arguments)
{
    std::optional<QString> reason;
    for (qsizetype i = arguments.size() - 1; i >= 0; --i) {
        if (!arguments.at(i).startsWith(QLatin1String(UpdateFailedOption)))
            continue;
        if (!reason)
            reason = arguments.at(i).mid(qsizetype(sizeof UpdateFailedOption - 1));
        arguments.removeAt(i);
    }
    return reason;
}

QString ShellQuote(const QString &text)
{
    QString quoted = text;
    // A quote cannot be escaped inside single quotes, so each one closes the text, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// The folder is kept with a trailing slash because the paths are made by plain appending. An empty
// one stays empty, which Prepare refuses.
SelfUpdate::SelfUpdate(const QString &folder, const QString &executable, const QString &shippedUpdater)
    : m_folder(folder.endsWith(QLatin1Char('/')) || folder.isEmpty() ? folder : folder + QLatin1Char('/'))
    , m_executable(executable)
    , m_shippedUpdater(shippedUpdater)
{
    m_starter = [](const QString &runner, const QString &workingFolder) {
        return StartDetached(QStringLiteral("/bin/sh"), {runner}, workingFolder) > 0;
    };
}

bool SelfUpdate::Fail(Failure failure, const char *code)
{
    m_failure = failure;
    UpdateLog(QStringLiteral("Error %1 Update").arg(QLatin1String(code)));
    return false;
}

bool SelfUpdate::Prepare(bool downloadFailed, const QByteArray &sha256, bool verifiedHttps)
{
    m_failure = Failure::None;
    const QString download = DownloadPath();
    if (downloadFailed) {
        RemoveDownload(download);
        return Fail(Failure::Download, "D01");
    }
    if (m_folder.isEmpty() || !QFileInfo::exists(download))
        return Fail(Failure::Download, "D05");
    if (!CheckDownload(sha256, verifiedHttps)) {
        Fail(Failure::NotProgram, "D04");
        RemoveDownload(download);
        return false;
    }
    if (!WriteUpdater())
        return Fail(Failure::Prepare, "D03");
    QByteArray arguments;
    for (const QString &argument : std::as_const(m_arguments))
        arguments += argument.toUtf8() + '\0';
    QString error;
    if (!WriteFileAtomically(RunnerPath(), RunnerScript().toUtf8(), &error) ||
        !WriteFileAtomically(download + QStringLiteral(".dat"), m_executable.toUtf8(), &error) ||
        !WriteFileAtomically(download + QStringLiteral(".args"), arguments, &error)) {
        UpdateLog(QStringLiteral("UPDATE: ") + error);
        return Fail(Failure::Prepare, "D03");
    }
    return true;
}

bool SelfUpdate::CheckDownload(const QByteArray &sha256, bool verifiedHttps)
{
    // A failed check must not leave the digest of an earlier download for the script.
    m_digest.clear();
    const QString download = DownloadPath();
    QFile file(download);
    qint64 size = 0;
    QByteArray digest;
    if (file.open(QIODevice::ReadOnly)) {
        size = file.size();
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (!hash.addData(&file) || file.error() != QFileDevice::NoError) {
            // A size of 0 makes a failed read end at the size check below, just as a file that did
            // not open does.
            size = 0;
            UpdateLog(QStringLiteral("Error D02 Update"));
        }
        digest = hash.result().toHex();
    } else {
        UpdateLog(QStringLiteral("Error D02 Update"));
    }
    file.close();
    if (size <= MinimumSize)
        return false;
    if (!ElfMatchesRunningProgram(download)) {
        UpdateLog(QStringLiteral("UPDATE: the download is not a program for this machine"));
        return false;
    }
    // The header and the size alone would let any large program of the right kind through; without a
    // hash only the verified service itself vouches for the file.
    if (sha256.isEmpty() && !verifiedHttps) {
        UpdateLog(QStringLiteral("UPDATE: the version answer gives no SHA-256"));
        return false;
    }
    // toHex gives lower-case digits, so the expected hash is trimmed and lowered before comparing.
    if (!sha256.isEmpty() && digest != sha256.trimmed().toLower()) {
        UpdateLog(QStringLiteral("UPDATE: SHA-256 mismatch"));
        return false;
    }
    m_digest = digest;
    return true;
}

bool SelfUpdate::WriteUpdater()
{
    m_shippedRunsHere = false;
    if (m_shippedUpdater.isEmpty() || !QFileInfo(m_shippedUpdater).isFile()) {
        UpdateLog(QStringLiteral("UPDATE: no updater installed with the program"));
        return false;
    }
    // From a folder mounted noexec a copy could not run; the runner then calls the installed one.
    if (!FolderAllowsExec(m_folder)) {
        m_shippedRunsHere = true;
        return true;
    }
    const QString copy = m_folder + QLatin1String(UpdaterName);
    if (QFileInfo(copy).isFile() && QFileInfo(copy).size() == QFileInfo(m_shippedUpdater).size())
        return true;
    QFile source(m_shippedUpdater);
    QString error;
    if (!source.open(QIODevice::ReadOnly) ||
        !WriteFileAtomically(copy, source.readAll(), &error,
                             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        // When the source did not open, nothing was written and error is still empty, so the
        // reason comes from the file itself.
        UpdateLog(QStringLiteral("UPDATE: ") + (error.isEmpty() ? source.errorString() : error));
        return false;
    }
    return true;
}

QString SelfUpdate::RunnerScript() const
{
    const QString name = QLatin1String(DownloadName);
    const QString updater =
        m_shippedRunsHere ? ShellQuote(m_shippedUpdater) : QStringLiteral("./") + QLatin1String(UpdaterName);
    QString folder = m_folder;
    if (folder.size() > 1)
        folder.chop(1);
    return QStringLiteral("#!/bin/sh\n"
                          "cd %3 || exit 1\n"
                          "%1 %2\n"
                          "if [ $? -eq 1 ]; then %1 /elevate %2 %5; fi\n"
                          "%1 /restart %2 %5\n"
                          "rm -f %2.dat %2.args %2.failed\n"
                          "rm -f %4\n"
                          "cd / && rm -rf -- %3\n")
        .arg(updater, name, ShellQuote(folder), QLatin1String(RunnerName), QString::fromLatin1(m_digest));
}

bool SelfUpdate::StartRunner()
{
    if (!m_starter(RunnerPath(), m_folder)) {
        UpdateLog(QStringLiteral("UPDATE: the runner did not start"));
        return false;
    }
    // Handed over only once the runner has started, since the script's last line then deletes the
    // folder. After a failed start it stays with the program.
    HandOverPrivateTemporaryFolder();
    return true;
}
