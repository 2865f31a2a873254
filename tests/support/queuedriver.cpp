// Keeps a queue file busy until it is killed: loads SETTINGS, fills the queue with COUNT files in
// VIDEOS and saves when it came back empty, then every 20 ms finishes or removes an item or runs a
// timed save rule, the way a running program does. Each finished or removed item is announced on stdout ("done PATH",
// "removed PATH") right after the queue changed, so the killer knows what must be on disk 2 s later.
// Usage: vu-queue-driver SETTINGS VIDEOS COUNT [SEED] [preserve]
#include "core/queuefile.h"
#include "core/settings.h"
#include "core/uploadmodel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTimer>

#include <cstdio>

namespace {

void Announce(const char *what, const QString &path)
{
    std::printf("%s %s\n", what, path.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: vu-queue-driver SETTINGS VIDEOS COUNT [SEED] [preserve]\n");
        return 1;
    }
    const QString videos = args[2];
    const int count = args[3].toInt();
    QRandomGenerator random(args.size() > 4 ? args[4].toUInt() : 1);

    AppSettings settings;
    UploadQueue queue;
    SettingsStore store(settings, queue.Defaults());
    QueueFile queueFile(queue, store, settings);
    store.Open(args[1]);
    store.LoadAll();
    settings.PreserveFinished = args.size() > 5 && args[5] == QLatin1String("preserve");

    if (queue.List().Count() == 0) {
        QDir().mkpath(videos);
        QStringList paths;
        for (int i = 0; i < count; ++i) {
            const QString path = videos + QStringLiteral("/záznam %1.mp4").arg(i);
            QFile file(path);
            if (!file.exists() && file.open(QIODevice::WriteOnly))
                file.write("x");
            paths << path;
        }
        queue.AddFilesToQueue(paths, nullptr, UpState::Ready);
        for (int i = 0; i < queue.List().Count(); i += 3)
            queue.List().Items(i)->Options.Desc = QStringLiteral("Popis č. %1 \"s uvozovkami\"").arg(i);
        store.SaveSettings();
    }
    std::printf("ready %d\n", queue.List().Count());
    std::fflush(stdout);

    QTimer step;
    QObject::connect(&step, &QTimer::timeout, &app, [&] {
        TUploadList &list = queue.List();
        if (list.Count() == 0)
            return;
        TUpSoubor *item = list.Items(int(random.bounded(list.Count())));
        // Besides the saves these changes cause, only the timed rules of adding files and of ended
        // uploads save, as in the program.
        const int action = int(random.bounded(10));
        if (action < 4 && item->State != UpState::Done) {
            queue.SetItemState(item, UpState::Done, {});
            Announce("done", item->Path);
        } else if (action < 6) {
            const QString path = item->Path;
            queue.RemoveItem(item);
            Announce("removed", path);
        } else if (action == 6) {
            queue.SaveQueueIfDue(20);
        } else if (action == 7) {
            queue.SaveQueueIfDue(90);
        }
    });
    step.start(20);
    return app.exec();
}
