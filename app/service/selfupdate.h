#pragma once

#include "platform/executablefile.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The self-update after the download: checks the downloaded program, puts the updater and its runner
// script beside it in the private temporary folder and, once the program has agreed to close, starts
// the runner, which outlives the program, replaces the executable and starts the new one. No widgets;
// the update dialog drives it.
class SelfUpdate
{
public:
    static constexpr char DownloadName[] = "temp38D6L39WOCV73";
    static constexpr char UpdaterName[] = "SdxUp_updater";
    static constexpr char RunnerName[] = "SdxUp_runner.sh";
    static constexpr qint64 MinimumSize = MinimumProgramSize;

    // folder: where the download, the updater and the runner go (the private temporary folder);
    // executable: the program to replace; shippedUpdater: the updater installed with the program.
    SelfUpdate(const QString &folder, const QString &executable, const QString &shippedUpdater);

    QString Folder() const { return m_folder; }
    QString DownloadPath() const { return m_folder + QLatin1String(DownloadName); }
    QString RunnerPath() const { return m_folder + QLatin1String(RunnerName); }
    // The arguments the program is started again with, after the update or when it failed.
    void SetArguments(const QStringList &arguments) { m_arguments = arguments; }

    // Steps 2 to 7 of finishing the update; each failure appends its "Error Dnn Update" line (and an
    // "UPDATE: " line where the reason is ours) and answers false. true: the runner is ready and the
    // program may close. sha256 is the expected hash in hex. Without one the download passes only when
    // it came over https with a verified certificate all the way (verifiedHttps, as libcurl reported it).
    bool Prepare(bool downloadFailed, const QByteArray &sha256, bool verifiedHttps = false);
    // What the last Prepare failed at, for the user.
    enum class Failure
    {
        None,
        Download,   // D01, D05: nothing complete was downloaded
        NotProgram, // D04: too small, not a program for this machine, or not the file the answer named
        Prepare     // D03: the updater or the runner could not be written
    };
    Failure LastFailure() const { return m_failure; }
    // The runner script's text for this folder.
    QString RunnerScript() const;
    // Starts the runner detached (after the main window has closed) and hands the folder over to it.
    bool StartRunner();
    // Tests replace how the runner is started.
    void SetRunnerStarter(std::function<bool(const QString &runner, const QString &folder)> starter)
    {
        m_starter = std::move(starter);
    }

private:
    bool CheckDownload(const QByteArray &sha256, bool verifiedHttps);
    bool WriteUpdater();

    bool Fail(Failure failure, const char *code);

    Failure m_failure = Failure::None;
    QString m_folder;
    QString m_executable;
    QString m_shippedUpdater;
    QStringList m_arguments;
    bool m_shippedRunsHere = false;
    // The SHA-256 of the checked download: root's copy must match it.
    QByteArray m_digest;
    std::function<bool(const QString &, const QString &)> m_starter;
};

// The option by which the updater tells a restarted program that the update was not installed.
inline constexpr char UpdateFailedOption[] = "--update-failed=";
// What the program is started again with after an update: its options ("/min" alone, "-" options);
// the paths it was given are in the saved queue already and would be queued twice.
QStringList RestartArguments(const QStringList &arguments);
// Takes the updater's "--update-failed=" option out of the arguments: its reason, or nothing.
std::optional<QString> TakeUpdateFailure(QStringList &arguments);

// Single quotes for sh, so that any path stays one word.
QString ShellQuote(const QString &text);
