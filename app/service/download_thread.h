#pragma once

#include "service/http_thread.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <atomic>
#include <memory>

class CheckedFolder;

// The progress arithmetic of one download: every work event gives a report. Times are
// milliseconds of the worker's clock; the reports carry them as 32-bit ticks.
class DownProgressMeter
{
public:
    TProgressNotify Begin(qint64 contentLength, qint64 nowMs);
    TProgressNotify Work(qint64 count, qint64 nowMs);
    TProgressNotify End(qint64 nowMs);
    // A second of the start delay: only the start tick, the seconds left and the current tick.
    static TProgressNotify Countdown(qint64 secondsLeft, qint64 nowMs);

private:
    TProgressNotify Make(qint64 nowMs) const;

    qint64 m_startTick = 0;
    qint64 m_lastTick = 0;
    qint64 m_received = 0;
    qint64 m_delta = 0;
    qint64 m_contentLength = 0;
    qint64 m_speed = 0;
    qint64 m_eta = 0;
};

// Downloads one URL into a file with progress. The bytes go to a side file the worker creates itself,
// "<target>.part" or, when that name is held, "<target>.1.part" and so on; it becomes the target only
// after a complete 200 answer, and a stop, an error or an HTML answer removes it, so the target name
// never holds a partial file. No link is followed, and no file of someone else is truncated or
// removed. Redirect and error bodies never reach the file.
// OnDownDone and OnFileName run in the creator's thread while the worker waits. OnDownProgress is
// emitted in the worker thread for every work event: connect it with Qt::DirectConnection and hand
// the values on to the thread that shows them.
class THttpDownThread : public THttpThread
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(THttpDownThread)

public:
    // An empty file name becomes "fTemp" + tick count + "r" + a number from 1000 to 9998. With
    // openNow the side file is opened at once and the target is replaced when the download completes.
    THttpDownThread(const QByteArray &url, bool openNow, const QString &fileName, const QString &folder,
                    QObject *parent = nullptr);
    ~THttpDownThread() override;

    int Tag() const { return m_tag; }
    void SetTag(int tag) { m_tag = tag; }
    bool Working() const { return m_working.load(); }
    // Read in OnDownDone or after the worker ended.
    QString TargetPath() const { return m_targetPath; }
    QString VideoName() const { return m_videoName; }
    // The whole body of a 200 answer is in place under TargetPath().
    bool Completed() const { return m_completed.load(); }
    // Keeps the folder whose handle path was given as the folder open while the worker lives.
    void KeepFolder(std::shared_ptr<const CheckedFolder> folder) { m_heldFolder = std::move(folder); }
    static QString PartPathOf(const QString &target) { return target + QStringLiteral(".part"); }

signals:
    void OnDownDone(THttpDownThread *worker);
    void OnDownProgress(const TProgressNotify &progress);
    void OnFileName(THttpDownThread *worker, const QString &name);

protected:
    void Execute() override;
    // Runs the transfer into the side file; false on any failure, which it does not report itself.
    bool Download();
    // The start delay, reported every second.
    void CountDown();
    // Creates the side file of the target under a name no entry holds; throws when it cannot.
    void OpenPart();
    // Creates the side file under the path; false when some entry holds that name.
    bool CreatePart(const QString &path);
    QString PartPath() const { return m_part ? m_part->fileName() : QString(); }
    // After the transfer: the side file becomes the target (see PlaceFile); Completed() tells.
    void Finish(bool transferred);
    // Puts the finished side file in place under m_targetPath; the video worker picks a free name.
    virtual bool PlaceFile(QString *error);
    void SetTargetPath(const QString &path) { m_targetPath = path; }
    void SetVideoName(const QString &name) { m_videoName = name; }
    QString Folder() const { return m_folder; }
    void SetWorking(bool on) { m_working.store(on); }

    void HeadersReceived(int statusCode, const QByteArray &contentType, qint64 contentLength) override;
    void WorkBegin(int mode, qint64 maxCount) override;
    void Work(int mode, qint64 count) override;
    void WorkEnd(int mode) override;
    bool WriteBody(const char *data, qsizetype size) override;

private:
    void Report(const TProgressNotify &progress);
    bool Reporting(int mode) const { return mode == 0 && m_downloading && m_bodyFlag; }
    void DiscardPart();

    int m_tag = 0;
    std::atomic<bool> m_working{false};
    std::atomic<bool> m_completed{false};
    QString m_folder;
    std::shared_ptr<const CheckedFolder> m_heldFolder;
    QString m_targetPath;
    QString m_videoName;
    std::unique_ptr<QFile> m_part;
    QString m_writeError;
    bool m_downloading = false;
    bool m_bodyFlag = false;
    bool m_refusedHtml = false;
    qint64 m_contentLength = -1;
    DownProgressMeter m_meter;
};

// Downloads one video from a link. A link to the service's pages is first resolved through the
// search API into the file's address and the video's name; the file is saved as "<name>.mp4", or
// "<name>(000).mp4" … "<name>(999).mp4" when that is taken, never over an existing file. Any other
// link is saved under its last path segment by the same rule.
class THttpDownVideoThread final : public THttpDownThread
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(THttpDownVideoThread)

public:
    THttpDownVideoThread(const QByteArray &url, const QString &folder, QObject *parent = nullptr);

    // A link of the service's own pages: it holds the API base URL's host from its second character on.
    static bool IsServiceLink(const QByteArray &link);

protected:
    void Execute() override;
    bool PlaceFile(QString *error) override;

private:
    bool Resolve();
    void ChooseName(const QString &name, const QString &suffix);

    QString m_stem;
    QString m_suffix;
};
