#pragma once

// Shared pieces of the benchmarks: the simulator, a private HOME, the upload side of the main window
// with its list, child processes with their peak memory, and the numbers of /proc/self/status.

#include "core/progress.h"
#include "core/scheduler.h"
#include "core/settings.h"
#include "core/uploadmodel.h"
#include "mainwindow/mainwindow_list.h"
#include "mainwindow/mainwindow_scheduler.h"
#include "mainwindow/uploadlistmodel.h"
#include "service/http_thread.h"
#include "service/upload_thread.h"
#include "service/uploadstarter.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <QUrlQuery>
#include <ctime>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace bench {

inline const QByteArray Email = QByteArrayLiteral("bench@example.cz");
inline const QByteArray Password = QByteArrayLiteral("heslo123");

inline double NowMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// CPU time of the calling thread: work done, as against waiting for a core.
inline double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

inline double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline QString Fixed(double value, int decimals = 1)
{
    return QString::number(value, 'f', decimals);
}

// The values as a list, "1.0, 2.5, …".
inline QString FixedList(const std::vector<double> &values, int decimals = 1)
{
    QStringList texts;
    for (double x : values)
        texts << Fixed(x, decimals);
    return texts.join(QStringLiteral(", "));
}

inline QString Verdict(bool met)
{
    return met ? QStringLiteral("met") : QStringLiteral("not met");
}

// BENCH_RUNS, or the benchmark's own number of runs.
inline int RunsFromEnvironment(int runs)
{
    return qEnvironmentVariableIsSet("BENCH_RUNS") ? std::max(1, qEnvironmentVariableIntValue("BENCH_RUNS")) : runs;
}

// kB of VmRSS and VmHWM.
struct MemoryStatus
{
    qint64 rssKB = 0;
    qint64 hwmKB = 0;
};

inline MemoryStatus ReadMemoryStatus()
{
    MemoryStatus status;
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return status;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() < 2)
            continue;
        if (parts[0] == "VmRSS:")
            status.rssKB = parts[1].toLongLong();
        else if (parts[0] == "VmHWM:")
            status.hwmKB = parts[1].toLongLong();
    }
    return status;
}

// Sets VmHWM back to the present VmRSS, so that the next peak is the peak of what follows.
inline bool ResetPeakRss()
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    return file.open(QIODevice::WriteOnly) && file.write("5") == 1;
}

inline double CpuMs(const struct rusage &usage)
{
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// User + system CPU time of this whole process, every thread.
inline double ProcessCpuMs()
{
    struct rusage usage
    {
    };
    getrusage(RUSAGE_SELF, &usage);
    return CpuMs(usage);
}

struct ChildResult
{
    int exitCode = -1;
    QByteArray output;
    double wallMs = 0;
    double cpuMs = 0; // user + system
    long maxRssKB = 0;
};

// A started program whose standard output goes to a pipe.
struct Child
{
    pid_t pid = 0;
    int out = -1;
    double startMs = 0;
};

inline Child SpawnChild(const QStringList &arguments)
{
    Child child;
    std::vector<QByteArray> args;
    for (const QString &a : arguments)
        args.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return child;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    child.startMs = NowMs();
    const int rc = posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        child.pid = 0;
        return child;
    }
    child.out = out[0];
    return child;
}

// Reads the child's output to its end and waits for it; its peak RSS and CPU time come from wait4.
inline ChildResult FinishChild(const Child &child)
{
    ChildResult result;
    if (child.pid == 0)
        return result;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(child.out, buffer, sizeof buffer);
        if (n <= 0)
            break;
        result.output.append(buffer, n);
    }
    ::close(child.out);
    int status = 0;
    struct rusage usage
    {
    };
    wait4(child.pid, &status, 0, &usage);
    result.wallMs = NowMs() - child.startMs;
    result.maxRssKB = usage.ru_maxrss;
    result.cpuMs = CpuMs(usage);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Runs a program to its end with its standard output captured.
inline ChildResult RunChild(const QStringList &arguments)
{
    return FinishChild(SpawnChild(arguments));
}

// This benchmark once more in a child process under OpenSSL's built-in TLS defaults (X25519 first,
// where a system policy may put a slower group first), for that choice's share of a figure. The
// child sees `marker` set, prints its figures and ends; its standard output, or nothing when it
// failed.
inline QByteArray RunUnderOpenSslDefaults(const QString &marker)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OPENSSL_CONF"), QStringLiteral("/dev/null"));
    environment.insert(marker, QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {});
    if (!child.waitForFinished(600000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return {};
    return child.readAllStandardOutput();
}

inline QString MachineText()
{
    QString model;
    QFile cpu(QStringLiteral("/proc/cpuinfo"));
    if (cpu.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : cpu.readAll().split('\n')) {
            if (line.startsWith("model name")) {
                model = QString::fromUtf8(line.mid(line.indexOf(':') + 1).trimmed());
                break;
            }
        }
    }
    QFile load(QStringLiteral("/proc/loadavg"));
    QString loadText;
    if (load.open(QIODevice::ReadOnly))
        loadText = QString::fromUtf8(load.readAll().trimmed());
    return QStringLiteral("nproc %1, CPU \"%2\", load average at start %3")
        .arg(QThread::idealThreadCount())
        .arg(model, loadText);
}

// A file of the given size: sparse (reads give zeros without touching the disk) or filled with
// varied bytes written once, so that it sits in the page cache for every run.
inline bool MakeFile(const QString &path, qint64 size, bool sparse)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    if (sparse)
        return file.resize(size);
    QByteArray block(1 << 20, Qt::Uninitialized);
    quint64 x = 0x9E3779B97F4A7C15ull;
    for (qint64 written = 0; written < size;) {
        for (qsizetype i = 0; i + 8 <= block.size(); i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            memcpy(block.data() + i, &x, 8);
        }
        const qint64 n = std::min<qint64>(block.size(), size - written);
        if (file.write(block.constData(), n) != n)
            return false;
        written += n;
    }
    return true;
}

// Points HOME and the XDG folders at a private folder, so nothing of the user's is read or written.
class PrivateHome
{
public:
    PrivateHome()
    {
        const QByteArray base = m_dir.path().toLocal8Bit();
        qputenv("HOME", base);
        qputenv("XDG_CONFIG_HOME", base + "/.config");
        qputenv("XDG_DATA_HOME", base + "/.local/share");
        qputenv("XDG_CACHE_HOME", base + "/.cache");
    }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

// The service simulator on a free loopback port; with a CA file it serves https with the certificate
// of certificates/ (made by MakeLoopbackCertificate), and the program and the rig trust that CA.
class Sim
{
public:
    ~Sim() { stop(); }

    bool start(const QStringList &extra = {}, const QString &certificates = {})
    {
        m_certificates = certificates;
        QStringList args{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--user"),
                         QString::fromUtf8(Email + ':' + Password)};
        args << extra;
        if (!certificates.isEmpty()) {
            args << QStringLiteral("--tls") << certificates + QStringLiteral("/server.pem")
                 << certificates + QStringLiteral("/server.key");
            qputenv("VIDOBRANA_CA_FILE", caFile().toLocal8Bit());
        }
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(QStringLiteral(VU_SIM_PATH), args);
        if (!m_process.waitForStarted(10000))
            return false;
        QByteArray out;
        while (!out.contains('\n') && m_process.waitForReadyRead(10000))
            out += m_process.readAllStandardOutput();
        if (!out.startsWith("listening on "))
            return false;
        m_port = out.mid(13).trimmed().toInt();
        qputenv("VIDOBRANA_API_URL", baseUrl().toUtf8());
        qputenv("VIDOBRANA_UPLOAD_URL", baseUrl().toUtf8());
        return m_port > 0;
    }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    QString baseUrl() const
    {
        return QStringLiteral("%1://127.0.0.1:%2")
            .arg(tls() ? QStringLiteral("https") : QStringLiteral("http"))
            .arg(m_port);
    }
    bool tls() const { return !m_certificates.isEmpty(); }
    QString caFile() const { return m_certificates + QStringLiteral("/ca.pem"); }
    qint64 pid() const { return m_process.processId(); }

    // A URL-encoded POST; the answer body, empty without an answer.
    QByteArray post(const QString &path, const QList<QPair<QString, QString>> &fields)
    {
        QNetworkRequest request(QUrl(baseUrl() + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
        if (tls()) {
            QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
            ssl.addCaCertificates(QSslCertificate::fromPath(caFile()));
            request.setSslConfiguration(ssl);
        }
        QByteArray body;
        for (const auto &[name, value] : fields) {
            if (!body.isEmpty())
                body += '&';
            body += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
        }
        QNetworkReply *reply = m_network.post(request, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const QByteArray answer = reply->readAll();
        reply->deleteLater();
        return answer;
    }
    QByteArray login()
    {
        const QByteArray answer =
            post(QStringLiteral("/api/users/login"), {{QStringLiteral("email"), QString::fromUtf8(Email)},
                                                      {QStringLiteral("password"), QString::fromUtf8(Password)}});
        return QJsonDocument::fromJson(answer).object().value(QStringLiteral("access_token")).toString().toUtf8();
    }
    // Signs in and stores the account with its token in the settings, as the program does; the token.
    QByteArray signIn()
    {
        const QByteArray token = login();
        if (token.isEmpty())
            return token;
        auto account = std::make_shared<TAcc>();
        account->UserName = Email;
        account->Password = Password;
        account->Status = 0;
        account->SetToken(token);
        Settings().Accounts.AddOrReplace(account);
        return token;
    }

private:
    QProcess m_process;
    QNetworkAccessManager m_network;
    QString m_certificates;
    int m_port = 0;
};

// What one upload worker reported, as it arrived in the main thread.
struct Notification
{
    double arrivalMs = 0;
    TProgressNotify values;
};

// The upload side of the main window with the real list view: queue, scheduler wiring, progress,
// status bar and the list part with its model and delegate. Workers are made by the real starter;
// the rig only listens to them.
struct UploadRig
{
    Sim sim;
    QTemporaryDir files{QDir::tempPath() + QStringLiteral("/vu-bench-XXXXXX")};
    QByteArray token;
    std::unique_ptr<UploadQueue> queue = std::make_unique<UploadQueue>();
    std::unique_ptr<QMainWindow> window = std::make_unique<QMainWindow>();
    SchedulerWiring *wiring = nullptr;
    UploadListPart *list = nullptr;
    std::map<const THttpUploadThread *, std::vector<Notification>> notifications;
    std::vector<THttpUploadThread *> workers;

    ~UploadRig()
    {
        if (wiring && !idle()) {
            scheduler().AbortAll();
            waitFor([this] { return idle(); }, 60000);
        }
        waitFor([] { return false; }, 100); // the last free events
        Settings().Accounts.Clear();
        window.reset();
    }

    UploadScheduler &scheduler() { return wiring->Scheduler(); }
    bool idle() { return scheduler().ActiveUploads() == 0 && !queue->IsAnyUploadRunning(); }

    bool start(const QString &certificates = {})
    {
        if (!sim.start({}, certificates))
            return false;
        token = sim.signIn();
        if (token.isEmpty())
            return false;

        // The main window's language list always gives new items a language; without one the service
        // refuses the properties call, and the worker's retries of it (2 s, then 4 s) would be timed.
        queue->Defaults().Lang = QByteArrayLiteral("cz");
        window->resize(1000, 700);
        wiring = new SchedulerWiring(window.get(), *queue);
        list = new UploadListPart(window.get(), *queue, *wiring);
        window->setCentralWidget(list->VST1);
        UploadStarterHooks hooks;
        hooks.created = [this](THttpUploadThread *worker) {
            workers.push_back(worker);
            notifications[worker];
            QObject::connect(worker, &THttpThread::OnProgress, window.get(), [this, worker](const TProgressNotify &n) {
                notifications[worker].push_back({NowMs(), n});
            });
        };
        scheduler().SetWorkerFactory(MakeUploadStarter(scheduler(), wiring->Progress(), Settings().Accounts, hooks));
        return true;
    }

    QStringList makeFiles(int count, qint64 size, bool sparse, const QString &stem = QStringLiteral("film"))
    {
        QStringList paths;
        for (int i = 0; i < count; ++i) {
            const QString path = files.filePath(QStringLiteral("%1%2.mp4").arg(stem).arg(i));
            if (!MakeFile(path, size, sparse))
                return {};
            paths << path;
        }
        return paths;
    }

    int count(UpState state) const
    {
        int n = 0;
        for (int i = 0; i < queue->List().Count(); ++i)
            n += queue->List().Items(i)->State == state ? 1 : 0;
        return n;
    }

    // Runs the event loop until the condition holds or the time is up; true when it holds.
    static bool waitFor(const std::function<bool()> &condition, int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (!condition()) {
            if (timer.elapsed() > timeoutMs)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(1);
        }
        return true;
    }

    // The same asleep between events, the condition checked every 20 ms: for CPU time figures, which the
    // polling above would swell.
    static bool waitQuietly(const std::function<bool()> &condition, int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (condition() || timer.elapsed() > timeoutMs)
                loop.quit();
        });
        check.start(20);
        if (!condition())
            loop.exec();
        return condition();
    }
};

// The curl command line posting the file with the five signed fields of a fresh slot, as the upload
// host expects them; -w prints the pretransfer and total times, the bytes sent and the HTTP status.
inline QStringList CurlUploadCommand(UploadRig &rig, const QString &path)
{
    const QFileInfo info(path);
    const QByteArray answer = rig.sim.post(QStringLiteral("/api/me/videos/new"),
                                           {{QStringLiteral("access_token"), QString::fromUtf8(rig.token)},
                                            {QStringLiteral("name"), info.completeBaseName()},
                                            {QStringLiteral("size"), QString::number(info.size())},
                                            {QStringLiteral("type"), QStringLiteral("video/mp4")}});
    const QJsonObject slot = QJsonDocument::fromJson(answer).object();
    QStringList args{QStringLiteral("curl"),
                     QStringLiteral("-s"),
                     QStringLiteral("-S"),
                     QStringLiteral("-o"),
                     QStringLiteral("/dev/null"),
                     QStringLiteral("-w"),
                     QStringLiteral("%{time_pretransfer} %{time_total} %{size_upload} %{http_code}")};
    if (rig.sim.tls())
        args << QStringLiteral("--cacert") << rig.sim.caFile();
    for (const char *field : {"nonce", "project", "response", "signature", "params"})
        args << QStringLiteral("--form-string")
             << QString::fromLatin1(field) + u'=' + slot.value(QLatin1String(field)).toString();
    args << QStringLiteral("-F") << QStringLiteral("files=@%1;type=video/mp4").arg(path)
         << rig.sim.baseUrl() + QStringLiteral("/upload/");
    return args;
}

// What a curl upload printed: bytes sent and the seconds of the POST body; ok for a 200 answer.
struct CurlUpload
{
    double bytes = 0;
    double bodySeconds = 0;
    bool ok = false;
};

inline CurlUpload ParseCurlUpload(const ChildResult &child)
{
    CurlUpload upload;
    const QList<QByteArray> parts = child.output.split(' ');
    if (child.exitCode != 0 || parts.size() != 4 || parts[3] != "200") {
        std::fprintf(stderr, "curl failed: exit %d, %s\n", child.exitCode, child.output.constData());
        return upload;
    }
    upload.bytes = parts[2].toDouble();
    upload.bodySeconds = parts[1].toDouble() - parts[0].toDouble();
    upload.ok = upload.bodySeconds > 0;
    return upload;
}

// Main-thread busy time: every event the application delivers at the outermost level is timed.
class TimedApplication final : public QApplication
{
public:
    TimedApplication(int &argc, char **argv)
        : QApplication(argc, argv)
    {
        s_instance = this;
        m_trace.resize(TraceSize);
    }
    ~TimedApplication() override { s_instance = nullptr; }
    static TimedApplication *instance() { return s_instance; }

    bool notify(QObject *receiver, QEvent *event) override
    {
        // Other threads' events come here too; counting them would race with the main thread's.
        if (QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        if (m_depth++ > 0) {
            const bool result = QApplication::notify(receiver, event);
            --m_depth;
            return result;
        }
        const int type = int(event->type());
        const QMetaObject *receiverClass = receiver ? receiver->metaObject() : nullptr;
        const auto start = std::chrono::steady_clock::now();
        const bool result = QApplication::notify(receiver, event);
        const auto spent = std::chrono::steady_clock::now() - start;
        m_busy += spent;
        if (spent > m_longest) {
            m_longest = spent;
            m_longestWhat = Name(receiverClass, type);
        }
        // The last events, for what filled a timer's gap.
        m_trace[m_traceNext++ % TraceSize] = {start, spent, receiverClass, type};
        --m_depth;
        return result;
    }

    void resetBusy()
    {
        m_busy = {};
        m_longest = {};
        m_longestWhat.clear();
    }
    double busyMs() const { return std::chrono::duration<double, std::milli>(m_busy).count(); }
    // The longest single event and what it was.
    double longestEventMs() const { return std::chrono::duration<double, std::milli>(m_longest).count(); }
    QString longestEvent() const { return QString::fromLatin1(m_longestWhat); }

    // The outermost events that began after fromMs (NowMs's clock): how many, their time, the longest
    // three by their type.
    QString eventsSince(double fromMs) const
    {
        struct Kind
        {
            QByteArray what;
            int count = 0;
            double ms = 0;
        };
        std::vector<Kind> kinds;
        int count = 0;
        double busy = 0;
        const size_t first = m_traceNext > TraceSize ? m_traceNext - TraceSize : 0;
        for (size_t i = first; i < m_traceNext; ++i) {
            const Traced &t = m_trace[i % TraceSize];
            if (std::chrono::duration<double, std::milli>(t.start.time_since_epoch()).count() < fromMs)
                continue;
            const double ms = std::chrono::duration<double, std::milli>(t.spent).count();
            ++count;
            busy += ms;
            const QByteArray what = Name(t.receiverClass, t.type);
            auto kind = std::find_if(kinds.begin(), kinds.end(), [&](const Kind &k) { return k.what == what; });
            if (kind == kinds.end())
                kinds.push_back({what, 1, ms});
            else {
                ++kind->count;
                kind->ms += ms;
            }
        }
        std::sort(kinds.begin(), kinds.end(), [](const Kind &a, const Kind &b) { return a.ms > b.ms; });
        QString text = QStringLiteral("%1 events, %2 ms busy").arg(count).arg(busy, 0, 'f', 1);
        for (size_t i = 0; i < kinds.size() && i < 3; ++i)
            text += QStringLiteral("; %1 × %2 %3 ms")
                        .arg(kinds[i].count)
                        .arg(QString::fromLatin1(kinds[i].what))
                        .arg(kinds[i].ms, 0, 'f', 1);
        return text;
    }

private:
    static QByteArray Name(const QMetaObject *receiverClass, int type)
    {
        return (receiverClass ? QByteArray(receiverClass->className()) : QByteArray()) + " event " +
               QByteArray::number(type);
    }
    struct Traced
    {
        std::chrono::steady_clock::time_point start;
        std::chrono::steady_clock::duration spent{};
        const QMetaObject *receiverClass = nullptr;
        int type = 0;
    };
    static constexpr size_t TraceSize = 4096;
    static inline TimedApplication *s_instance = nullptr;
    int m_depth = 0;
    std::chrono::steady_clock::duration m_busy{};
    std::chrono::steady_clock::duration m_longest{};
    QByteArray m_longestWhat;
    std::vector<Traced> m_trace;
    size_t m_traceNext = 0;
};

// The longest gap between two ticks of a 10 ms timer on the main thread.
class Heartbeat
{
public:
    Heartbeat()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            const double now = NowMs();
            if (m_last > 0 && now - m_last > m_longest) {
                m_longest = now - m_last;
                m_longestAt = m_last - m_started;
                // What the thread did meanwhile: one long event, many short ones, or nothing (it
                // waited for a core).
                if (TimedApplication *app = TimedApplication::instance())
                    m_longestDuring = app->eventsSince(m_last);
                m_longestDuring += QStringLiteral("; the thread's CPU %1 ms").arg(ThreadCpuMs() - m_lastCpu, 0, 'f', 1);
            }
            m_lastCpu = ThreadCpuMs();
            m_last = now;
            ++m_ticks;
        });
    }
    void start()
    {
        m_last = 0;
        m_longest = 0;
        m_longestAt = 0;
        m_longestDuring.clear();
        m_ticks = 0;
        m_started = NowMs();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    double longestGapMs() const { return m_longest; }
    // When the longest gap began, in ms after start().
    double longestGapAtMs() const { return m_longestAt; }
    // The events the thread handled during the longest gap.
    QString longestGapDuring() const { return m_longestDuring; }
    int ticks() const { return m_ticks; }

private:
    QTimer m_timer;
    double m_last = 0;
    double m_longest = 0;
    double m_longestAt = 0;
    double m_started = 0;
    double m_lastCpu = 0;
    QString m_longestDuring;
    int m_ticks = 0;
};

} // namespace bench
