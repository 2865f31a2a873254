#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A running service simulator on a free loopback port, stopped when the object goes away. The
// control helpers talk to its /_sim/ calls; they return false (or an empty value) when it does not
// answer as expected.
class SimServer
{
public:
    SimServer() = default;
    ~SimServer();
    SimServer(const SimServer &) = delete;
    SimServer &operator=(const SimServer &) = delete;

    // Starts the simulator with --port 0 and the given arguments; false when it did not come up.
    bool start(const QStringList &args = {});
    void stop();
    int port() const { return m_port; }
    bool running() const { return m_process.state() == QProcess::Running; }
    QString baseUrl() const
    {
        return QStringLiteral("%1://127.0.0.1:%2")
            .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
            .arg(m_port);
    }
    // What the simulator wrote to stderr so far (its reasons for refusing to start, for example).
    QString errorOutput();

    // Injects a fault: {"path": "/api/me/", "status": 500, "body": "...", "drop_after": N,
    // "drop_answer_after": N, "delay_ms": N, "slow_bps": N, "malformed_json": true,
    // "content_type": "...", "times": N}.
    bool setFault(const QJsonObject &fault);
    // Random faults for every later request: {"seed": N, "chance": {"drop_body": 0.05, ...},
    // "limit": {"slow": 2}, "slow_ms": N, "path": "/*"}; resetFaults ends them.
    bool setRandomFaults(const QJsonObject &random);
    bool resetFaults();
    // Forgets every issued access token, so the next call with a stored token is refused.
    bool invalidateTokens();
    // Preloads "users", "folders", "videos" and "views".
    bool seed(const QJsonObject &seed);
    // Members of the version answer; null removes one, "{BASE}" in a text becomes baseUrl().
    bool setVersionAnswer(const QJsonObject &answer);
    // One object per request served so far (control calls excluded), oldest first.
    QList<QJsonObject> journal();
    // The journal entries for one path.
    QList<QJsonObject> journal(const QString &path);
    bool clearJournal();
    // Accounts, folders, videos, reports, version answer and faults.
    QJsonObject state();
    // Stops the simulator's process (its peers' connections go silent, as when the machine sleeps)
    // or lets it go on. Nothing else may ask it while it is stopped.
    bool setPaused(bool paused);

    // A URL-encoded POST to the simulator, as a test's own client; the answer body, or an empty
    // array when there was no answer. httpStatus gets the HTTP status (0 without an answer).
    QByteArray post(const QString &path, const QList<QPair<QString, QString>> &fields, int *httpStatus = nullptr);
    // Signs in through the API and returns the access token (empty when refused).
    QString login(const QString &email, const QString &password);

private:
    QByteArray control(const QString &path, const QByteArray &json, bool *ok);

    // A simulator that ended by itself (a crash, a sanitizer report) makes every later journal read
    // come back empty; say so once, with what it wrote, instead of leaving tests to count nothing.
    void reportIfGone();

    QProcess m_process;
    bool m_goneReported = false;
    int m_port = 0;
    bool m_tls = false;
};

// Points HOME and the XDG folders at a private temporary folder for the life of the object, so that
// tests never read or write the user's real settings.
class SandboxHome
{
public:
    SandboxHome();
    ~SandboxHome();
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QByteArray m_oldHome, m_oldConfig, m_oldRuntime, m_oldData, m_oldConfigDirs;
};

// What a reader sees of a tooltip or label text: Qt renders text that looks like markup as rich text.
QString ShownText(const QString &text, Qt::TextFormat format = Qt::AutoText);
// A file name that markup would change or hide when rendered (no "/", so it can name a file).
inline const QString MarkupName = QStringLiteral("<img src=x><b>bold & <i>x.mp4");

class UploadQueue;
// The paths of the queue's items in list order.
QStringList QueuePaths(const UploadQueue &queue);
// Removes the settings file (and its ".bad" copy) and the companion file that a test program keeps
// beside itself, so that no case sees what the one before left.
void RemoveProgramSettingsFiles();

// A fresh sandbox home holding a private copy of the program in "bin" (its settings file goes beside it
// when that folder is writable), with empty "state" and "videos" folders. False when it could not be made.
bool PrepareProgramSandbox(std::unique_ptr<SandboxHome> &home, QString &program, QString &stateDir, QString &videos);

// A private CA ("ca.pem") and a certificate it signed for 127.0.0.1 ("server.pem", "server.key") in
// folder, for the simulator's --tls; a client trusts it through VIDOBRANA_CA_FILE. False when openssl failed.
bool MakeLoopbackCertificate(const QString &folder);

// Starts a stand-in service (tools/fake-*) and waits for the "ready" line it prints once it owns its
// bus name.
bool StartUntilReady(QProcess &process, const QString &program, const QStringList &args);

// A stand-in service (tools/fake-*) on a private bus, stopped when the object goes away. Its journal
// holds one object per call: {"method": ..., "args": [...]}.
class FakeBusService
{
public:
    explicit FakeBusService(QString program);
    virtual ~FakeBusService();
    FakeBusService(const FakeBusService &) = delete;
    FakeBusService &operator=(const FakeBusService &) = delete;

    // False when it did not come up (no private bus, for one).
    bool start(const QStringList &args = {});
    void stop();
    QList<QJsonObject> journal() const;
    // The called methods in order.
    QStringList methods() const;
    int count(const QString &method) const { return int(methods().count(method)); }
    // One command line for the service's standard input.
    void command(const QString &line);

protected:
    QString journalPath() const { return m_dir.filePath(QStringLiteral("journal")); }
    // The whole journal, before a subclass leaves entries out of journal().
    QList<QJsonObject> allEntries() const;
    virtual bool Listed(const QJsonObject &) const { return true; }

private:
    QString m_program;
    QTemporaryDir m_dir;
    QProcess m_process;
};

// tools/fake-login1 on the private system bus of tests/desktop/desktop-session. The delay lock that
// the program holds for its whole run (taken and let go around a suspend) is kept out of journal()
// and methods(), so that they show the calls of the feature under test; delayLock() has it.
class FakeLogin1 final : public FakeBusService
{
public:
    FakeLogin1();
    // The delay lock's entries: "Inhibit" with mode "delay" and "InhibitorClosed" with ["delay"].
    QList<QJsonObject> delayLock() const;

protected:
    bool Listed(const QJsonObject &entry) const override { return !IsDelayLock(entry); }

private:
    static bool IsDelayLock(const QJsonObject &entry);
};

// tools/fake-networkmanager on the private system bus; command("metered yes") switches it.
class FakeNetworkManager final : public FakeBusService
{
public:
    FakeNetworkManager();
};

// tools/fake-notifications on the private session bus.
class FakeNotifications final : public FakeBusService
{
public:
    FakeNotifications();
    // The Notify calls so far.
    QList<QJsonObject> notes() const;
    // The user chooses an action of notification id; the server first sends a token when given one.
    void chooseAction(qint64 id, const QString &key, const QString &token = {})
    {
        command(QStringLiteral("action %1 %2 %3").arg(id).arg(key, token).trimmed());
    }
};
