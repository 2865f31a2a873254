#pragma once

#include "core/jsonfile.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class TAccountList;
class THttpThread;

// The answer of the last version check, program-wide.
enum class VersionCheckState : quint8
{
    NotChecked = 0,
    CheckFailed = 1,
    UpdateRequired = 3,
    UpdateAvailable = 4,
    UpToDate = 5,
};

inline constexpr int ProgramVersion = VU_VERSION_NUMBER;
inline constexpr char ProgramVersionText[] = VU_VERSION_TEXT;

// Only these states let the folder monitor queue files and the automatic start run.
bool VersionAllowsWork(VersionCheckState state);
// A three-digit version number as its digits separated by "." (106 as "1.0.6"); empty otherwise.
QString VersionNumberText(qint64 number);
// The form field "data" of the request: {"a":"g","t":"VbUp","ver":106}.
QByteArray VersionRequestData(int programVersion = ProgramVersion);

// Asks the service whether this version may still be used and whether a newer one exists, and turns
// the answer into VersionState. No widgets: everything the window shows is asked for by a signal,
// except the service's own message box, which goes through the prompt seam.
class VersionCheck final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VersionCheck)

public:
    static constexpr int ConnectTimeoutMs = 45000;
    static constexpr int MaxAttempts = 4;
    static constexpr int FirstCheckDelayMs = 50;
    static constexpr int CheckIntervalMs = 18000000;
    static constexpr int MissingLibrariesBarSeconds = 90;

    // The accounts decide whether the account check starts with each check.
    explicit VersionCheck(const TAccountList &accounts, QObject *parent = nullptr);
    ~VersionCheck() override;

    // Sees every check worker after it is configured and before it starts (tests shorten the delay).
    void SetWorkerHook(std::function<void(THttpThread *worker)> hook) { m_workerHook = std::move(hook); }

    VersionCheckState VersionState() const { return m_versionState; }
    bool CheckRunning() const { return m_checkRunning; }
    int CheckAttempts() const { return m_checkAttempts; }
    bool Interactive() const { return m_interactive; }
    const TJSONfile &VersionResponse() const { return m_versionResponse; }
    qint64 MinVersion() const { return m_minVersion; }
    qint64 LatestVersion() const { return m_latestVersion; }
    QString VersionHistory() const { return m_versionHistory; }
    QString ClientIp() const { return m_clientIp; }
    // "lnk": where the self-update downloads from; "sha256": what the download must hash to.
    QString UpdateLink() const { return m_versionResponse.RootString(QStringLiteral("lnk")); }
    QString UpdateSha256() const { return m_versionResponse.RootString(QStringLiteral("sha256")); }

    // Starts a check unless one is running; its worker first waits CheckAttempts seconds.
    void StartVersionCheck(bool interactive);
    // The check worker's answer (an HTTP error arrives as an empty text); runs on the main thread.
    void HandleVersionResponse(THttpThread *worker, const QByteArray &answer);
    // One answer's effects without the retries: false when it is no JSON object with members.
    bool ApplyAnswer(const QByteArray &answer);
    // The "Update" command before any usable answer: forget the failures and ask again.
    void RestartCheck();
    // The timer's tick: the first one asks interactively, later ones quietly; skipped while a check runs.
    void TimerTick();

signals:
    // Each check also checks the first account's sign-in (only when an account is stored).
    void accountCheckWanted();
    void messageBarWanted(const QString &text, int kind, int seconds);
    // "lnk" was given: the Help menu with its Update command becomes visible.
    void updateMenuWanted();
    // Status-bar panel 0; an empty text clears it.
    void statusTextChanged(const QString &text);
    void titlesRefreshWanted();
    // UpdateRequired: running uploads are aborted.
    void abortAllWanted();
    // "up" forced the update: the update dialog opens.
    void updateDialogWanted();
    // Below the minimum version: the update command runs.
    void updateCommandWanted();
    // The check ended in UpdateAvailable or UpToDate: a pending automatic start may run.
    void checkSucceeded();
    void versionStateChanged(VersionCheckState state);

private:
    void SetState(VersionCheckState state);

    const TAccountList &m_accounts;
    QPointer<THttpThread> m_worker;
    std::function<void(THttpThread *)> m_workerHook;
    VersionCheckState m_versionState = VersionCheckState::NotChecked;
    bool m_checkRunning = false;
    int m_checkAttempts = 0;
    bool m_interactive = false;
    bool m_timerFiredBefore = false;
    TJSONfile m_versionResponse;
    qint64 m_minVersion = 0;
    qint64 m_latestVersion = 0;
    QString m_versionHistory;
    QString m_clientIp;
};
