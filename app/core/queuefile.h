#pragma once

#include "core/companionfile.h"

#include <QObject>

class AppSettings;
class SettingsStore;
class TJSONfile;
class TUploadList;
class UploadQueue;
class UploadScheduler;

// Replaces the section "links" of the settings document by the list: position n's keys are
// "<n>_path", "<n>_status" ... and "counter" is the list's count. Done items are left out unless
// preserveFinished, leaving a gap that "counter" still counts; an uploading item is stored as Aborted.
void WriteQueueSection(TJSONfile &document, const TUploadList &list, bool preserveFinished);
// Appends an item for every stored position below "counter" whose file still exists, in position
// order; positions without a path or whose file is gone are skipped silently. Returns the number of
// items created.
int ReadQueueSection(TJSONfile &document, UploadQueue &queue);

// The queue's persistence: the queue section of the settings document and the companion file. It
// fills the settings store's queue and companion hooks and the queue's timed saver (the 20 s rule
// after adding files, the 90 s rule after a finished upload share the queue's one tick). Main thread
// only; both the store and the queue must outlive it.
class QueueFile final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QueueFile)

public:
    QueueFile(UploadQueue &queue, SettingsStore &store, const AppSettings &settings, QObject *parent = nullptr);
    ~QueueFile() override;

    // Writes the section and saves the settings document; nothing while a settings or queue save runs.
    void SaveQueue();
    // Loads the companion file beside the settings file, then creates the stored items.
    void LoadQueue();
    // Writes the companion file beside the settings file; a failure becomes a log line.
    bool SaveCompanion();

    CompanionFile &Companion() { return m_companion; }

    // A finished upload's video remembers the file it came from.
    void WatchScheduler(UploadScheduler &scheduler);

private:
    void SaveQueue(bool writeFile);

    UploadQueue &m_queue;
    SettingsStore &m_store;
    const AppSettings &m_settings;
    CompanionFile m_companion;
};
