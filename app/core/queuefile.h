#pragma once

#include "core/companionfile.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

class AppSettings;
class QueueCopy;
struct DocumentWrite;
class SettingsStore;
class TJSONfile;
class TUploadList;
class UploadQueue;
class UploadScheduler;

// The section "links" for the list as it is now, as root members appended to a document's text:
// position n's keys are "<n>_path", "<n>_status" ... and "counter" is the list's count. Done items
// are left out unless preserveFinished, leaving a gap that "counter" still counts; an uploading item
// is stored as Aborted. The list is copied at once (the copy is cheap); the text is made when the
// writer is called, on any thread.
std::function<void(QByteArray &text)> QueueSectionWriter(const TUploadList &list, bool preserveFinished);
// Appends an item for every stored position below "counter" whose file still exists, in position
// order; positions without a path or whose file is gone are skipped silently. Returns the number of
// items created.
int ReadQueueSection(TJSONfile &document, UploadQueue &queue);

// The queue's persistence: the queue section of the settings document and the companion file. It
// fills the settings store's queue and companion hooks and the queue's timed saver (the 20 s rule
// after adding files, the 90 s rule after a finished upload share the queue's one tick), and saves
// soon after an item finished or was removed. Timed and soon saves only take a value copy of the
// list here, a slice of a few milliseconds per event, in the list's order when the save began (an
// item removed meanwhile makes the copy finish first); the store's background writer does the
// rest. Main thread only; both the store and the queue must outlive it.
class QueueFile final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QueueFile)

public:
    QueueFile(UploadQueue &queue, SettingsStore &store, const AppSettings &settings, QObject *parent = nullptr);
    ~QueueFile() override;

    // A finished or removed item is on disk within 2 s: its save starts within this time (at most
    // one such save per period), which leaves the write half a second.
    static constexpr int SoonSaveMs = 1500;

    // Takes the queue's state and has the settings document written in the background; nothing
    // while a settings save runs. Asked while a copy runs, another follows it.
    void SaveQueue();
    // Loads the companion file beside the settings file, then creates the stored items.
    void LoadQueue();
    // Saves queue and companion file in the background within SoonSaveMs.
    void ScheduleSoonSave();
    // Blocks until every background write asked for so far is on disk.
    void WaitForSaves();
    // True while a save's copy of the list is under way or another is to follow.
    bool SaveCopying() const { return m_copy || m_again; }
    // How long one slice of the copy aims to hold the window's thread.
    static constexpr qint64 CopySliceNs = 4'000'000;

    CompanionFile &Companion() { return m_companion; }

    // A finished upload's video remembers the file it came from.
    void WatchScheduler(UploadScheduler &scheduler);

private:
    // The settings save's queue step: the whole copy at once, since the document is written next.
    void TakeQueueForSettings();
    void StartSave(bool withCompanion);
    void ContinueCopy();
    void PostContinue();
    // Hands the finished copy to the store and has the writer write it.
    void HandOverCopy();
    // Copies and hands over what is under way and what was asked meanwhile, without events.
    void FinishCopies();
    DocumentWrite CompanionWrite() const;
    void SoonSaveDue();

    UploadQueue &m_queue;
    SettingsStore &m_store;
    const AppSettings &m_settings;
    CompanionFile m_companion;
    QTimer m_soonSave;
    QElapsedTimer m_lastSoonSave;
    std::unique_ptr<QueueCopy> m_copy;
    bool m_copyCompanion = false;
    bool m_copyPosted = false;
    // A save asked while a copy ran; with the companion file if any of them wanted it.
    bool m_again = false;
    bool m_againCompanion = false;
    // Items per slice, from the pace of the last slice.
    size_t m_sliceItems = 16384;
};
