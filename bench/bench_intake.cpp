// Adding 10 000 files at once: a folder dropped on the main window, against the same paths handed
// over in one message (as a second start of the program hands its command line to the first). The
// longest event the main thread handles on the way, and the whole time until the items are listed.

#include "benchsupport.h"

#include "core/userprompt.h"
#include "mainwindow/mainwindow.h"
#include "testsupport.h"

#include <QDir>

using namespace bench;

namespace {

constexpr int FileCount = 10000;

struct Intake
{
    double wallMs = 0;
    double busyMs = 0;
    double longestMs = 0;
    QString longestWhat;
    double gapMs = 0; // of a 10 ms timer on the main thread
};

// A fresh window; the intake is begun by start, timed until the queue holds every file and the window
// has painted them.
template <typename Start> bool Measure(TimedApplication &app, Start start, Intake &intake)
{
    RemoveProgramSettingsFiles();
    bool ok = false;
    {
        TForm_main form;
        form.resize(1000, 700);
        form.show();
        UploadRig::waitFor([] { return false; }, 300);
        Heartbeat heartbeat;
        heartbeat.start();
        app.resetBusy();
        const double began = NowMs();
        start(form);
        ok = UploadRig::waitFor([&] { return form.Queue().List().Count() == FileCount; }, 120000);
        if (!ok)
            std::fprintf(stderr, "the queue holds %d items, not %d\n", form.Queue().List().Count(), FileCount);
        intake.wallMs = NowMs() - began;
        intake.gapMs = heartbeat.longestGapMs();
        std::fprintf(stderr, "longest timer gap %.0f ms: %s\n", intake.gapMs, qPrintable(heartbeat.longestGapDuring()));
        UploadRig::waitFor([] { return false; }, 300);
        intake.busyMs = app.busyMs();
        intake.longestMs = app.longestEventMs();
        intake.longestWhat = app.longestEvent();
    }
    RemoveProgramSettingsFiles();
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    PrivateHome home;
    TimedApplication app(argc, argv);
    const QString machine = MachineText();
    const int runs = RunsFromEnvironment(3);
    Settings().ResetToDefaults();
    // The drop asks whether to take subfolders too; there are none.
    ScopedScriptedPrompt scripted;
    // The window's own calls (sign-in, version) go to the simulator.
    Sim sim;
    if (!sim.start()) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 2;
    }

    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/vu-bench-XXXXXX"));
    const QString folder = dir.filePath(QStringLiteral("Dovolená 2024"));
    QDir().mkpath(folder);
    QStringList paths;
    for (int i = 0; i < FileCount; ++i) {
        const QString path = folder + QStringLiteral("/záznam %1.mp4").arg(i);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 2;
        paths << path;
    }
    const QString handOver = paths.join(QStringLiteral("\r\n"));

    std::vector<Intake> drops, messages;
    for (int i = 0; i < runs; ++i) {
        Intake message, drop;
        // The message arrives as one event, as the instance's local socket delivers it.
        if (!Measure(
                app,
                [&](TForm_main &form) {
                    QTimer::singleShot(0, &form, [&form, &handOver] { form.HandOverIntake(handOver); });
                },
                message))
            return 1;
        // The window's drop event only accepts the drop and posts this, so that the drop source is
        // not kept waiting; the work begins here.
        if (!Measure(
                app,
                [&](TForm_main &form) {
                    QTimer::singleShot(0, &form, [&form, &folder] { form.DropIntake({QUrl::fromLocalFile(folder)}); });
                },
                drop))
            return 1;
        messages.push_back(message);
        drops.push_back(drop);
        std::fprintf(
            stderr,
            "run %d: message %.0f ms (longest event %.1f ms, gap %.0f ms), drop %.0f ms (longest event %.1f ms, %s, "
            "gap %.0f ms)\n",
            i + 1, message.wallMs, message.longestMs, message.gapMs, drop.wallMs, drop.longestMs,
            qPrintable(drop.longestWhat), drop.gapMs);
    }

    auto median = [](const std::vector<Intake> &v, double Intake::*field) {
        std::vector<double> values;
        for (const Intake &x : v)
            values.push_back(x.*field);
        return Median(values);
    };
    auto worst = [](const std::vector<Intake> &v) {
        return *std::max_element(v.begin(), v.end(),
                                 [](const Intake &a, const Intake &b) { return a.longestMs < b.longestMs; });
    };
    const Intake worstDrop = worst(drops);
    const Intake worstMessage = worst(messages);
    QString out;
    out += QStringLiteral("## 9. Adding 10 000 files at once: a dropped folder\n\n");
    out += QStringLiteral("Machine: %1.\n\n").arg(machine);
    out +=
        QStringLiteral(
            "A folder of %1 empty files named like \"záznam 42.mp4\" is dropped on the main window (offscreen, "
            "shown; its `DropIntake` of the folder's URL posted as its drop event posts it, the subfolder question "
            "answered No), against the same %1 paths "
            "handed over in one message (`HandOverIntake` of their lines, as a second start of the program hands "
            "over its command line), each on a fresh window, alternating, %2 runs. Timed from the drop or the "
            "message until the queue holds every file, the main thread's busy time (every event delivered at "
            "the outermost level) until it has painted them, its longest single event and the longest gap of a 10 ms "
            "timer on it until the queue holds every file.\n\n")
            .arg(FileCount)
            .arg(runs);
    auto worstGap = [](const std::vector<Intake> &v) {
        double gap = 0;
        for (const Intake &x : v)
            gap = std::max(gap, x.gapMs);
        return gap;
    };
    out += QStringLiteral("| | median until listed (ms) | median busy (ms) | longest event, worst (ms) | longest timer "
                          "gap, worst (ms) | goal: event ≤ 16 ms, gap ≤ 32 ms | |\n|---|---|---|---|---|---|---|\n");
    auto row = [&](const QString &what, const std::vector<Intake> &v, const Intake &worstOne) {
        const double gap = worstGap(v);
        return QStringLiteral("| %1 | %2 | %3 | %4 (%5) | %6 | | **%7** |\n")
            .arg(what, Fixed(median(v, &Intake::wallMs), 0), Fixed(median(v, &Intake::busyMs), 0),
                 Fixed(worstOne.longestMs), worstOne.longestWhat, Fixed(gap, 0),
                 Verdict(worstOne.longestMs <= 16 && gap <= 32));
    };
    out += row(QStringLiteral("reference: the paths in one message"), messages, worstMessage);
    out += row(QStringLiteral("the dropped folder"), drops, worstDrop);
    out += u'\n';
    std::fputs(out.toUtf8().constData(), stdout);
    return 0;
}
