// A library of 20 000 videos: the main thread's time from the folder's answer to its rows shown and
// sorted by name in the main window's "My files" list, against a QJsonDocument parse of the same answer.

#include "benchsupport.h"

#include "mainwindow/librarymodels.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/mainwindow_frame.h"
#include "mainwindow/mainwindow_library.h"
#include "service/library.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QTabWidget>
#include <QTreeView>

#include <random>

using namespace bench;

namespace {

// The seed, the check of the answer, the first wait and the order check share this count; the
// report's heading spells out "20 000" by itself and has to be changed along with it.
constexpr int VideoCount = 20000;

// Builds the listing that the simulator is started with. The generator's seed is fixed and its raw
// output is cut down with %, not with a standard distribution, whose algorithm differs between
// libraries, so each run sorts and parses the same data. Ids run from 100 to 20099 without a
// repeat.
QByteArray SeedText()
{
    std::mt19937 random(20240611);
    // Nine words, 25 years and 1000 part numbers give 225 000 possible names, so among 20 000
    // videos some may be equal. Accents, mixed case and unpadded numbers keep the name comparison
    // from being trivial.
    const QStringList words{QStringLiteral("Dovolená"), QStringLiteral("svatba"), QStringLiteral("Výlet"),
                            QStringLiteral("koncert"),  QStringLiteral("GoPro"),  QStringLiteral("záznam"),
                            QStringLiteral("Film"),     QStringLiteral("DSC"),    QStringLiteral("Ples")};
    const QStringList languages{QStringLiteral("cz"), QStringLiteral("sk"), QStringLiteral("us")};
    QJsonArray videos;
    for (int i = 0; i < VideoCount; ++i) {
        // Sizes reach 3 999 999 999, beyond a 32-bit int, hence the qint64. Days stop at 28 so
        // that each date is valid in whichever month is drawn, and the years run from 2010 to
        // 2024.
        QJsonObject video{{"id", 100 + i},
                          {"name", QStringLiteral("%1 %2 díl %3")
                                       .arg(words[int(random() % words.size())])
                                       .arg(2000 + random() % 25)
                                       .arg(random() % 1000)},
                          {"size", qint64(random() % 4000000000u)},
                          {"language", languages[int(random() % 3)]},
                          {"dtm_created", QStringLiteral("20%1-%2-%3 %4:%5:00")
                                              .arg(10 + random() % 15)
                                              .arg(1 + random() % 12, 2, 10, QLatin1Char('0'))
                                              .arg(1 + random() % 28, 2, 10, QLatin1Char('0'))
                                              .arg(random() % 24, 2, 10, QLatin1Char('0'))
                                              .arg(random() % 60, 2, 10, QLatin1Char('0'))},
                          {"downloads", int(random() % 5000)},
                          {"normal_views", int(random() % 100000)},
                          {"premium_views", int(random() % 1000)}};
        // The key is left out, not set empty, for the other videos: 6667 of them carry a
        // description and 4000 carry subtitles.
        if (i % 3 == 0)
            video.insert("description", QStringLiteral("Popis videa číslo %1, natočeno na dovolené").arg(i));
        if (i % 5 == 0)
            video.insert("subtitles", QJsonArray{"cz", "us"});
        videos.append(video);
    }
    return QJsonDocument(QJsonObject{{"videos", videos}}).toJson(QJsonDocument::Compact);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    PrivateHome home;
    TimedApplication app(argc, argv);
    const QString machine = MachineText();
    const int runs = RunsFromEnvironment(5);
    Settings().ResetToDefaults();

    QTemporaryDir dir;
    const QString seedPath = dir.filePath(QStringLiteral("seed.json"));
    QFile seed(seedPath);
    if (!seed.open(QIODevice::WriteOnly) || seed.write(SeedText()) < 0)
        return 2;
    seed.close();
    Sim sim;
    if (!sim.start({QStringLiteral("--seed"), seedPath})) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 2;
    }
    const QByteArray token = sim.signIn();
    const QByteArray answer = sim.post(QStringLiteral("/api/me/folders/0/videos"),
                                       {{QStringLiteral("access_token"), QString::fromUtf8(token)}});
    if (QJsonDocument::fromJson(answer).object().value(QStringLiteral("videos")).toArray().size() != VideoCount) {
        std::fprintf(stderr, "the simulator's answer does not hold the videos\n");
        return 1;
    }

    RemoveProgramSettingsFiles();
    auto form = std::make_unique<TForm_main>();
    form->resize(1000, 700);
    form->show();
    LibraryPart &library = form->Library();
    LibraryClient &client = library.Client();
    form->Frame().pgcMain->setCurrentWidget(library.tsFiles);
    if (!UploadRig::waitFor(
            [&] { return client.FilesEnabled() && library.vstFiles->model()->rowCount() == VideoCount; }, 60000)) {
        std::fprintf(stderr, "the first listing did not come\n");
        return 1;
    }
    library.vstFiles->sortByColumn(0, Qt::AscendingOrder); // a header click on "Name"
    UploadRig::waitFor([] { return false; }, 300);

    std::vector<double> reference, busy, longest, gaps;
    QString longestWhat;
    Heartbeat heartbeat;
    for (int i = 0; i < runs; ++i) {
        double start = NowMs();
        const QJsonDocument parsed = QJsonDocument::fromJson(answer);
        reference.push_back(NowMs() - start);
        if (!parsed.isObject())
            return 1;

        // The request's own events are a few microseconds; what counts is the answer's handling and the
        // painting that follows it.
        app.resetBusy();
        heartbeat.start();
        if (!client.SelectFolder(0))
            return 1;
        if (!UploadRig::waitFor([&] { return client.FilesEnabled(); }, 60000))
            return 1;
        UploadRig::waitFor([] { return false; }, 300);
        heartbeat.stop();
        gaps.push_back(heartbeat.longestGapMs());
        std::fprintf(stderr, "longest timer gap %.0f ms: %s\n", gaps.back(), qPrintable(heartbeat.longestGapDuring()));
        busy.push_back(app.busyMs());
        longest.push_back(app.longestEventMs());
        if (app.longestEventMs() >= *std::max_element(longest.begin(), longest.end()))
            longestWhat = app.longestEvent();
        const auto *model = library.FilesRows();
        if (model->rowCount() != VideoCount || model->SortColumn() != 0 ||
            CompareFilesRec(*model->Row(0), *model->Row(VideoCount - 1), 0) > 0) {
            std::fprintf(stderr, "the rows are not there sorted by name\n");
            return 1;
        }
        std::fprintf(stderr, "run %d: parse %.1f ms, answer to sorted rows %.1f ms (longest event %.1f ms)\n", i + 1,
                     reference.back(), busy.back(), longest.back());
    }
    form.reset();
    Settings().Accounts.Clear();
    RemoveProgramSettingsFiles();

    const double ratio = Median(busy) / Median(reference);
    const double worstEvent = *std::max_element(longest.begin(), longest.end());
    QString out;
    out += QStringLiteral("## 8. Library of 20 000 videos: answer to rows shown and sorted\n\n");
    out += QStringLiteral("Machine: %1.\n\n").arg(machine);
    out += QStringLiteral(
               "The simulator holds %1 videos in the default folder (names like \"Výlet 2011 díl 42\", random sizes, "
               "dates, counts; every third with a description, every fifth with subtitles); its answer is %2 KiB. The "
               "main window (offscreen, shown) lists them on \"My files\" sorted by \"Name\" (a header click), then "
               "the folder is loaded again %3 times. Measured: the main thread's busy time (every event delivered "
               "at the outermost level, a `QApplication::notify` override) from the reload command until the list "
               "holds the new rows sorted and painted: the answer's parse, the rows, the sort and the paint; and the "
               "longest gap of a 10 ms timer on the main thread over the same time. "
               "Reference: `QJsonDocument::fromJson` of the same answer, before each reload.\n\n")
               .arg(VideoCount)
               .arg(answer.size() / 1024)
               .arg(runs);
    out += QStringLiteral("| | runs (ms) | median (ms) | goal | |\n|---|---|---|---|---|\n");
    out += QStringLiteral("| reference: QJsonDocument parse | %1 | %2 | | |\n")
               .arg(FixedList(reference), Fixed(Median(reference)));
    out +=
        QStringLiteral("| answer → rows shown and sorted (main thread) | %1 | %2 | ≤ 2 × reference (%3 ×) | **%4** |\n")
            .arg(FixedList(busy), Fixed(Median(busy)), Fixed(ratio, 2), Verdict(ratio <= 2.0));
    out +=
        QStringLiteral("| longest single main-thread event | %1 | %2 | ≤ 16 ms (worst %3 ms, %4) | **%5** |\n")
            .arg(FixedList(longest), Fixed(Median(longest)), Fixed(worstEvent), longestWhat, Verdict(worstEvent <= 16));
    const double worstGap = *std::max_element(gaps.begin(), gaps.end());
    out += QStringLiteral("| longest gap of the 10 ms timer | %1 | %2 | ≤ 32 ms (worst %3 ms) | **%4** |\n\n")
               .arg(FixedList(gaps, 0), Fixed(Median(gaps), 0), Fixed(worstGap, 0), Verdict(worstGap <= 32));
    std::fputs(out.toUtf8().constData(), stdout);
    return 0;
}
