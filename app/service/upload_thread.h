#pragma once

#include "core/uploadmodel.h"
#include "core/uploadworker.h"
#include "platform/foreignlinks.h"
#include "service/http_thread.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// The arithmetic of one upload POST's progress: when a notification is due and what it carries.
// Times are milliseconds of the worker's clock.
class UploadProgressMeter
{
public:
    static constexpr qint64 NotifyIntervalMs = 800;

    TProgressNotify Begin(qint64 total, qint64 nowMs);
    // A notification when 800 ms have passed since the last one or the count reached the total.
    std::optional<TProgressNotify> Work(qint64 count, qint64 nowMs);
    // The closing notification with the average speed over the whole POST.
    TProgressNotify End(qint64 nowMs);
    // A countdown notification of a wait: nothing sent, the seconds still to wait as Eta.
    TProgressNotify Countdown(qint64 secondsLeft, qint64 nowMs) const;

    qint64 Speed() const { return m_speed; }
    qint64 Sent() const { return m_sent; }
    qint64 Total() const { return m_total; }

private:
    TProgressNotify Make() const;

    qint64 m_startTick = 0;
    qint64 m_lastTick = 0;
    qint64 m_currentTick = 0;
    qint64 m_sent = 0;
    qint64 m_total = 0;
    qint64 m_delta = 0;
    qint64 m_speed = 0;
    qint64 m_eta = 0;
    qint64 m_samples = 0;
    qint64 m_speedSum = 0;
};

// The six names a multi-volume archive's first part may have when the folder monitor saw "x.rar":
// "x.part1.rar", "x.part01.rar" … "x.part000001.rar". Empty unless the path ends in ".rar" and the
// name before it is not already a ".part" volume.
QStringList RarFirstPartCandidates(const QString &path);
// The file name without its last extension ("a.mkv.003" gives "a.mkv").
QString NameWithoutExtension(const QString &fileName);
// The link text as the upload ends: HTML and non-http texts are dropped, line breaks removed, and
// the "http:// ... " placeholder prefix cut once.
QByteArray CleanUpLink(const QByteArray &link);
// What the slot answer of "/api/me/videos/new" gives the upload: the signed form fields in the order
// they are sent, and the video id inside "params" when that is a JSON object itself.
struct SlotAnswer
{
    QList<std::pair<QByteArray, QByteArray>> fields; // empty when the answer is no JSON object
    std::optional<QByteArray> videoId;
};
SlotAnswer ParseSlotAnswer(const QByteArray &answer);
// True when the upload host's answer took the file: a JSON object without "error", with no "status"
// other than 200, listing an entry of that name in "files" whose "size", where it has one, is not
// below sentBytes (a host that kept the file short has not got it).
bool UploadAnswerAccepted(const QByteArray &answer, const QByteArray &sentFileName, qint64 sentBytes);
// True when the path leads to a regular file by the link rule of foreignlinks.h and no process (this
// one included) holds that file open for writing, judged from /proc/*/fd and fdinfo. Nothing is
// opened, so a pipe in the file's place cannot block it. Processes of other users cannot be seen.
bool IsFileFreeOfWriters(const QString &path);

// Uploads one queue item: asks the service for a video slot, streams the file to the upload host in
// one multipart POST, then confirms the video and sets its properties. Reports progress through
// OnProgress (queued) and the result once through OnUploadDone (the worker waits while it runs).
class THttpUploadThread final : public THttpThread, public UploadWorkerControl
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(THttpUploadThread)

public:
    // Sleeps for the given milliseconds in the worker thread, or less when a stop is requested.
    using SleepFn = std::function<void(THttpUploadThread &worker, int ms)>;
    // Whether no one is writing the file any more (the folder monitor's readiness check).
    using FileFreeFn = std::function<bool(const QString &path)>;

    THttpUploadThread(qint32 itemId, const QString &filePath, const QByteArray &host, QObject *parent = nullptr);
    ~THttpUploadThread() override;

    // Configuration, before start().
    void SetFileSize(qint64 bytes) { m_fileSize = bytes; }
    void SetResumeData(const QByteArray &data) { m_resumeData = data; }
    // A copy: the item may be deleted while its upload runs.
    void SetUploadSettings(const TUpSettings &settings) { m_options = settings; }
    void SetFromFolderMonitor(bool on) { m_fromFolderMonitor = on; }
    // The file the item was made from; the upload sends that file or fails for good.
    void SetFileIdentity(const std::optional<FileIdentity> &identity) { m_expectedFile = identity; }
    void SetAccount(bool useAccount, std::shared_ptr<TAcc> account);
    void SetPart(qint32 partNumber, qint64 partLength, qint64 partStart);
    // How often a failed confirm or update is asked again ("pokusy_max"), at least MinConfirmRetries
    // times: both only change the video's record, and without them an uploaded video stays hidden.
    void SetRetryCount(int retries) { m_retryCount = retries; }
    static constexpr int MinConfirmRetries = 2;
    // The wait before a retry grows by 2 s a try up to this.
    static constexpr int MaxConfirmRetryDelayMs = 10000;
    void SetSleep(SleepFn sleep);
    void SetFileFreeCheck(FileFreeFn check);

    QString FilePath() const { return m_filePath; }
    QString UploadName() const { return m_uploadName; }
    QByteArray Host() const { return m_host; }
    qint64 FileSize() const { return m_fileSize; }
    qint32 PartNumber() const { return m_partNumber; }
    qint64 PartLength() const { return m_partLength; }
    qint64 PartStart() const { return m_partStart; }
    const TUpSettings &UploadSettings() const { return m_options; }
    bool FromFolderMonitor() const { return m_fromFolderMonitor; }

    // Results; read them in OnUploadDone or after the worker has ended.
    QByteArray VideoId() const { return m_videoId; }
    QList<QByteArray> VideoIds() const { return m_videoIds; }
    QByteArray Link() const { return m_link; }
    bool Sending() const { return m_sending.load(); }

    // UploadWorkerControl
    int ItemId() const override { return m_itemId; }
    bool IsWorking() const override;
    bool StopRequested() const override { return THttpThread::StopRequested(); }
    bool FailedOutsideFile() const override { return m_failedOutsideFile.load(); }
    bool RequestStop() override { return THttpThread::RequestStop(); }
    void ForceStop() override { THttpThread::ForceStop(); }
    void SetMaxSpeed(int kilobytesPerSecond) override { THttpThread::SetMaxSpeed(kilobytesPerSecond); }
    void SetSendBufferSize(int bytes) override { THttpThread::SetSendBufferSize(bytes); }
    QByteArray ResumeData() const override { return m_resumeData; }
    QStringList TakeLog() override { return THttpThread::TakeLog(); }
    bool FailureIsFinal() const override { return m_finalFailure.load(); }

signals:
    // Once at the end of the work, also after a stop or an error; an empty video id is a failure.
    void OnUploadDone(THttpThread *worker, const QByteArray &videoId, const QByteArray &errorText,
                      const QByteArray &shortLink, const QByteArray &deleteLink, const QByteArray &link);

protected:
    void Execute() override;
    void WorkBegin(int mode, qint64 maxCount) override;
    void Work(int mode, qint64 count) override;
    void WorkEnd(int mode) override;

private:
    bool Prepare();
    bool SendFile();
    void Finish();
    // Asks again with a fresh token after 2 s, 4 s … while retries are left; false when it never
    // got a service answer of success.
    bool RequestWithRetries(const QByteArray &path, const QList<QByteArray> &fieldsAfterToken);
    // False when the file kept a writer through the last quiet check; waits as long as it grows.
    // Throws for a path that no wait mends (see Refuse).
    bool WaitUntilReady();
    // The file the readiness check saw (or, for an item added by hand, the file it was made from),
    // opened by the link rule of foreignlinks.h.
    std::unique_ptr<QFile> OpenCheckedFile();
    // Throws for a refused path and marks the failure as one no retry mends.
    [[noreturn]] void Refuse(const QString &reason);
    // The identity of the regular file the path now leads to; none while it is missing.
    std::optional<FileIdentity> CheckedIdentity();
    void CountDown(int seconds);
    void Sleep(int ms);
    void Notify(TProgressNotify notify);
    QByteArray Token() const;
    QByteArray ApiUrl(const QByteArray &path) const;

    const qint32 m_itemId;
    QString m_filePath;
    QString m_uploadName;
    const QByteArray m_host;
    qint64 m_fileSize = 0;
    qint32 m_partNumber = 0;
    qint64 m_partLength = 0;
    qint64 m_partStart = 0;
    TUpSettings m_options;
    bool m_fromFolderMonitor = false;
    bool m_useAccount = false;
    std::shared_ptr<TAcc> m_account;
    QByteArray m_resumeData;
    int m_retryCount = 0;

    QList<QByteArray> m_videoIds;
    QByteArray m_videoId;
    QByteArray m_link;

    std::atomic<bool> m_working{false};
    std::atomic<bool> m_doneRaised{false};
    std::atomic<bool> m_sending{false};
    std::atomic<bool> m_failedOutsideFile{false};
    UploadProgressMeter m_meter;
    SleepFn m_sleep;
    FileFreeFn m_fileFree;
    // The file the item was made from, and the one the readiness check found ready; the upload
    // sends that file or nothing.
    std::optional<FileIdentity> m_expectedFile;
    std::optional<FileIdentity> m_readyFile;
    std::atomic<bool> m_finalFailure{false};
    QByteArray m_errorText;
};
