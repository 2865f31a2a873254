// Settings save and load with a large queue, against writing and reading the same JSON plainly with
// QSaveFile / QFile in the same run.
// Usage: bench_queuefile [items] [rounds]   (defaults 100000 and 3; prints the best round of each)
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

#include <algorithm>
#include <cstdio>
#include <limits>

namespace {

struct Best
{
    qint64 ms = std::numeric_limits<qint64>::max();
    void add(qint64 v) { ms = std::min(ms, v); }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int items = args.size() > 1 ? args[1].toInt() : 100000;
    const int rounds = args.size() > 2 ? args[2].toInt() : 3;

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

    Best save, queueSave, section, documentWrite, referenceSave, load, referenceLoad;
    qint64 fileSize = 0;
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
            queue.AddFilesToQueue(paths, nullptr, TUpState::Ready);
            for (int i = 0; i < queue.List().Count(); i += 3) {
                TUpSoubor *item = queue.List().Items(i);
                item->Options.Desc = QStringLiteral("Popis videa číslo %1").arg(i);
                item->Options.Lang = "cz";
                item->Options.TDir = i;
                item->SubtitlesCZ = QStringLiteral("/titulky/%1.srt").arg(i);
            }

            QElapsedTimer timer;
            timer.start();
            queueFile.SaveQueue();
            queueSave.add(timer.elapsed());

            timer.restart();
            WriteQueueSection(store.Document(), queue.List(), false);
            section.add(timer.elapsed());
            timer.restart();
            store.Document().Save();
            documentWrite.add(timer.elapsed());

            timer.restart();
            store.SaveSettings();
            save.add(timer.elapsed());
            fileSize = QFileInfo(settingsPath).size();

            timer.restart();
            QSaveFile reference(referencePath);
            reference.open(QIODevice::WriteOnly);
            reference.write(QJsonDocument(store.Document().Document()).toJson(QJsonDocument::Compact));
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

    QTextStream out(stdout);
    auto verdict = [](qint64 ms) { return ms < 2000 ? "met" : "**missed**"; };
    out << "## 6. Queue file: settings save and load with " << items << " queued items\n\n";
    out << "Existing files with non-ASCII names, every third item with a description, language, target folder and "
           "Czech subtitles; the enciphered settings file is "
        << fileSize / 1024 << " KiB and " << loaded << " items came back on load. Best of " << rounds
        << " rounds. Reference: the same JSON document written / read and parsed plainly (QJsonDocument + "
           "QSaveFile / QFile) in the same run.\n\n";
    out << "| | ms | reference (plain JSON) | goal < 2000 ms |\n|---|---|---|---|\n";
    out << "| queue save (section + enciphered atomic write) | " << queueSave.ms << " | " << referenceSave.ms << " | "
        << verdict(queueSave.ms) << " |\n";
    out << "| — the section alone | " << section.ms << " | | |\n";
    out << "| — the document's enciphered write alone | " << documentWrite.ms << " | | |\n";
    out << "| settings save (queue step, settings, companion file) | " << save.ms << " | " << referenceSave.ms << " | "
        << verdict(save.ms) << " |\n";
    out << "| settings load (decipher, parse, items created, each file measured) | " << load.ms << " | "
        << referenceLoad.ms << " | " << verdict(load.ms) << " |\n\n";
    return loaded == items ? 0 : 1;
}
