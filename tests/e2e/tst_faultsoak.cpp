// A short fault-matrix soak (the long one is scripts/soak-faults), and the soak's checks against
// rounds that break each invariant.

#include "faultsoak.h"

#include <QJsonArray>
#include <QtTest>

namespace {

QJsonObject Entry(const QString &path, qint64 video, const QList<QPair<QString, QString>> &fields = {})
{
    QJsonArray list;
    for (const auto &[name, value] : fields)
        list.append(QJsonObject{{"name", name}, {"value", value}});
    QJsonObject entry{{"path", path}, {"status", 200}, {"fields", list}};
    if (video)
        entry.insert("video_id", video);
    return entry;
}

// Item 1 done at its second attempt with slot 11 (slot 10 was cut off), item 2 failed three times.
SoakRoundData ConsistentRound()
{
    SoakRoundData round;
    round.pokusyMax = 2;
    round.ended = true;
    round.items = {SoakItem{1, "a", TUpState::Done, int(TUpState::Done), 1},
                   SoakItem{2, "b", TUpState::Error, int(TUpState::Error), 2}};
    round.attempts = {SoakAttempt{1, 0, true, {}}, SoakAttempt{2, 0, true, {}}, SoakAttempt{1, 2, true, "11"},
                      SoakAttempt{2, 2, true, {}}, SoakAttempt{2, 4, true, {}}};
    round.journal = {
        Entry("/api/me/videos/new", 10, {{"name", "a"}}), Entry("/upload/", 10),
        Entry("/api/me/videos/new", 11, {{"name", "a"}}), Entry("/upload/", 11),
        Entry("/api/me/videos/11/confirm", 11),           Entry("/api/me/videos/11/update", 11),
        Entry("/api/me/videos/new", 0, {{"name", "b"}}),  Entry("/api/me/videos/new", 12, {{"name", "b"}})};
    round.simState = {{"videos", QJsonArray{QJsonObject{{"id", 11}, {"stage", "confirmed"}}}}};
    return round;
}

} // namespace

class TestFaultSoak : public QObject
{
    Q_OBJECT

private slots:
    void checksCatchBrokenRounds_data()
    {
        QTest::addColumn<int>("breakage");
        QTest::addColumn<QString>("violation");
        QTest::newRow("upload body sent twice") << 1 << "slot 11 got 2 upload bodies";
        QTest::newRow("confirm sent twice") << 2 << "slot 11 got 2 confirm calls";
        QTest::newRow("Done without update") << 3 << "has no update in the journal";
        QTest::newRow("slot left taken") << 4 << "1 upload slots still taken";
        QTest::newRow("Error before the last try") << 5 << "failed after 1 tries";
        QTest::newRow("saved as something else") << 6 << "was saved as Ready";
        QTest::newRow("retry without its wait") << 7 << "attempt 2 waited 0 s";
        QTest::newRow("another item's slot") << 8 << "which was asked for \"b\"";
        QTest::newRow("two slots in one attempt") << 9 << "3 slot requests in 2 attempts";
        QTest::newRow("item still running") << 10 << "ended Process";
        QTest::newRow("attempt without its end") << 11 << "attempt 3 never ended";
    }
    void checksCatchBrokenRounds()
    {
        QFETCH(int, breakage);
        QFETCH(QString, violation);
        SoakFigures figures;
        QCOMPARE(CheckSoakRound(ConsistentRound(), figures), QStringList());
        QCOMPARE(figures.done, 1);
        QCOMPARE(figures.error, 1);
        QCOMPARE(figures.attempts, 5);

        SoakRoundData round = ConsistentRound();
        switch (breakage) {
        case 1:
            round.journal.append(Entry("/upload/", 11));
            break;
        case 2:
            round.journal.append(Entry("/api/me/videos/11/confirm", 11));
            break;
        case 3:
            round.journal.removeAt(5);
            break;
        case 4:
            round.activeUploads = 1;
            break;
        case 5:
            round.items[1].tries = 1;
            break;
        case 6:
            round.items[0].savedState = int(TUpState::Ready);
            break;
        case 7:
            round.attempts[2].startDelaySec = 0;
            break;
        case 8:
            round.journal[2] = Entry("/api/me/videos/new", 11, {{"name", "b"}});
            break;
        case 9:
            round.journal.append(Entry("/api/me/videos/new", 13, {{"name", "a"}}));
            break;
        case 10:
            round.items[0].state = TUpState::Process;
            break;
        case 11:
            round.attempts[4].ended = false;
            break;
        }
        const QStringList violations = CheckSoakRound(round, figures);
        QVERIFY2(violations.join('\n').contains(violation), qPrintable(violations.join('\n')));
    }

    // Fifty files, four at a time, two retries, while the simulator injects every fault it knows. The
    // workers' clock runs ten times faster so that an answer slower than the 30 s time-out costs about
    // 3 s; retry waits are counted, not waited. VU_SOAK_SEED picks another fault sequence.
    void shortSoak()
    {
        SoakOptions options;
        options.seed = qEnvironmentVariableIsSet("VU_SOAK_SEED") ? qgetenv("VU_SOAK_SEED").toULongLong() : 20261213;
        options.items = 50;
        options.upMax = 4;
        options.pokusyMax = 2;
        options.chance = DefaultSoakChances();
        options.chance["slow"] = 0.03;
        options.slowMs = 8000;
        options.clockScale = 10;
        options.realRetryWaits = false;
        options.roundDeadlineMs = 240000;
        const SoakResult result = RunFaultSoak(options);
        QVERIFY2(result.setupError.isEmpty(), qPrintable(result.setupError));
        const QString report = SoakMarkdown(options, result);
        if (!result.violations.isEmpty())
            qWarning().noquote() << report;
        QVERIFY2(result.violations.isEmpty(), qPrintable(QStringLiteral("seed %1: ").arg(options.seed) +
                                                         result.violations.mid(0, 5).join(QStringLiteral("; "))));
        // The soak proves something only when every kind of fault happened and uploads got through.
        QCOMPARE(result.figures.faults.keys(), options.chance.keys());
        QVERIFY2(result.figures.done > 0, qPrintable(report));
        QCOMPARE(result.figures.items, 50);
        QVERIFY(result.simulatorAlive);
    }
};

QTEST_MAIN(TestFaultSoak)
#include "tst_faultsoak.moc"
