#include "service/download_thread.h"

#include "core/funkce.h"
#include "service/downloadname.h"
#include "service/serviceurls.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QUrl>

// Both ticks are cut to 32 bits and wrap after about 49.7 days of clock time. Elapsed comes from
// the 64-bit values and stays right across a wrap; it counts whole seconds, so 2900 ms gives 2.
TProgressNotify DownProgressMeter::Make(qint64 nowMs) const
{
    TProgressNotify p;
    p.StartTick = quint32(m_startTick);
    p.Delta = m_delta;
    p.Sent = m_received;
    p.Total = m_contentLength;
    p.LastTick = quint32(m_lastTick);
    p.Eta = m_eta;
    p.Elapsed = (nowMs - m_startTick) / 1000;
    p.Speed = m_speed;
    return p;
}

TProgressNotify DownProgressMeter::Begin(qint64 contentLength, qint64 nowMs)
{
    m_received = 0;
    m_delta = 0;
    m_startTick = m_lastTick = nowMs;
    m_contentLength = contentLength;
    m_speed = 0;
    m_eta = 0;
    return Make(nowMs);
}

TProgressNotify DownProgressMeter::Work(qint64 count, qint64 nowMs)
{
    m_delta = count - m_received;
    const qint64 elapsed = nowMs - m_lastTick;
    m_received = count;
    m_lastTick = nowMs;
    // Speed covers just the time since the last event, in bytes per second: 50000 bytes in 250 ms
    // give 200000, and with 1000000 bytes left the estimate is 5 seconds. Two events in the same
    // millisecond would divide by zero, so the speed is then 0 and the earlier estimate stays.
    if (elapsed > 0) {
        m_speed = qRound64(double(m_delta) / double(elapsed) * 1000.0);
        m_eta = m_speed > 0 ? qRound64(double(m_contentLength - count) / double(m_speed)) : 0;
    } else {
        m_speed = 0;
    }
    return Make(nowMs);
}

TProgressNotify DownProgressMeter::End(qint64 nowMs)
{
    m_delta = 0;
    const qint64 total = nowMs - m_startTick;
    m_speed = total > 0 ? qRound64(double(m_contentLength) / double(total) * 1000.0) : 0;
    m_eta = 0;
    return Make(nowMs);
}

TProgressNotify DownProgressMeter::Countdown(qint64 secondsLeft, qint64 nowMs)
{
    TProgressNotify p;
    p.StartTick = quint32(nowMs);
    p.LastTick = quint32(nowMs);
    p.Eta = secondsLeft;
    return p;
}

// ---------------------------------------------------------------------------------------------------

THttpDownThread::THttpDownThread(const QByteArray &url, bool openNow, const QString &fileName, const QString &folder,
                                 QObject *parent)
    : THttpThread(parent)
    , m_folder(folder)
{
    setObjectName(QStringLiteral("THttpDownThread"));
    const QString name =
        fileName.isEmpty()
            ? QStringLiteral("fTemp%1r%2").arg(TickCount()).arg(QRandomGenerator::global()->bounded(1000, 9999))
            : fileName;
    m_targetPath = (folder.endsWith(u'/') ? folder : folder + u'/') + name;
    SetURL(url);
    if (openNow) {
        try {
            OpenPart();
        } catch (const std::exception &) {
            // Tried again when the answer arrives, and reported then.
        }
    }
}

THttpDownThread::~THttpDownThread()
{
    // Covers a worker that never reached Finish: a side file opened by the constructor would
    // otherwise stay behind.
    if (!m_completed.load())
        DiscardPart();
}

void THttpDownThread::OpenPart()
{
    // "<target>.part" may be another program's download: the next free "<target>.N.part" is taken.
    for (int n = 0; n <= 999; ++n) {
        const QString side = n == 0 ? PartPathOf(m_targetPath) : m_targetPath + QStringLiteral(".%1.part").arg(n);
        // CreatePart returns false for a held name only, so the loop moves on. Another failure,
        // such as a missing folder, throws out of the loop at once instead of being repeated 1000
        // times.
        if (CreatePart(side))
            return;
    }
    throw HttpError(
        HttpErrorKind::FileOpen,
        QStringLiteral("Cannot create file \"%1\". All numbered names are taken").arg(PartPathOf(m_targetPath)));
}

bool THttpDownThread::CreatePart(const QString &path)
{
    auto part = std::make_unique<QFile>(path);
    // NewOnly creates with O_EXCL: never through a link, never over an existing file.
    if (part->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        m_part = std::move(part);
        return true;
    }
    if (NameHeld(path))
        return false;
    throw HttpError(HttpErrorKind::FileOpen,
                    QStringLiteral("Cannot create file \"%1\". %2").arg(path, part->errorString()));
}

void THttpDownThread::DiscardPart()
{
    if (!m_part)
        return;
    m_part->close();
    m_part->remove();
    m_part.reset();
}

void THttpDownThread::Execute()
{
    SetWorking(true);
    bool transferred = false;
    try {
        CountDown();
        if (!URL().isEmpty())
            transferred = Download();
    } catch (const std::exception &error) {
        ReportError(error, "Work down");
    }
    SetWorking(false);
    // Finish also runs after a failure or a stop, because it removes the side file. It must
    // precede OnDownDone, whose handlers read Completed() and TargetPath().
    Finish(transferred);
    Synchronize([this] { emit OnDownDone(this); });
}

void THttpDownThread::CountDown()
{
    for (int left = StartDelaySec(); left > 0 && !StopRequested(); --left) {
        Report(DownProgressMeter::Countdown(left, NowMs()));
        WaitSeconds(1);
    }
}

bool THttpDownThread::Download()
{
    m_downloading = true;
    bool result = false;
    try {
        Transfer();
        result = true;
    } catch (const std::exception &error) {
        // The row and the error log tell why (an HTTP status, a time-out, a cut transfer). The HTML
        // answer was reported where it was found, and a write error is reported by Finish.
        if (!m_refusedHtml && m_writeError.isEmpty()) {
            // Gone before the error is shown, as for the HTML answer.
            DiscardPart();
            ReportError(error, "Down");
        }
    }
    m_downloading = false;
    return result;
}

void THttpDownThread::Finish(bool transferred)
{
    try {
        // A transfer can end without an error and still leave nothing to keep: a 204 answer, say,
        // does not set m_bodyFlag.
        bool complete = transferred && m_bodyFlag && m_part && !StopRequested();
        if (m_part && m_part->isOpen()) {
            // Flushed by hand because write may only fill QFile's buffer: a full disk can show up
            // as late as here, and close returns no result. An earlier write error is kept as the
            // likelier cause.
            if (!m_part->flush() && m_writeError.isEmpty())
                m_writeError = m_part->errorString();
            m_part->close();
        }
        if (!m_writeError.isEmpty()) {
            complete = false;
            ReportError(HttpError(HttpErrorKind::General, m_writeError), "Down");
        }
        QString error;
        if (complete && !PlaceFile(&error)) {
            complete = false;
            ReportError(HttpError(HttpErrorKind::General, error), "Down");
        }
        // After the move the QFile still carries the side name, which is free for another program
        // again, so the object is dropped.
        if (complete)
            m_part.reset();
        m_completed.store(complete);
    } catch (const std::exception &error) {
        ReportError(error, "Work down");
    }
    if (!m_completed.load())
        DiscardPart();
}

bool THttpDownThread::PlaceFile(QString *error)
{
    return ReplaceWith(PartPath(), m_targetPath, error);
}

void THttpDownThread::HeadersReceived(int statusCode, const QByteArray &contentType, qint64 contentLength)
{
    m_bodyFlag = false;
    if (statusCode != 200)
        return;
    if (contentType.toLower().contains("html")) {
        // Gone before the error is shown: the report waits for its reader.
        DiscardPart();
        m_refusedHtml = true;
        ReportError(HttpError(HttpErrorKind::General, QStringLiteral("wrong data")), "Invalid file format");
        throw HttpError(HttpErrorKind::General, QStringLiteral("Invalid file format"));
    }
    if (!m_downloading)
        return;
    m_bodyFlag = true;
    m_contentLength = contentLength;
    if (!m_part || !m_part->isOpen()) {
        try {
            OpenPart();
        } catch (const HttpError &error) {
            m_writeError = error.Message();
            throw;
        }
    }
}

// HeadersReceived has already run for this answer, so m_bodyFlag is up to date. Exceptions are
// stopped in this hook, since one that left it would abort the transfer.
void THttpDownThread::WorkBegin(int mode, qint64 maxCount)
{
    THttpThread::WorkBegin(mode, maxCount);
    if (!Reporting(mode))
        return;
    try {
        Report(m_meter.Begin(maxCount, NowMs()));
    } catch (const std::exception &error) {
        ReportError(error, "ProgressDownBegin");
    }
}

void THttpDownThread::Work(int mode, qint64 count)
{
    THttpThread::Work(mode, count);
    if (!Reporting(mode))
        return;
    try {
        Report(m_meter.Work(count, NowMs()));
    } catch (const std::exception &error) {
        ReportError(error, "ProgressDown");
    }
}

void THttpDownThread::WorkEnd(int mode)
{
    THttpThread::WorkEnd(mode);
    if (!Reporting(mode))
        return;
    try {
        Report(m_meter.End(NowMs()));
    } catch (const std::exception &error) {
        ReportError(error, "ProgressDownEnd");
    }
}

// Returning false makes libcurl stop the transfer. Bytes outside a 200 download, such as a
// redirect's body or the search answer, go to the base class's memory buffer instead.
bool THttpDownThread::WriteBody(const char *data, qsizetype size)
{
    if (!m_downloading || !m_bodyFlag)
        return THttpThread::WriteBody(data, size);
    if (!m_part || m_part->write(data, size) != size) {
        if (m_writeError.isEmpty())
            m_writeError = m_part ? m_part->errorString() : QStringLiteral("No file to write");
        return false;
    }
    return true;
}

void THttpDownThread::Report(const TProgressNotify &progress)
{
    TProgressNotify p = progress;
    p.Worker = this;
    emit OnDownProgress(p);
}

// ---------------------------------------------------------------------------------------------------

THttpDownVideoThread::THttpDownVideoThread(const QByteArray &url, const QString &folder, QObject *parent)
    : THttpDownThread(url, false, QStringLiteral("video"), folder, parent)
{
    setObjectName(QStringLiteral("THttpDownVideoThread"));
}

bool THttpDownVideoThread::IsServiceLink(const QByteArray &link)
{
    const QByteArray host = QUrl(ApiBaseUrl()).host().toUtf8();
    // Without the empty test a link would count as the service's, since an empty text is found at
    // index 1.
    return !host.isEmpty() && link.indexOf(host, 1) >= 1;
}

void THttpDownVideoThread::Execute()
{
    SetWorking(true);
    bool transferred = false;
    try {
        CountDown();
        if (!URL().isEmpty() && Resolve() && !URL().isEmpty())
            transferred = Download();
    } catch (const std::exception &error) {
        ReportError(error, "Work down");
    }
    SetWorking(false);
    Finish(transferred);
    Synchronize([this] { emit OnDownDone(this); });
}

// Tries the plain name, then (000) to (999). Creating the side file claims the name while the
// download runs: with clip.mp4 present, the target becomes clip(000).mp4 and the bytes go to
// clip(000).mp4.part. A CreatePart failure other than a held name throws out of the loop.
void THttpDownVideoThread::ChooseName(const QString &name, const QString &suffix)
{
    m_suffix = suffix;
    m_stem = PlainFileName(name, StemBudget(suffix));
    const QDir folder(Folder());
    // A name is free when neither it nor its side file is held; the side file is created at once.
    for (int n = -1; n <= 999; ++n) {
        const QString target = folder.filePath(NumberedFileName(m_stem, m_suffix, n));
        if (!NameHeld(target) && CreatePart(PartPathOf(target))) {
            SetTargetPath(target);
            return;
        }
    }
    throw HttpError(HttpErrorKind::FileOpen, QStringLiteral("Cannot create file \"%1\". All numbered names are taken")
                                                 .arg(folder.filePath(NumberedFileName(m_stem, m_suffix, -1))));
}

bool THttpDownVideoThread::Resolve()
{
    const QByteArray link = URL();
    if (!IsServiceLink(link)) {
        QString stem, suffix;
        SplitFileName(FileNameOfUrl(link), &stem, &suffix);
        ChooseName(stem, suffix);
        return true;
    }
    if (!Request(ApiBaseUrl().toUtf8() + "/api/videos/search/", {"url=" + link}))
        return false;
    const QJsonDocument answer = QJsonDocument::fromJson(ResponseText());
    const QJsonArray found = answer.array();
    const QJsonObject first = found.isEmpty() ? QJsonObject() : found.at(0).toObject();
    const QByteArray file = first.value(QStringLiteral("link")).toString().toUtf8();
    if (file.isEmpty()) {
        ReportError(HttpError(HttpErrorKind::General, QStringLiteral("No video found for ") + QString::fromUtf8(link)),
                    "Resolve");
        return false;
    }
    const QString name = first.value(QStringLiteral("name")).toString();
    SetVideoName(name);
    Synchronize([this, name] { emit OnFileName(this, name); });
    ChooseName(name, QStringLiteral("mp4"));
    SetURL(file);
    return true;
}

bool THttpDownVideoThread::PlaceFile(QString *error)
{
    // The free name is searched again, since another program may have taken the chosen one during
    // the download. The target path then follows the name really used.
    const QString placed = MoveToFreeName(PartPath(), Folder(), m_stem, m_suffix, error);
    if (placed.isEmpty())
        return false;
    SetTargetPath(placed);
    return true;
}
