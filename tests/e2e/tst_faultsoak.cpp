// A short fault-matrix soak (the long one is scripts/soak-faults), and the soak's checks against
// rounds that break each invariant.

#include "faultsoak.h"

#include <QJsonArray>
#include <QtTest>

#include <functional>

namespace {

// One record of the simulator's journal, with its fields as a list of name/value objects in the
// order given. A video of 0 leaves "video_id" out, as in the first request for "b" below, which
// belongs to no slot.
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

// An item as a sound round leaves it: saved as it ended, a Done item's video remembered with its path.
SoakItem Item(qint32 id, const QString &name, UpState state, int tries)
{
    SoakItem item;
    item.id = id;
    item.slotName = name;
    item.path = QStringLiteral("/videos/%1.mp4").arg(name);
    item.state = state;
    item.tries = tries;
    item.soonSavedState = item.savedState = int(state);
    if (state == UpState::Done)
        item.companionPath = item.path;
    return item;
}

// Item 1 done at its second attempt with slot 11 (slot 10 was cut off), item 2 failed three times.
SoakRoundData ConsistentRound()
{
    SoakRoundData round;
    round.pokusyMax = 2;
    round.ended = true;
    // The tries count retries, not attempts: item 1 with tries 1 has two entries in the list below
    // and item 2 with tries 2 has three, 5 together. Item 2 may end in Error because its tries
    // have reached pokusyMax.
    round.items = {Item(1, "a", UpState::Done, 1), Item(2, "b", UpState::Error, 2)};
    // Each entry starts with the item's id and the seconds waited before the attempt: 0 for an
    // item's first, 2 for its second, 4 for its third. Breakages() picks entries by position, so
    // [2] is item 1's second attempt and [4] is item 2's third.
    round.attempts = {SoakAttempt{1, 0, true, {}}, SoakAttempt{2, 0, true, {}}, SoakAttempt{1, 2, true, "11"},
                      SoakAttempt{2, 2, true, {}}, SoakAttempt{2, 4, true, {}}};
    // Breakages() relies on positions here too: [2] is the request that gave slot 11 to "a" and
    // [5] is the update of slot 11. A record put in before them shifts those indexes.
    round.journal = {
        Entry("/api/me/videos/new", 10, {{"name", "a"}}), Entry("/upload/", 10),
        Entry("/api/me/videos/new", 11, {{"name", "a"}}), Entry("/upload/", 11),
        Entry("/api/me/videos/11/confirm", 11),           Entry("/api/me/videos/11/update", 11),
        Entry("/api/me/videos/new", 0, {{"name", "b"}}),  Entry("/api/me/videos/new", 12, {{"name", "b"}})};
    round.simState = {{"videos", QJsonArray{QJsonObject{{"id", 11}, {"stage", "confirmed"}}}}};
    return round;
}

// One way a round can break an invariant, and the violation it must give.
struct Breakage
{
    const char *name;
    std::function<void(SoakRoundData &)> apply;
    const char *violation;
};

const QList<Breakage> &Breakages()
{
    static const QList<Breakage> list{
        {"upload body sent twice", [](SoakRoundData &r) { r.journal.append(Entry("/upload/", 11)); },
         "slot 11 got 2 upload bodies"},
        {"confirm sent more often than twice per try",
         [](SoakRoundData &r) {
             for (int i = 0; i < 6; ++i)
                 r.journal.append(Entry("/api/me/videos/11/confirm", 11));
         },
         "slot 11 got 7 confirm calls"},
        {"Done without a stored file",
         [](SoakRoundData &r) {
             r.simState = {{"videos", QJsonArray{QJsonObject{{"id", 11}, {"stage", "slot"}}}}};
         },
         "the service holds no file for slot 11"},
        {"Done, unconfirmed, confirm not retried",
         [](SoakRoundData &r) {
             r.simState = {{"videos", QJsonArray{QJsonObject{{"id", 11}, {"stage", "uploaded"}}}}};
         },
         "slot 11 stayed unconfirmed after 1 confirm calls"},
        {"Done without update", [](SoakRoundData &r) { r.journal.removeAt(5); }, "has no update in the journal"},
        {"slot left taken", [](SoakRoundData &r) { r.activeUploads = 1; }, "1 upload slots still taken"},
        {"Error before the last try", [](SoakRoundData &r) { r.items[1].tries = 1; }, "failed after 1 tries"},
        {"saved as something else", [](SoakRoundData &r) { r.items[0].savedState = int(UpState::Ready); },
         "was saved as Ready"},
        {"Done but not saved by the program", [](SoakRoundData &r) { r.items[0].soonSavedState = int(UpState::Ready); },
         "the program's own saves left it Ready"},
        {"video not remembered", [](SoakRoundData &r) { r.items[0].companionPath.clear(); },
         "the companion file gives its video the path \"\""},
        {"an outage used up a try", [](SoakRoundData &r) { r.attempts[1].outsideFile = true; },
         "3 attempts for 2 tries"},
        {"retry without its wait", [](SoakRoundData &r) { r.attempts[2].startDelaySec = 0; }, "attempt 2 waited 0 s"},
        {"another item's slot",
         [](SoakRoundData &r) {
             r.journal[2] = Entry("/api/me/videos/new", 11, {{"name", "b"}});
         },
         "which was asked for \"b\""},
        {"two slots in one attempt",
         [](SoakRoundData &r) {
             r.journal.append(Entry("/api/me/videos/new", 13, {{"name", "a"}}));
         },
         "3 slot requests in 2 attempts"},
        {"item still running", [](SoakRoundData &r) { r.items[0].state = UpState::Process; }, "ended Process"},
        {"attempt without its end", [](SoakRoundData &r) { r.attempts[4].ended = false; }, "attempt 3 never ended"},
        {"round never ended", [](SoakRoundData &r) { r.ended = false; }, "the round did not end"},
    };
    return list;
}

} // namespace

class TestFaultSoak : public QObject
{
    Q_OBJECT

private slots:
    void checksCatchBrokenRounds_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < Breakages().size(); ++i)
            QTest::newRow(Breakages().at(i).name) << i;
    }
    void checksCatchBrokenRounds()
    {
        QFETCH(int, index);
        SoakFigures figures;
        // The untouched round has to pass first. If it gave violations of its own, the text
        // searched for below could come from there and not from the breakage.
        QCOMPARE(CheckSoakRound(ConsistentRound(), figures), QStringList());
        QCOMPARE(figures.done, 1);
        QCOMPARE(figures.error, 1);
        QCOMPARE(figures.attempts, 5);

        SoakRoundData round = ConsistentRound();
        Breakages().at(index).apply(round);
        const QStringList violations = CheckSoakRound(round, figures);
        // One edit can upset several invariants at once, so the expected text need only be among
        // the violations, not the whole of them.
        QVERIFY2(violations.join('\n').contains(QLatin1String(Breakages().at(index).violation)),
                 qPrintable(violations.join('\n')));
    }

    // Fifty files, four at a time, two retries, while the simulator injects every fault it knows. The
    // workers' clock runs ten times faster so that an answer slower than the 30 s time-out costs about
    // 3 s; retry waits are counted, not waited. VU_SOAK_SEED picks another fault sequence.
    void shortSoak()
    {
        SoakOptions options;
        // A VU_SOAK_SEED that is not a number is read as seed 0, not as the default.
        options.seed = qEnvironmentVariableIsSet("VU_SOAK_SEED") ? qgetenv("VU_SOAK_SEED").toULongLong() : 20261213;
        options.items = 50;
        options.upMax = 4;
        options.pokusyMax = 2;
        options.chance = DefaultSoakChances();
        options.chance["slow"] = 0.03;
        // At ten times the speed the workers' 30 s time-out passes in about 3 s of real time, so
        // an answer held back for 8 s outlasts it.
        options.slowMs = 8000;
        options.clockScale = 10;
        options.realRetryWaits = false;
        options.roundDeadlineMs = 240000;
        const SoakResult result = RunFaultSoak(options);
        // Checked before the violations, because an empty violation list means nothing if the run
        // could not be set up.
        QVERIFY2(result.setupError.isEmpty(), qPrintable(result.setupError));
        const QString report = SoakMarkdown(options, result);
        if (!result.violations.isEmpty())
            qWarning().noquote() << report;
        // The message gives the seed, which VU_SOAK_SEED takes to repeat the fault sequence, and
        // at most five violations; the full report went out as a warning just before.
        QVERIFY2(result.violations.isEmpty(), qPrintable(QStringLiteral("seed %1: ").arg(options.seed) +
                                                         result.violations.mid(0, 5).join(QStringLiteral("; "))));
        // The soak proves something only when every kind of fault happened and uploads got through.
        QCOMPARE(result.figures.faults.keys(), options.chance.keys());
        QVERIFY2(result.figures.done > 0, qPrintable(report));
        QCOMPARE(result.figures.items, 50);
        QVERIFY(result.simulatorAlive);
    }
};

// The test class is defined in this source file, so moc's output for it is included after the
// class.
QTEST_MAIN(TestFaultSoak)
#include "tst_faultsoak.moc"
