#include "testsupport.h"
#include "windowtest.h"

#include "core/settings.h"
#include "core/uploadmodel.h"

#include <httplib.h>

#include <csignal>
#include <sys/types.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextDocument>
#include <QUrl>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <memory>

SimServer::~SimServer()
{
    stop();
}

// Port 0 makes the system pick a free port, so the real number is known only from the simulator's
// "listening on N" line. On failure the process may still be running; stop() or the destructor
// ends it.
bool SimServer::start(const QStringList &args)
{
    // baseUrl() picks https or http from this flag, so it has to follow the arguments of the
    // current start.
    m_tls = args.contains(QStringLiteral("--tls"));
    m_goneReported = false;
    // Standard output is searched for the port below, while standard error stays apart for
    // errorOutput().
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // The ThreadSanitizer run serves its tests from the plain build of the simulator (scripts/sanitize).
    const QString program = qEnvironmentVariable("VU_TEST_SIMULATOR", QStringLiteral(VU_SIM_PATH));
    m_process.start(program, QStringList{QStringLiteral("--port"), QStringLiteral("0")} + args);
    if (!m_process.waitForStarted(5000))
        return false;
    static const QRegularExpression ready(QStringLiteral("listening on (\\d+)"));
    QByteArray out;
    // Ten seconds for the whole start, not for each read: every wait gets only the time that
    // remains.
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (!m_process.waitForReadyRead(int(deadline.remainingTime())))
            break;
        // Gathered over several reads, because one read can end before the port number has
        // arrived.
        out += m_process.readAllStandardOutput();
        const auto match = ready.match(QString::fromUtf8(out));
        if (match.hasMatch()) {
            m_port = match.captured(1).toInt();
            return true;
        }
    }
    return false;
}

void SimServer::reportIfGone()
{
    if (m_process.state() == QProcess::Running)
        m_process.waitForFinished(0); // notices an end the event loop has not seen yet
    // Port 0 means the simulator never came up or was stopped on purpose; start() or the caller
    // already knows about that, so nothing is reported.
    if (m_goneReported || m_port == 0 || m_process.state() == QProcess::Running)
        return;
    m_goneReported = true;
    qWarning("The service simulator ended by itself (exit code %d). It wrote:\n%s", m_process.exitCode(),
             qPrintable(errorOutput()));
}

void SimServer::stop()
{
    // Has to come before the kill and before the port is cleared: afterwards a crash could not be
    // told from this deliberate end, and port 0 would silence the warning.
    reportIfGone();
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    m_port = 0;
}

QString SimServer::errorOutput()
{
    // Reading empties the process's buffer, so each piece of text is returned once. After
    // reportIfGone() has printed its warning, a later call gives only what arrived since.
    return QString::fromUtf8(m_process.readAllStandardError());
}

namespace {

// Each request gets its own client, so no connection or setting carries over from one call to the
// next.
std::unique_ptr<httplib::Client> clientFor(const QString &baseUrl)
{
    auto client = std::make_unique<httplib::Client>(baseUrl.toStdString());
    client->enable_server_certificate_verification(false); // the tests' own self-signed certificates
    client->set_connection_timeout(10);
    client->set_read_timeout(60);
    return client;
}

} // namespace

// A null json sends a GET and anything else a POST. QByteArray("") is empty but not null, which is
// how callers post without a body. Only status 200 sets ok, yet the body of another answer is
// still returned. ok must point to a bool, as it is written without a check.
QByteArray SimServer::control(const QString &path, const QByteArray &json, bool *ok)
{
    auto client = clientFor(baseUrl());
    const std::string target = path.toStdString();
    const auto result =
        json.isNull() ? client->Get(target) : client->Post(target, json.toStdString(), "application/json");
    *ok = result && result->status == 200;
    // A failed call is the moment when a crashed simulator shows, so its output is reported here.
    if (!*ok)
        reportIfGone();
    return result ? QByteArray::fromStdString(result->body) : QByteArray();
}

bool SimServer::setFault(const QJsonObject &fault)
{
    bool ok = false;
    control(QStringLiteral("/_sim/fault"), QJsonDocument(fault).toJson(QJsonDocument::Compact), &ok);
    return ok;
}

bool SimServer::setRandomFaults(const QJsonObject &random)
{
    bool ok = false;
    control(QStringLiteral("/_sim/random-faults"), QJsonDocument(random).toJson(QJsonDocument::Compact), &ok);
    return ok;
}

bool SimServer::resetFaults()
{
    bool ok = false;
    // The empty but non-null array makes control() send a POST; QByteArray() would turn this into
    // a GET.
    control(QStringLiteral("/_sim/reset-faults"), QByteArray(""), &ok);
    return ok;
}

bool SimServer::invalidateTokens()
{
    bool ok = false;
    control(QStringLiteral("/_sim/invalidate-tokens"), QByteArray(""), &ok);
    return ok;
}

bool SimServer::seed(const QJsonObject &seed)
{
    bool ok = false;
    control(QStringLiteral("/_sim/seed"), QJsonDocument(seed).toJson(QJsonDocument::Compact), &ok);
    return ok;
}

bool SimServer::setVersionAnswer(const QJsonObject &answer)
{
    bool ok = false;
    control(QStringLiteral("/_sim/version-answer"), QJsonDocument(answer).toJson(QJsonDocument::Compact), &ok);
    return ok;
}

// The answer holds one JSON object per line. A failed call gives an empty list, just like a
// simulator that has served nothing, so a test that expects no entries can't tell the two apart
// from the result alone.
QList<QJsonObject> SimServer::journal()
{
    bool ok = false;
    const QByteArray lines = control(QStringLiteral("/_sim/journal"), QByteArray(), &ok);
    QList<QJsonObject> entries;
    if (!ok)
        return entries;
    for (const QByteArray &line : lines.split('\n'))
        if (!line.isEmpty())
            entries.append(QJsonDocument::fromJson(line).object());
    return entries;
}

QList<QJsonObject> SimServer::journal(const QString &path)
{
    QList<QJsonObject> entries = journal();
    // The whole path must match: "/api/me" does not find entries for "/api/me/".
    entries.removeIf([&](const QJsonObject &e) { return e.value(QStringLiteral("path")).toString() != path; });
    return entries;
}

bool SimServer::clearJournal()
{
    bool ok = false;
    control(QStringLiteral("/_sim/reset-journal"), QByteArray(""), &ok);
    return ok;
}

QJsonObject SimServer::state()
{
    bool ok = false;
    const QByteArray body = control(QStringLiteral("/_sim/state"), QByteArray(), &ok);
    return ok ? QJsonDocument::fromJson(body).object() : QJsonObject();
}

QByteArray SimServer::post(const QString &path, const QList<QPair<QString, QString>> &fields, int *httpStatus)
{
    QByteArray body; // in the given order, which httplib::Params would sort
    for (const auto &[name, value] : fields) {
        if (!body.isEmpty())
            body += '&';
        // Name and value are encoded separately, so a "&" or "=" inside them can't split a field:
        // the pair "a b" and "c&d" becomes "a%20b=c%26d".
        body += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    auto client = clientFor(baseUrl());
    const auto result = client->Post(path.toStdString(), body.toStdString(), "application/x-www-form-urlencoded");
    if (httpStatus)
        *httpStatus = result ? result->status : 0;
    return result ? QByteArray::fromStdString(result->body) : QByteArray();
}

QString SimServer::login(const QString &email, const QString &password)
{
    const QByteArray answer = post(QStringLiteral("/api/users/login"),
                                   {{QStringLiteral("email"), email}, {QStringLiteral("password"), password}});
    // A refusal, a missing answer or a body that is not JSON all end as an object without the
    // token, and so as an empty string.
    return QJsonDocument::fromJson(answer).object().value(QStringLiteral("access_token")).toString();
}

// The old values are saved in the initializer list, before the body overwrites them. m_dir is
// declared first and therefore already exists when its path is needed.
SandboxHome::SandboxHome()
    : m_oldHome(qgetenv("HOME"))
    , m_oldConfig(qgetenv("XDG_CONFIG_HOME"))
    , m_oldRuntime(qgetenv("XDG_RUNTIME_DIR"))
    , m_oldData(qgetenv("XDG_DATA_HOME"))
    , m_oldConfigDirs(qgetenv("XDG_CONFIG_DIRS"))
{
    const QString root = m_dir.path();
    QDir(root).mkpath(QStringLiteral("config"));
    QDir(root).mkpath(QStringLiteral("runtime"));
    // The XDG rules require a runtime folder that only its owner can access.
    QFile::setPermissions(root + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", root.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", (root + QStringLiteral("/runtime")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toLocal8Bit());
    // This folder is not created, so a lookup of system-wide settings finds nothing there.
    qputenv("XDG_CONFIG_DIRS", (root + QStringLiteral("/etc-xdg")).toLocal8Bit());
}

// The variables are restored while the temporary folder still exists; m_dir removes it after this
// body has run.
SandboxHome::~SandboxHome()
{
    qputenv("HOME", m_oldHome);
    qputenv("XDG_CONFIG_HOME", m_oldConfig);
    qputenv("XDG_RUNTIME_DIR", m_oldRuntime);
    qputenv("XDG_DATA_HOME", m_oldData);
    qputenv("XDG_CONFIG_DIRS", m_oldConfigDirs);
}

bool PrepareProgramSandbox(std::unique_ptr<SandboxHome> &home, QString &program, QString &stateDir, QString &videos)
{
    home = std::make_unique<SandboxHome>();
    const QString bin = home->path() + QStringLiteral("/bin");
    program = bin + QStringLiteral("/VidobranaUploader");
    stateDir = home->path() + QStringLiteral("/state");
    videos = home->path() + QStringLiteral("/videos");
    // The copy comes last because QFile::copy does not create the target folder. The chain stops
    // at the first step that fails.
    return QDir().mkpath(bin) && QDir().mkpath(stateDir) && QDir().mkpath(videos) &&
           QFile::copy(QStringLiteral(VU_APP_PATH), program);
}

// Three openssl runs build on each other: the first makes the CA, the second a server key and a
// signing request, and the third signs that request with the CA. Chaining with && keeps a later
// run from starting without the files of an earlier one.
bool MakeLoopbackCertificate(const QString &folder)
{
    const auto openssl = [&](const QStringList &args) {
        QProcess p;
        p.setWorkingDirectory(folder);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("openssl"), args);
        // waitForFinished is also false when openssl could not be started or took over 30 seconds,
        // so those cases end in the warning as well.
        if (p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
            return true;
        qWarning() << "openssl" << args << p.readAll();
        return false;
    };
    // Clients compare an IP address with subjectAltName rather than with the CN, so the
    // certificate needs this entry for 127.0.0.1.
    QFile ext(folder + QStringLiteral("/ext.cnf"));
    if (!ext.open(QIODevice::WriteOnly) || ext.write("subjectAltName=IP:127.0.0.1\n") < 0)
        return false;
    // Closing writes the buffered line to disk, where the third openssl run reads it.
    ext.close();
    return openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days",
                    "2", "-subj", "/CN=Test CA"}) &&
           openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj",
                    "/CN=127.0.0.1"}) &&
           openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
                    "server.pem", "-days", "2", "-extfile", "ext.cnf"});
}

FakeBusService::FakeBusService(QString program)
    : m_program(std::move(program))
{}

FakeBusService::~FakeBusService()
{
    stop();
}

// The first line of output must be exactly "ready". The ten seconds apply to each wait, not to the
// whole start. A false result can leave the process running, so stopping it is up to the caller.
bool StartUntilReady(QProcess &process, const QString &program, const QStringList &args)
{
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, args);
    if (!process.waitForStarted(10000))
        return false;
    while (!process.canReadLine()) {
        if (!process.waitForReadyRead(10000))
            return false;
    }
    return process.readLine().trimmed() == "ready";
}

bool FakeBusService::start(const QStringList &args)
{
    return StartUntilReady(m_process, m_program, QStringList{QStringLiteral("--journal"), journalPath()} + args);
}

// Closing standard input and then asking the service to terminate gives it five seconds to end by
// itself before it is killed. Calling this again, or without a start, does nothing.
void FakeBusService::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel();
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

QList<QJsonObject> FakeBusService::journal() const
{
    QList<QJsonObject> entries = allEntries();
    entries.removeIf([this](const QJsonObject &entry) { return !Listed(entry); });
    return entries;
}

QList<QJsonObject> FakeBusService::allEntries() const
{
    QList<QJsonObject> entries;
    QFile file(journalPath());
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    while (!file.atEnd()) {
        const QJsonObject entry = QJsonDocument::fromJson(file.readLine()).object();
        if (!entry.isEmpty())
            entries << entry;
    }
    return entries;
}

QStringList FakeBusService::methods() const
{
    QStringList names;
    for (const QJsonObject &entry : journal())
        names << entry.value(QStringLiteral("method")).toString();
    return names;
}

void FakeBusService::command(const QString &line)
{
    m_process.write(line.toUtf8() + '\n');
    // Waits until the line has been handed over, not until the service has acted on it; a test has
    // to wait for the effect itself.
    m_process.waitForBytesWritten();
}

FakeLogin1::FakeLogin1()
    : FakeBusService(QStringLiteral(VU_FAKE_LOGIN1_PATH))
{}

bool FakeLogin1::IsDelayLock(const QJsonObject &entry)
{
    const QString method = entry.value(QStringLiteral("method")).toString();
    const QJsonArray args = entry.value(QStringLiteral("args")).toArray();
    return (method == QLatin1String("Inhibit") && args.at(3).toString() == QLatin1String("delay")) ||
           (method == QLatin1String("InhibitorClosed") && args.at(0).toString() == QLatin1String("delay"));
}

QList<QJsonObject> FakeLogin1::delayLock() const
{
    QList<QJsonObject> entries = allEntries();
    entries.removeIf([](const QJsonObject &entry) { return !IsDelayLock(entry); });
    return entries;
}

FakeNetworkManager::FakeNetworkManager()
    : FakeBusService(QStringLiteral(VU_FAKE_NETWORKMANAGER_PATH))
{}

bool SimServer::setPaused(bool paused)
{
    return running() && ::kill(pid_t(m_process.processId()), paused ? SIGSTOP : SIGCONT) == 0;
}

FakeNotifications::FakeNotifications()
    : FakeBusService(QStringLiteral(VU_FAKE_NOTIFICATIONS_PATH))
{}

QList<QJsonObject> FakeNotifications::notes() const
{
    QList<QJsonObject> calls;
    for (const QJsonObject &call : journal()) {
        if (call.value(QStringLiteral("method")) == QLatin1String("Notify"))
            calls << call;
    }
    return calls;
}

QString TestProgramSettingsPath()
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') +
           SettingsFileNameFor(QCoreApplication::applicationFilePath());
}

void AddSignedInAccount()
{
    auto account = std::make_shared<TAcc>();
    account->UserName = QByteArrayLiteral("user@example.cz");
    // With a password an unreachable service leaves the account signed in; without one the first
    // account check counts as refused and opens the sign-in dialog.
    account->Password = QByteArrayLiteral("secret");
    account->Status = 0;
    Settings().Accounts.AddOrReplace(account);
}

void UseUnreachableService()
{
    qputenv("VIDOBRANA_API_URL", "http://127.0.0.1:9");
    qputenv("VIDOBRANA_UPLOAD_URL", "http://127.0.0.1:9");
}

// Clears both places where state survives between cases, the files on disk and the Settings()
// object in memory, and then adds the account on top of the defaults.
void ResetWindowTestSettings()
{
    RemoveProgramSettingsFiles();
    Settings().ResetToDefaults();
    AddSignedInAccount();
}

void ClearWindowTestSettings()
{
    RemoveProgramSettingsFiles();
    Settings().Accounts.Clear();
}

QStringList QueuePaths(const UploadQueue &queue)
{
    QStringList paths;
    for (int i = 0; i < queue.List().Count(); ++i)
        paths << queue.List().Items(i)->Path;
    return paths;
}

void RemoveProgramSettingsFiles()
{
    const QString name = SettingsFileNameFor(QCoreApplication::applicationFilePath());
    const QString base = QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
    for (const QString &suffix : {QString(), QStringLiteral(".bad")})
        QFile::remove(base + suffix);
    // Relies on the settings name ending in a five-character extension: "demo.json" would lead to
    // "demo.dat".
    QFile::remove(base.chopped(5) + QStringLiteral(".dat"));
}

// Under AutoText, Qt's own guess decides whether the text is markup. "a <b>c</b>" comes back as "a
// c", while text without markup is returned unchanged.
QString ShownText(const QString &text, Qt::TextFormat format)
{
    if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text)))
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}
