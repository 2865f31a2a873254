// Many small files: 1 000 files of 256 kB through the scheduler to the simulator over https, "up_max"
// 2 and 8. Reference, in the same run: curl making the same requests (token check, slot, upload,
// confirm, properties) for every file, one curl process per step with --parallel at the same width,
// so that it keeps its connections alive and resumes its TLS sessions. Items per second, CPU per item,
// and the program's connections, full TLS handshakes and round trips per item; then the same in a
// child under OpenSSL's built-in defaults, for the share of the system's key-exchange group.

#include "benchsupport.h"

#include "service/tlsshare.h"
#include "testsupport.h"

#include <QDir>
#include <QJsonArray>

#include <cmath>

using namespace bench;

namespace {

constexpr int Files = 1000;
constexpr qint64 FileSize = 256 * 1024;
constexpr int RequestsPerItem = 5;

struct Measured
{
    double wallMs = 0;
    double cpuMs = 0;
    double connections = 0;
    double fullHandshakes = 0;
    bool ok = false;
};

// A value for a curl config file, in double quotes.
QByteArray Quoted(const QString &value)
{
    QByteArray text = value.toUtf8();
    text.replace('\\', "\\\\").replace('"', "\\\"");
    return '"' + text + '"';
}

// Runs curl with the config and adds its time and connections; false unless every transfer answered 200.
bool RunCurl(const QString &config, int parallel, int transfers, Measured &sum)
{
    const ChildResult child =
        RunChild({QStringLiteral("curl"), QStringLiteral("--parallel"), QStringLiteral("--parallel-immediate"),
                  QStringLiteral("--parallel-max"), QString::number(parallel), QStringLiteral("-K"), config});
    sum.wallMs += child.wallMs;
    sum.cpuMs += child.cpuMs;
    int answers = 0;
    for (const QByteArray &line : child.output.split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        if (parts.size() != 2)
            continue;
        if (parts[0] != "200")
            return false;
        sum.connections += parts[1].toDouble();
        ++answers;
    }
    if (child.exitCode != 0 || answers != transfers)
        std::fprintf(stderr, "curl: exit %d, %d of %d answers\n", child.exitCode, answers, transfers);
    return child.exitCode == 0 && answers == transfers;
}

// One section of a curl config: a POST with its fields to url, the answer to output.
QByteArray Section(UploadRig &rig, const QString &path, const QByteArrayList &fieldLines, const QString &output)
{
    QByteArray text = "url = " + Quoted(rig.sim.baseUrl() + path) + "\n";
    text += "cacert = " + Quoted(rig.sim.caFile()) + "\n";
    text += "output = " + Quoted(output) + "\n";
    text += "write-out = \"%{http_code} %{num_connects}\\n\"\n";
    for (const QByteArray &line : fieldLines)
        text += line + '\n';
    return text;
}

bool WriteConfig(const QString &path, const QByteArrayList &sections)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(sections.join("next\n")) >= 0;
}

// The five requests of every file as curl makes them: token checks and slots, then the uploads with the
// slots' fields, then the confirmations with the upload answers and the properties.
Measured CurlReference(UploadRig &rig, const QStringList &paths, int parallel)
{
    Measured sum;
    QTemporaryDir work;
    const QByteArray token = "data = " + Quoted(QStringLiteral("access_token=") + QString::fromUtf8(rig.token));
    QByteArrayList first, second, third;
    for (int i = 0; i < paths.size(); ++i) {
        const QFileInfo info(paths[i]);
        first << Section(rig, QStringLiteral("/api/me/"), {token}, QStringLiteral("/dev/null"));
        first << Section(rig, QStringLiteral("/api/me/videos/new"),
                         {token, "data-urlencode = " + Quoted(QStringLiteral("name=") + info.completeBaseName()),
                          "data = " + Quoted(QStringLiteral("size=%1&type=video/mp4").arg(info.size()))},
                         work.filePath(QStringLiteral("slot%1").arg(i)));
    }
    if (!WriteConfig(work.filePath(QStringLiteral("first")), first) ||
        !RunCurl(work.filePath(QStringLiteral("first")), parallel, 2 * int(paths.size()), sum))
        return sum;
    for (int i = 0; i < paths.size(); ++i) {
        QFile slotFile(work.filePath(QStringLiteral("slot%1").arg(i)));
        if (!slotFile.open(QIODevice::ReadOnly))
            return sum;
        const QJsonObject slot = QJsonDocument::fromJson(slotFile.readAll()).object();
        QByteArrayList fields;
        for (const char *field : {"nonce", "project", "response", "signature", "params"})
            fields << "form-string = " +
                          Quoted(QString::fromLatin1(field) + u'=' + slot.value(QLatin1String(field)).toString());
        fields << "form = " + Quoted(QStringLiteral("files=@%1;type=video/mp4").arg(paths[i]));
        second << Section(rig, QStringLiteral("/upload/"), fields, work.filePath(QStringLiteral("up%1").arg(i)));
        const QString video = QJsonDocument::fromJson(slot.value(QLatin1String("params")).toString().toUtf8())
                                  .object()
                                  .value(QLatin1String("video_id"))
                                  .toString();
        third << Section(rig, QStringLiteral("/api/me/videos/%1/confirm").arg(video),
                         {token, "data-urlencode = " +
                                     Quoted(QStringLiteral("vbcdn@") + work.filePath(QStringLiteral("up%1").arg(i)))},
                         QStringLiteral("/dev/null"));
        third << Section(
            rig, QStringLiteral("/api/me/videos/%1/update").arg(video),
            {token, "data-urlencode = " + Quoted(QStringLiteral("name=") + QFileInfo(paths[i]).completeBaseName()),
             "data = \"language=cz&description=&private=0&erotic=0&folder=0\""},
            QStringLiteral("/dev/null"));
    }
    if (!WriteConfig(work.filePath(QStringLiteral("second")), second) ||
        !RunCurl(work.filePath(QStringLiteral("second")), parallel, int(paths.size()), sum))
        return sum;
    if (!WriteConfig(work.filePath(QStringLiteral("third")), third) ||
        !RunCurl(work.filePath(QStringLiteral("third")), parallel, 2 * int(paths.size()), sum))
        return sum;
    sum.ok = true;
    return sum;
}

Measured ProgramRun(UploadRig &rig, const QStringList &paths, int parallel)
{
    Measured m;
    rig.scheduler().SetParallelCount(parallel);
    const int doneBefore = rig.count(UpState::Done);
    rig.queue->AddFilesToQueue(paths, &rig.queue->Defaults(), UpState::Ready);
    const TlsCounts before = CurrentTlsCounts();
    const double cpu0 = ProcessCpuMs();
    const double start = NowMs();
    rig.scheduler().Start();
    UploadRig::waitQuietly([&] { return rig.idle() && rig.count(UpState::Ready) == 0; }, 1800000);
    m.wallMs = NowMs() - start;
    m.cpuMs = ProcessCpuMs() - cpu0;
    const TlsCounts after = CurrentTlsCounts();
    m.connections = double(after.Connections - before.Connections);
    m.fullHandshakes = double(after.FullHandshakes - before.FullHandshakes);
    m.ok = rig.count(UpState::Done) == doneBefore + int(paths.size());
    if (!m.ok)
        std::fprintf(stderr, "%d of %d uploads done\n", rig.count(UpState::Done) - doneBefore, int(paths.size()));
    return m;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    PrivateHome home;
    QApplication app(argc, argv);
    const QString machine = MachineText();

    QTemporaryDir certificates;
    if (!MakeLoopbackCertificate(certificates.path())) {
        std::fprintf(stderr, "openssl could not make the certificates\n");
        return 2;
    }
    Settings().ResetToDefaults();
    UploadRig rig;
    if (!rig.start(certificates.path())) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 2;
    }
    // A language the service knows, so that the properties are taken as the curl reference's are.
    rig.queue->Defaults().Lang = "cz";
    const QStringList paths = rig.makeFiles(Files, FileSize, false, QStringLiteral("clip"));
    if (paths.isEmpty())
        return 2;

    QString rows;
    bool allMet = true;
    for (const int parallel : {2, 8}) {
        const Measured curl = CurlReference(rig, paths, parallel);
        const Measured program = ProgramRun(rig, paths, parallel);
        if (!curl.ok || !program.ok) {
            std::fprintf(stderr, "a run failed at up_max %d (curl %d, program %d)\n", parallel, int(curl.ok),
                         int(program.ok));
            return 1;
        }
        const double curlRate = Files / (curl.wallMs / 1000.0);
        const double rate = Files / (program.wallMs / 1000.0);
        const double cpuRatio = (program.cpuMs / Files) / (curl.cpuMs / Files);
        const double connections = program.connections / Files;
        const double roundTrips = RequestsPerItem + 2 * connections;
        const bool rateMet = rate >= curlRate;
        const bool cpuMet = cpuRatio <= 1.1;
        // Per item to two decimals, without the first token check of each slot, which finds no kept connection.
        const double steadyConnections = (program.connections - parallel) / Files;
        const bool connectionsMet =
            std::round(steadyConnections * 100.0) <= 200.0 && program.fullHandshakes / Files <= 1.0;
        allMet = allMet && rateMet && cpuMet && connectionsMet;
        std::fprintf(stderr, "up_max %d: curl %.1f items/s %.2f ms CPU each, program %.1f items/s %.2f ms CPU each\n",
                     parallel, curlRate, curl.cpuMs / Files, rate, program.cpuMs / Files);
        rows += QStringLiteral("| %1 | %2 | %3 | **%4** | %5 | %6 | %7 × **%8** | %9 | %10 | %11 (%12 ms) | %13 "
                               "**%14** |\n")
                    .arg(parallel)
                    .arg(Fixed(curlRate), Fixed(rate), Verdict(rateMet), Fixed(curl.cpuMs / Files, 2),
                         Fixed(program.cpuMs / Files, 2), Fixed(cpuRatio, 2), Verdict(cpuMet),
                         Fixed(curl.connections / Files, 3))
                    .arg(Fixed(connections, 3), Fixed(roundTrips, 1), Fixed(roundTrips * 30.0, 0),
                         Fixed(program.fullHandshakes / Files, 3), Verdict(connectionsMet));
    }

    // Under OpenSSL's built-in defaults, in a child, for the share of this system's key-exchange group.
    if (qEnvironmentVariableIsSet("BENCH_SMALLFILES_DEFAULTS")) {
        std::fputs(rows.toUtf8().constData(), stdout);
        return 0;
    }
    const QString defaultRows = QString::fromUtf8(RunUnderOpenSslDefaults(QStringLiteral("BENCH_SMALLFILES_DEFAULTS")));

    const QString tableHead = QStringLiteral(
        "| \"up_max\" | curl items/s | program items/s | ≥ curl | curl CPU per item (ms) | program CPU per item (ms) "
        "| CPU program / curl, goal ≤ 1.1 | curl connections per item | program connections per item | round "
        "trips per item | full handshakes per item | ≤ 2 connections, ≤ 1 full handshake |\n"
        "|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    QString out;
    out += QStringLiteral("## Many small files over https\n\n");
    out += QStringLiteral("Machine: %1.\n\n").arg(machine);
    out += QStringLiteral(
               "%1 files of %2 kB (varied bytes, in the page cache) through one Start of the scheduler to the "
               "simulator over https (its private CA through VIDOBRANA_CA_FILE); every item makes %3 requests: "
               "token check, slot, upload, confirmation, properties. Reference in the same run: curl making the same "
               "requests, one process per step (token checks and slots, uploads, confirmations and properties) with "
               "`--parallel --parallel-max` of the same width, so that it keeps connections alive for every request "
               "and resumes TLS sessions. CPU = user + system time of this whole process for the program (workers "
               "and the main thread with the list) and of the three curl processes for the reference; the simulator "
               "is neither's. Connections and full handshakes of the program are counted by its sockets and TLS "
               "contexts, curl's by its `num_connects`; the goal of two connections per item is judged to two decimals "
               "without the first token check of each slot, which finds no connection kept by an item before it. Round "
               "trips per item for "
               "the program = requests + 2 per new "
               "connection (TCP and a TLS 1.3 handshake, one each whether full or resumed), the body's own not "
               "counted; in brackets the same at a 30 ms round trip.\n\n")
               .arg(Files)
               .arg(FileSize / 1024)
               .arg(RequestsPerItem);
    out += tableHead + rows + u'\n';
    out += QStringLiteral("All goals of this benchmark: **%1**.\n\n").arg(Verdict(allMet));
    if (!defaultRows.isEmpty())
        out += QStringLiteral(
                   "The same in a second process with `OPENSSL_CONF=/dev/null` (OpenSSL's built-in TLS defaults "
                   "for the program, curl and the simulator, so X25519 instead of this system's first "
                   "group), for the share of the key exchange; not a goal:\n\n") +
               tableHead + defaultRows + u'\n';
    else
        out += QStringLiteral("The second process under OpenSSL's built-in defaults did not run to its end.\n\n");
    std::fputs(out.toUtf8().constData(), stdout);
    return 0;
}
