// The whole self-update between processes: a sandboxed copy of the program is told by the simulator
// that it must update ("up":1), downloads the new program (a probe), ends, and the updater replaces
// and restarts it. The probe records how it was started. The simulator vouches for the file with a
// hash in its answer, or, as a service that sends none, by serving https with a certificate the program
// trusts.

#include "testsupport.h"

#include <QCryptographicHash>
#include <QtTest>

class TestSelfUpdateProcess final : public QObject
{
    Q_OBJECT

private:
    static QByteArray Read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void aRequiredUpdateReplacesAndRestartsTheProgram_data()
    {
        QTest::addColumn<bool>("https");
        QTest::newRow("http with the answer's hash") << false;
        QTest::newRow("https without a hash") << true;
    }

    void aRequiredUpdateReplacesAndRestartsTheProgram()
    {
        QFETCH(bool, https);
        std::unique_ptr<SandboxHome> home;
        QString program, stateDir, videos;
        QVERIFY(PrepareProgramSandbox(home, program, stateDir, videos));
        const QString bin = QFileInfo(program).absolutePath();
        QVERIFY(QFile::copy(QStringLiteral(VU_UPDATER_PATH), bin + QStringLiteral("/SdxUp_updater")));
        const QString files = home->path() + QStringLiteral("/files");
        const QString tmp = home->path() + QStringLiteral("/tmp");
        QVERIFY(QDir().mkpath(files) && QDir().mkpath(tmp));
        QVERIFY(QFile::copy(QStringLiteral(VU_PROBE_NEW_PATH), files + QStringLiteral("/probe")));

        QStringList simArguments{QStringLiteral("--files"), files};
        QJsonObject answer{{"up", 1}, {"lnk", "{BASE}/files/probe"}};
        if (https) {
            QVERIFY(MakeLoopbackCertificate(home->path()));
            simArguments << QStringLiteral("--tls") << home->path() + QStringLiteral("/server.pem")
                         << home->path() + QStringLiteral("/server.key");
            answer.insert(QStringLiteral("sha256"), QJsonValue::Null);
        }
        SimServer sim;
        QVERIFY(sim.start(simArguments));
        QVERIFY(sim.setVersionAnswer(answer));

        const QString record = home->path() + QStringLiteral("/probe.log");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("VIDOBRANA_API_URL"), sim.baseUrl());
        env.insert(QStringLiteral("VIDOBRANA_UPLOAD_URL"), sim.baseUrl());
        env.insert(QStringLiteral("TMPDIR"), tmp);
        env.insert(QStringLiteral("VU_PROBE_RECORD"), record);
        if (https)
            env.insert(QStringLiteral("VIDOBRANA_CA_FILE"), home->path() + QStringLiteral("/ca.pem"));
        QProcess running;
        running.setProcessEnvironment(env);
        running.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        running.start(program, {});
        QVERIFY(running.waitForStarted(10000));
        // The program ends by itself once the runner has taken over.
        QVERIFY(running.waitForFinished(60000));
        QCOMPARE(running.exitStatus(), QProcess::NormalExit);

        // The new program, in its own folder, in a session of its own, with nothing of ours open. Its
        // record may exist a moment before it holds the line.
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(Read(record)).trimmed(),
                                  QStringLiteral("new ") + bin + QStringLiteral(" 1 0,1,2"), 60000);
        QCOMPARE(Read(program), Read(QStringLiteral(VU_PROBE_NEW_PATH)));
        QVERIFY(QFileInfo(program).isExecutable());
        // The runner removes the private folder it took over.
        QTRY_COMPARE_WITH_TIMEOUT(QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                                  QStringList(), 20000);
        QCOMPARE(sim.journal(QStringLiteral("/files/probe")).size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestSelfUpdateProcess)
#include "tst_selfupdateprocess.moc"
