#pragma once

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "core/fileidentity.h"
#include "core/uploadworker.h"

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

// Item states; the numbers are stored in the queue file.
enum class UpState : quint8
{
    Ready = 0,
    Paused = 1,
    Process = 2,
    Error = 3,
    Aborted = 4,
    Done = 5,
};
constexpr int UpStateCount = 6;

// True for 0..5; stored numbers outside that range are not states.
bool IsValidUpState(qint64 value);

struct TUpSoubor;
// The state's display name; for Error with a detail, the name, ": " and the detail.
QString StateDisplayText(const TUpSoubor &item);

// The properties the video gets on the service.
struct TUpSettings
{
    bool Private = false;
    bool Adult = false;
    bool Each = false;
    QString Desc;
    QString Pass;
    QByteArray Lang; // "cz", "us" or "sk"
    qint32 TDir = 0; // target folder, 0 = none
};

// The upload defaults every new item copies.
struct TProfileSettings : TUpSettings
{
    bool Subtitles = false; // ask for subtitle files when an item is added
};

// One upload item; owned by its TUploadList.
struct TUpSoubor
{
    qint32 Id = 0;
    // The running upload worker, or none. The worker frees itself, so the reference clears itself;
    // the worker class lives in the service layer and implements UploadWorkerControl.
    QPointer<QObject> Worker;
    UpState State = UpState::Ready;
    QByteArray StateText;
    QByteArray Host;
    QString Name;
    QString Path;
    QByteArray Link;
    QByteArray DeleteLink;
    QByteArray ShortLink;
    TUpSettings Options;
    double Speed = -1;
    double Remaining = -1;
    qint64 RemainingKB = 0;
    double Elapsed = -1;
    quint32 StartTick = 0;
    quint32 LastTick = 0;
    quint8 Percent = 0;
    qint64 BytesDone = 0;
    qint64 BytesTotal = 0;
    qint32 PartNumber = 0;
    qint64 PartStart = 0;
    qint64 PartLength = 0;
    QStringList Log;
    qint32 Tries = 0;
    bool FromFolderMonitor = false;
    // The file as it was when the item was made; the upload sends that file or fails. None: taken at
    // the send (items of an older queue file).
    std::optional<FileIdentity> Identity;
    qint64 Size = 0;
    qint64 SizeKB = 0;
    QByteArray ChunkData;
    QString SubtitlesCZ;
    QString SubtitlesSK;
    QString SubtitlesEN;
    // Its subtitle chooser has not closed yet: no pass starts the item meanwhile (not stored).
    bool AwaitingSubtitles = false;
    bool RemoveWhenEnded = false;

    // The running worker's controls, or null.
    UploadWorkerControl *WorkerControl() const { return dynamic_cast<UploadWorkerControl *>(Worker.data()); }
};

// The queue in display order; owns its items. Item addresses stay valid until the item is deleted.
class TUploadList
{
public:
    quint8 SortColumn = 255;
    bool Ascending = true;
    bool PartAware = false;

    TUploadList() = default;
    TUploadList(const TUploadList &) = delete;
    TUploadList &operator=(const TUploadList &) = delete;

    int Add(std::unique_ptr<TUpSoubor> item);
    int IndexOf(const TUpSoubor *item) const;
    // Row of the item the worker uploads, or -1.
    int IndexOfWorker(const QObject *worker) const;
    int FindById(qint32 id) const;
    TUpSoubor *Items(int index) const;
    int Count() const { return int(m_items.size()); }
    void Delete(int index);
    void Clear();
    void Sort(bool ascending, bool partAware, quint8 column);
    // Takes the item at `from` out and puts it back at index `to`; the others keep their order.
    void Move(int from, int to);
    // Runs before Delete or Clear frees an item, while the list still holds it: a save that copies
    // the items over several events finishes its copy first.
    void SetBeforeRemoval(std::function<void()> hook) { m_beforeRemoval = std::move(hook); }

    // The comparison Sort uses, before the ascending flag is applied: <0, 0, >0.
    static int Compare(const TUpSoubor *a, const TUpSoubor *b, quint8 column, bool partAware);

private:
    // False when no collation keys could be made.
    bool SortByName(bool ascending, bool partAware, quint8 column);

    template <typename Matches> int RememberedRow(const void *key, Matches matches) const;

    std::vector<std::unique_ptr<TUpSoubor>> m_items;
    std::function<void()> m_beforeRemoval;
    // Rows found by a walk, by the item or worker looked for; checked before each use, so a stale one
    // only costs the walk again. Main thread only, as the list.
    mutable std::unordered_map<const void *, int> m_rowHints;
};

// One service account. Workers read the tokens from their own threads: always through
// the accessors, which hold Lock.
struct TAcc
{
    QByteArray UserName;
    QByteArray Password; // "*****" stands for an unchanged password in AddOrReplace
    bool Used = false;
    quint8 Status = 1; // 0 signed in, 1 not confirmed / failed, 2 rejected
    QByteArray Token;  // under Lock
    QByteArray Token2; // under Lock
    mutable QMutex Lock;

    TAcc() = default;
    TAcc(const TAcc &) = delete;
    TAcc &operator=(const TAcc &) = delete;

    QByteArray GetToken() const;
    void SetToken(const QByteArray &token);
    QByteArray GetToken2() const;
    void SetToken2(const QByteArray &token);
};

// The accounts; the first one is the account the program signs in with. Accounts are shared so
// that a worker holding one keeps it alive when the list replaces or clears it.
class TAccountList
{
public:
    TAccountList() = default;
    TAccountList(const TAccountList &) = delete;
    TAccountList &operator=(const TAccountList &) = delete;

    int FindByUserName(const QByteArray &userName) const;
    void ClearUsed();
    // Index where the account now is, or -1 (empty user name: nothing stored).
    int AddOrReplace(const std::shared_ptr<TAcc> &account);
    // AddOrReplace, then moved to the front, where the program takes its account from; 0, or -1.
    int AddAsFirst(const std::shared_ptr<TAcc> &account);
    TAcc *Items(int index) const;
    std::shared_ptr<TAcc> Shared(int index) const;
    void Put(int index, const std::shared_ptr<TAcc> &account);
    int Count() const { return int(m_items.size()); }
    void Clear();

private:
    std::vector<std::shared_ptr<TAcc>> m_items;
};

// The main window's queue without any widget: the list, the pending paths and the defaults, and
// the operations that turn paths into items. The window owns it and listens to its signals.
class UploadQueue final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UploadQueue)

public:
    explicit UploadQueue(QObject *parent = nullptr);
    ~UploadQueue() override;

    TUploadList &List() { return m_list; }
    const TUploadList &List() const { return m_list; }
    TProfileSettings &Defaults() { return m_defaults; }
    QStringList &PendingFiles() { return m_pendingFiles; }

    // Null when the path is not an existing file.
    TUpSoubor *CreateUploadItem(const QString &path, UpState state, const TProfileSettings *defaults,
                                const QByteArray &chunkData, qint64 partLength, qint64 partStart, qint32 partNumber,
                                qint64 size);
    // The same for a file already measured with GetFileSize64 (-1: no existing file), so that a
    // large queue can measure its files on several threads first.
    TUpSoubor *CreateMeasuredItem(const QString &path, qint64 measured, UpState state, const TProfileSettings *defaults,
                                  const QByteArray &chunkData, qint64 partLength, qint64 partStart, qint32 partNumber,
                                  qint64 size);
    void AddFilesToQueue(const QStringList &paths, const TProfileSettings *defaults, UpState state);
    // Sorts the pending paths (case-insensitive, duplicates dropped), asks for files when there are
    // none, and makes them into items: a large intake in slices of IntakeSlice, one per event.
    void AddPendingFiles();
    static constexpr int IntakeSlice = 1500;
    // Makes the items of every path an intake still holds, so that a save takes them all.
    void FinishIntake();
    void SetItemState(TUpSoubor *item, UpState state, const QByteArray &text);
    void RemoveItem(TUpSoubor *item);
    bool IsAnyUploadRunning() const;

    // Items created while this is set are marked FromFolderMonitor, and so are the items of paths an
    // intake takes while it is set, whenever their slice comes.
    void SetAddingFromFolderMonitor(bool on) { m_fromFolderMonitor = on; }
    bool AddingFromFolderMonitor() const { return m_fromFolderMonitor; }

    // Which file a path leads to when an intake makes it an item (the platform's link rule); without
    // it items get no identity.
    void SetFileSighting(std::function<std::optional<FileIdentity>(const QString &path)> sighting)
    {
        m_sighting = std::move(sighting);
    }
    // The item holds to the file its path leads to now (the user asked to upload it again).
    void SightAgain(TUpSoubor *item) const { item->Identity = m_sighting ? m_sighting(item->Path) : std::nullopt; }

    // The folder the add-files dialog starts in (the setting "dir").
    void SetDirAccess(std::function<QString()> get, std::function<void(const QString &)> set);

    // Timed queue saves share one tick of the last save: runs the saver when no save is running and
    // more than `seconds` have passed since the last timed save (or none has been made yet).
    void SetQueueSaver(std::function<void()> save, std::function<bool()> saveRunning = {});
    bool SaveQueueIfDue(int seconds);
    // 32-bit millisecond tick count; the monotonic clock unless a test injects one.
    void SetClock(std::function<quint32()> tick);

    // How RemoveItem stops a running item (the scheduler's stop); empty restores the default, which
    // asks the worker to stop.
    void SetStopUpload(std::function<void(TUpSoubor *item)> stop);

signals:
    void itemsAdded(int first, int count);
    void itemStateChanged(int index);
    void itemRemoved(int index);
    // A new item copied the defaults (for the options window).
    void itemOptionsCreated(TUpSoubor *item);
    // A new item wants subtitle files chosen.
    void subtitlesWanted(TUpSoubor *item);
    // The status bar's first panel text.
    void statusTextChanged(const QString &text);

private:
    // False when the intake has no paths left.
    bool AddIntakeSlice();
    void ContinueIntake();

    TUploadList m_list;
    TProfileSettings m_defaults;
    QStringList m_pendingFiles;
    // The sorted paths of the intakes not yet made into items, from m_intakeDone on.
    QStringList m_intake;
    // The folder-monitor mark of each path in m_intake, index for index.
    QList<bool> m_intakeFromFolderMonitor;
    qsizetype m_intakeDone = 0;
    bool m_intakePosted = false;
    qint32 m_nextId = 0;
    bool m_fromFolderMonitor = false;
    std::function<std::optional<FileIdentity>(const QString &)> m_sighting;
    std::function<QString()> m_getDir;
    std::function<void(const QString &)> m_setDir;
    std::function<void()> m_saveQueue;
    std::function<bool()> m_saveRunning;
    std::function<quint32()> m_tick;
    std::function<void(TUpSoubor *)> m_stopUpload;
    quint32 m_lastQueueSave = 0;
    bool m_haveQueueSave = false;
};
