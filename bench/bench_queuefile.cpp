// Settings save and load with a large queue, against writing and reading the same JSON plainly with
// QSaveFile / QFile in the same run: 100 000 items (best of 3 rounds) and 1 000 000 items (one round).
// Usage: bench_queuefile [items] [rounds]   (one size alone; prints the best round of each)
#include "core/documentwriter.h"
#include "core/jsonfile.h"
#include "core/queuefile.h"
#include "core/settings.h"
#include "core/uploadmodel.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace {

// Keeps the shortest time of the rounds, the one least disturbed by other work. It starts at the
// largest value, so the first time added always replaces it: 420, 395 and 410 leave 395.
struct Best
{
    qint64 ms = std::numeric_limits<qint64>::max();
    void add(qint64 v) { ms = std::min(ms, v); }
};

// One size: its files, its rounds, its table.
int Measure(QTextStream &out, int items, int rounds)
{
    QTemporaryDir dir;
    const QString videos = dir.filePath(QStringLiteral("videos"));
    QDir().mkpath(videos);
    QStringList paths;
    for (int i = 0; i < items; ++i) {
        const QString path = videos + QStringLiteral("/Dovolená %1 – záznam.mp4").arg(i);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot create %s\n", qPrintable(path));
            return 1;
        }
        paths << path;
    }
    const QString settingsPath = dir.filePath(QStringLiteral("VidobranaUploader.nast"));
    const QString referencePath = dir.filePath(QStringLiteral("reference.json"));

    Best save, queueSave, queueStall, queueCopy, section, cipher, referenceSave, load, referenceLoad;
    qint64 fileSize = 0;
    int slices = 0;
    int loaded = 0;
    for (int round = 0; round < rounds; ++round) {
        QFile::remove(settingsPath);
        {
            AppSettings settings;
            UploadQueue queue;
            SettingsStore store(settings, queue.Defaults());
            QueueFile queueFile(queue, store, settings);
            store.Open(settingsPath);
            store.LoadAll();
            queue.AddFilesToQueue(paths, nullptr, UpState::Ready);
            for (int i = 0; i < queue.List().Count(); i += 3) {
                TUpSoubor *item = queue.List().Items(i);
                item->Options.Desc = QStringLiteral("Popis videa číslo %1").arg(i);
                item->Options.Lang = "cz";
                item->Options.TDir = i;
                item->SubtitlesCZ = QStringLiteral("/titulky/%1.srt").arg(i);
            }

            // The timed save: what the main thread does in each event (the first slice of the copy in
            // the call, the others in the events that follow), then until the file is written.
            QElapsedTimer timer;
            timer.start();
            QElapsedTimer held;
            held.start();
            queueFile.SaveQueue();
            qint64 longestNs = held.nsecsElapsed(), copyNs = longestNs;
            int roundSlices = 1;
            while (queueFile.SaveCopying()) {
                held.restart();
                QCoreApplication::processEvents();
                longestNs = std::max(longestNs, held.nsecsElapsed());
                copyNs += held.nsecsElapsed();
                ++roundSlices;
            }
            queueStall.add(longestNs / 1000000);
            if (copyNs / 1000000 < queueCopy.ms)
                slices = roundSlices;
            queueCopy.add(copyNs / 1000000);
            queueFile.WaitForSaves();
            queueSave.add(timer.elapsed());

            timer.restart();
            const DocumentWrite write = store.PrepareWrite();
            QByteArray text = DocumentText(write);
            section.add(timer.elapsed());
            timer.restart();
            text = EncipherDocument(std::move(text), write.passPhrase);
            cipher.add(timer.elapsed());

            timer.restart();
            store.SaveSettings();
            save.add(timer.elapsed());
            fileSize = QFileInfo(settingsPath).size();

            // The same document as plain JSON, the queue as the object the file holds.
            TJSONfile written(settingsPath, SettingsPassphrase());
            const QJsonDocument plain(written.Document());
            timer.restart();
            QSaveFile reference(referencePath);
            reference.open(QIODevice::WriteOnly);
            reference.write(plain.toJson(QJsonDocument::Compact));
            reference.commit();
            referenceSave.add(timer.elapsed());
        }
        {
            QElapsedTimer timer;
            timer.start();
            AppSettings settings;
            UploadQueue queue;
            SettingsStore store(settings, queue.Defaults());
            QueueFile queueFile(queue, store, settings);
            store.Open(settingsPath);
            store.LoadAll();
            load.add(timer.elapsed());
            loaded = queue.List().Count();

            timer.restart();
            QFile reference(referencePath);
            reference.open(QIODevice::ReadOnly);
            const QJsonObject object = QJsonDocument::fromJson(reference.readAll()).object();
            referenceLoad.add(timer.elapsed());
            if (object.isEmpty())
                return 1;
        }
    }

    auto ratio = [](qint64 ms, qint64 reference) { return double(ms) / double(std::max<qint64>(reference, 1)); };
    auto verdict = [](bool met) { return met ? "met" : "**missed**"; };
    const double saveRatio = ratio(queueSave.ms, referenceSave.ms);
    const double loadRatio = ratio(load.ms, referenceLoad.ms);
    out << "### " << items << " queued items\n\n";
    out << "The enciphered settings file is " << fileSize / 1024 << " KiB and " << loaded
        << " items came back on load. Best of " << rounds << " round(s).\n\n";
    out << "| | ms | reference (plain JSON) | ratio | goal | |\n|---|---|---|---|---|---|\n";
    out << "| queue save, until the file is written | " << queueSave.ms << " | " << referenceSave.ms << " | "
        << QString::number(saveRatio, 'f', 2) << " | ≤ 2.0 | " << verdict(saveRatio <= 2.0) << " |\n";
    out << "| — of it on the main thread: the list's value copy, in " << slices << " events | " << queueCopy.ms
        << " | | | | |\n";
    out << "| — the longest of those events | " << queueStall.ms << " | | | ≤ 50 ms | " << verdict(queueStall.ms <= 50)
        << " |\n";
    out << "| — the document's text | " << section.ms << " | | | | |\n";
    out << "| — the cipher | " << cipher.ms << " | | | | |\n";
    out << "| settings save (queue step, settings, companion file; the window waits) | " << save.ms << " | "
        << referenceSave.ms << " | " << QString::number(ratio(save.ms, referenceSave.ms), 'f', 2) << " | | |\n";
    out << "| settings load (decipher, parse, items created, each file measured) | " << load.ms << " | "
        << referenceLoad.ms << " | " << QString::number(loadRatio, 'f', 2) << " | ≤ 1.5 | " << verdict(loadRatio <= 1.5)
        << " |\n\n";
    out.flush();
    return loaded == items ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTextStream out(stdout);
    out << "## 6. Queue file: settings save and load with a large queue\n\n";
    out << "Existing files with non-ASCII names, every third item with a description, language, target folder and "
           "Czech subtitles. Reference: the same JSON document written / read and parsed plainly (QJsonDocument + "
           "QSaveFile / QFile) in the same run. The machine has "
        << QThread::idealThreadCount() << " cores; the cipher and the file checks of the load use all of them.\n\n";
    // The first argument is the program's own name, so one size alone needs at least two entries.
    // The rounds default to 3.
    if (args.size() > 1)
        return Measure(out, args[1].toInt(), args.size() > 2 ? args[2].toInt() : 3);
    // One round of a million: making its files and a round take about a minute.
    return Measure(out, 100000, 3) | Measure(out, 1000000, 1);
}
