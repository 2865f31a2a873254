// The CPU time of one API call over https against the same call over http: the token check
// (POST /api/me/) made by one new worker after another, each with a handle and a connection of its
// own, as every worker of the program makes its first call. Reference: the same calls over http in
// the same run, alternating.

#include "benchsupport.h"

#include "service/tlsshare.h"
#include "testsupport.h"

using namespace bench;

namespace {

// A worker whose whole job is one token check.
class TokenCheck final : public THttpThread
{
public:
    TokenCheck(QByteArray url, QByteArray token)
        : m_url(std::move(url))
        , m_token(std::move(token))
    {}
    std::atomic<bool> Ok{false};

protected:
    void Execute() override
    {
        AddSecret(m_token);
        Ok.store(Request(m_url, {"access_token=" + m_token}) && ResponseText().contains("\"status\":200"));
    }

private:
    QByteArray m_url;
    QByteArray m_token;
};

struct Batch
{
    double cpuMsPerCall = 0;
    double wallMsPerCall = 0;
    bool ok = false;
};

// Calls one after another, `parallel` workers at a time; the process's CPU time per call.
Batch RunBatch(const QByteArray &url, const QByteArray &token, int calls, int parallel)
{
    int started = 0, ended = 0, good = 0;
    const double cpu0 = ProcessCpuMs();
    const double wall0 = NowMs();
    std::function<void()> startOne = [&] {
        auto *worker = new TokenCheck(url, token);
        ++started;
        QObject::connect(worker, &THttpThread::OnFree, worker, [&, worker](THttpThread *) {
            good += worker->Ok.load() ? 1 : 0;
            ++ended;
            if (started < calls)
                startOne();
        });
        worker->start();
    };
    for (int i = 0; i < parallel && started < calls; ++i)
        startOne();
    UploadRig::waitQuietly([&] { return ended == calls; }, 600000);
    Batch batch;
    batch.cpuMsPerCall = (ProcessCpuMs() - cpu0) / calls;
    batch.wallMsPerCall = (NowMs() - wall0) / calls;
    batch.ok = good == calls;
    return batch;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    PrivateHome home;
    QApplication app(argc, argv);
    const QString machine = MachineText();
    const int rounds = RunsFromEnvironment(5);
    constexpr int Calls = 200;
    constexpr int Parallel = 2;

    QTemporaryDir certificates;
    if (!MakeLoopbackCertificate(certificates.path())) {
        std::fprintf(stderr, "openssl could not make the certificates\n");
        return 2;
    }
    Sim plain, tls;
    if (!plain.start() || !tls.start({}, certificates.path())) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 2;
    }
    const QByteArray plainToken = plain.login();
    const QByteArray tlsToken = tls.login();
    if (plainToken.isEmpty() || tlsToken.isEmpty()) {
        std::fprintf(stderr, "no token from the simulator\n");
        return 2;
    }
    const QByteArray plainUrl = plain.baseUrl().toUtf8() + "/api/me/";
    const QByteArray tlsUrl = tls.baseUrl().toUtf8() + "/api/me/";

    // One round of each first, so that neither side pays for the process's first loads.
    RunBatch(plainUrl, plainToken, 10, Parallel);
    RunBatch(tlsUrl, tlsToken, 10, Parallel);

    std::vector<double> httpCpu, httpsCpu, differences, httpWall, httpsWall;
    TlsCounts handshakes;
    for (int i = 0; i < rounds; ++i) {
        const Batch h = RunBatch(plainUrl, plainToken, Calls, Parallel);
        const TlsCounts before = CurrentTlsCounts();
        const Batch s = RunBatch(tlsUrl, tlsToken, Calls, Parallel);
        const TlsCounts after = CurrentTlsCounts();
        handshakes.Connections += after.Connections - before.Connections;
        handshakes.FullHandshakes += after.FullHandshakes - before.FullHandshakes;
        handshakes.ResumedHandshakes += after.ResumedHandshakes - before.ResumedHandshakes;
        if (!h.ok || !s.ok) {
            std::fprintf(stderr, "a token check failed (http %d, https %d)\n", int(h.ok), int(s.ok));
            return 1;
        }
        httpCpu.push_back(h.cpuMsPerCall);
        httpsCpu.push_back(s.cpuMsPerCall);
        differences.push_back(s.cpuMsPerCall - h.cpuMsPerCall);
        httpWall.push_back(h.wallMsPerCall);
        httpsWall.push_back(s.wallMsPerCall);
        std::fprintf(stderr, "round %d: http %.2f ms, https %.2f ms of CPU per call\n", i + 1, h.cpuMsPerCall,
                     s.cpuMsPerCall);
    }
    const double difference = Median(differences);
    // The same once more in a child under OpenSSL's built-in defaults, whose first key-exchange group
    // (X25519) costs a fraction of a system policy's P-384: what part of the figure is that choice.
    if (qEnvironmentVariableIsSet("BENCH_TLSCOST_DEFAULTS")) {
        std::printf("%.3f %.3f %.3f\n", Median(httpCpu), Median(httpsCpu), difference);
        return 0;
    }
    // The child takes BENCH_RUNS from this process's environment, so it runs as many rounds.
    const QList<QByteArray> defaults =
        RunUnderOpenSslDefaults(QStringLiteral("BENCH_TLSCOST_DEFAULTS")).trimmed().split(' ');

    QString out;
    out += QStringLiteral("## CPU time of an https call against http\n\n");
    out += QStringLiteral("Machine: %1.\n\n").arg(machine);
    out += QStringLiteral(
               "%1 token checks (POST /api/me/) per round, each by a new worker with its own handle and so its own "
               "connection, %2 at a time, against the simulator over http and over https (its private CA through "
               "VIDOBRANA_CA_FILE, so the store holds the system's bundle and that CA), alternating, %3 rounds. CPU = "
               "user + system time of this whole process (workers and main thread; the simulator is another "
               "process) over the round, per call. Over https %4 connections made %5 full TLS handshakes and %6 "
               "resumed ones.\n\n")
               .arg(Calls)
               .arg(Parallel)
               .arg(rounds)
               .arg(handshakes.Connections)
               .arg(handshakes.FullHandshakes)
               .arg(handshakes.ResumedHandshakes);
    out += QStringLiteral("| | CPU per call, rounds (ms) | median (ms) | wall per call, median (ms) |\n"
                          "|---|---|---|---|\n");
    out += QStringLiteral("| reference: http | %1 | %2 | %3 |\n")
               .arg(FixedList(httpCpu, 2), Fixed(Median(httpCpu), 2), Fixed(Median(httpWall), 2));
    out += QStringLiteral("| https | %1 | %2 | %3 |\n\n")
               .arg(FixedList(httpsCpu, 2), Fixed(Median(httpsCpu), 2), Fixed(Median(httpsWall), 2));
    out += QStringLiteral("https − http per call, median of the rounds' differences = %1 ms; goal ≤ 2 ms: **%2**.\n\n")
               .arg(Fixed(difference, 2), Verdict(difference <= 2.0));
    if (defaults.size() == 3)
        out += QStringLiteral(
                   "The same in a second process with `OPENSSL_CONF=/dev/null` (OpenSSL's built-in TLS defaults "
                   "for the program and the simulator, so X25519 instead of this system's first group): "
                   "http %1 ms, https %2 ms, difference %3 ms.\n\n")
                   .arg(Fixed(defaults[0].toDouble(), 2), Fixed(defaults[1].toDouble(), 2),
                        Fixed(defaults[2].toDouble(), 2));
    else
        out += QStringLiteral("The second process under OpenSSL's built-in defaults did not run to its end.\n\n");
    std::fputs(out.toUtf8().constData(), stdout);
    return 0;
}
