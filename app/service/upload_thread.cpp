#include "service/upload_thread.h"

#include "core/funkce.h"
#include "platform/openfiles.h"
#include "service/api_request.h"
#include "service/serviceurls.h"
#include "service/signin.h"

#include <QDeadlineTimer>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <cmath>

namespace {

// Finish puts this in front of a text that is no address, so that the text passes the http test in
// CleanUpLink.
const QByteArray LinkPlaceholder = "http:// ... ";

// The text of a JSON member as the service's string keys are read: strings as they are, numbers and
// flags as text, anything else (absent, null, objects) empty.
QByteArray MemberText(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString().toUtf8();
    case QJsonValue::Double: {
        // A whole number is written without fraction or exponent: JSON 200 becomes "200", the form
        // UploadAnswerAccepted compares a status with.
        const double number = value.toDouble();
        // Converting a double outside the 64-bit range is undefined, so the range comes first.
        if (number >= -9223372036854775808.0 && number < 9223372036854775808.0 && number == std::trunc(number))
            return QByteArray::number(qint64(number));
        // Seventeen significant digits are enough to restore any finite double exactly.
        return QByteArray::number(number, 'g', 17);
    }
    case QJsonValue::Bool:
        return value.toBool() ? "true" : "false";
    default:
        return {};
    }
}

// Empty for broken JSON and also for valid JSON whose top level is an array, so callers need only
// one test.
std::optional<QJsonObject> ParseObject(const QByteArray &text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// A failed request that says nothing about the file: the line, the service or the account failed.
bool IsOutage(const HttpError &error)
{
    switch (error.Kind()) {
    case HttpErrorKind::Socket:
    case HttpErrorKind::ReadTimeout:
        return true;
    case HttpErrorKind::Protocol: {
        const int code = error.ResponseCode();
        return code >= 500 || code == 401 || code == 403 || code == 408 || code == 429;
    }
    default:
        return false;
    }
}

// An API answer that refuses the token or reports a fault of the service itself.
bool AnswerIsOutage(const QByteArray &answer)
{
    const std::optional<QJsonObject> object = ParseObject(answer);
    if (!object || !object->contains(QStringLiteral("status")))
        return false;
    const int status = MemberText(*object, QStringLiteral("status")).toInt();
    return status == 401 || status >= 500;
}

} // namespace

// ---------------------------------------------------------------------------------------------------

TProgressNotify UploadProgressMeter::Make() const
{
    TProgressNotify n;
    // The ticks are cut to 32 bits here, but Elapsed is computed from the 64-bit members and so
    // does not suffer from the wrap. It counts whole seconds: 2999 ms gives 2.
    n.StartTick = quint32(m_startTick);
    n.Delta = m_delta;
    n.Sent = m_sent;
    n.Total = m_total;
    n.LastTick = quint32(m_lastTick);
    n.Eta = m_eta;
    n.Elapsed = (m_currentTick - m_startTick) / 1000;
    n.Speed = m_speed;
    return n;
}

TProgressNotify UploadProgressMeter::Begin(qint64 total, qint64 nowMs)
{
    m_sent = 0;
    m_delta = 0;
    // The last tick starts at the begin time, so the first regular notification is due 800 ms into
    // the POST.
    m_startTick = m_lastTick = m_currentTick = nowMs;
    m_eta = 0;
    m_speed = 0;
    m_samples = 0;
    m_speedSum = 0;
    m_total = total;
    return Make();
}

std::optional<TProgressNotify> UploadProgressMeter::Work(qint64 count, qint64 nowMs)
{
    m_currentTick = nowMs;
    // m_sent moves only when a notification is made, so the bytes of skipped calls add up in the
    // next delta.
    m_delta = count - m_sent;
    const qint64 elapsed = nowMs - m_lastTick;
    // Reaching the total overrides the interval; otherwise the last bytes could go unreported when
    // they follow a notification closely.
    if (elapsed < NotifyIntervalMs && count < m_total)
        return std::nullopt;
    m_sent = count;
    m_lastTick = nowMs;
    if (elapsed > 0) {
        m_speed = qRound64(double(m_delta) / double(elapsed) * 1000.0);
        ++m_samples;
        m_speedSum += m_speed;
        // Eta uses the mean of all samples, which is steadier than the latest speed. With a total
        // of 10000000, samples of 1000000 and 2000000 bytes a second average 1500000; at 3000000
        // sent, the remaining 7000000 give 4.67, rounded to 5 seconds.
        const qint64 average = m_speedSum / m_samples;
        m_eta =
            m_speed > 0 && average > 0 ? std::max<qint64>(0, qRound64(double(m_total - count) / double(average))) : 0;
    } else {
        // No time has passed, so there is nothing to divide by; the sample count is left alone and
        // the average is not pulled down.
        m_speed = 0;
    }
    return Make();
}

TProgressNotify UploadProgressMeter::End(qint64 nowMs)
{
    m_delta = 0;
    m_eta = 0;
    m_currentTick = nowMs;
    const qint64 elapsed = nowMs - m_startTick;
    // This is the average since Begin, not the last sample: 5000000 bytes in 4000 ms give 1250000
    // bytes a second.
    m_speed = elapsed > 0 ? qRound64(double(m_sent) / double(elapsed) * 1000.0) : 0;
    return Make();
}

TProgressNotify UploadProgressMeter::Countdown(qint64 secondsLeft, qint64 nowMs) const
{
    TProgressNotify n;
    n.StartTick = quint32(m_startTick);
    n.LastTick = quint32(nowMs);
    n.Eta = secondsLeft;
    return n;
}

QStringList RarFirstPartCandidates(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    if (!name.endsWith(QStringLiteral(".rar"), Qt::CaseInsensitive))
        return {};
    const QString stem = name.chopped(4);
    // Only the last dotted piece of the stem is examined: "x.part2.rar" gives no candidates, while
    // "x.part2.cd.rar" still does.
    const qsizetype dot = stem.lastIndexOf(u'.');
    if (dot >= 0 && stem.mid(dot).contains(QStringLiteral(".part"), Qt::CaseInsensitive))
        return {};
    // The base is cut from the whole path, not from the name, so the candidates stay in the same
    // directory.
    const QString base = path.chopped(4);
    QStringList candidates{base + QStringLiteral(".part1.rar")};
    // The order matters, as the caller takes the first candidate that exists; the unpadded name
    // comes before the padded ones.
    for (int zeros = 1; zeros <= 5; ++zeros)
        candidates << base + QStringLiteral(".part") + QString(zeros, u'0') + QStringLiteral("1.rar");
    return candidates;
}

QString NameWithoutExtension(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot < 0 ? fileName : fileName.left(dot);
}

QByteArray CleanUpLink(const QByteArray &link)
{
    QByteArray out = link;
    if (out.contains("<!DOCTYPE") || out.contains("<HTML>") || out.contains("www.w3.org"))
        out.clear();
    out.replace("\r\n", "");
    // The lower-case copy serves the test alone; the returned link keeps its letter case.
    const QByteArray lower = out.toLower();
    if (!lower.startsWith("http://") && !lower.startsWith("https://"))
        out.clear();
    // This must follow the http test, since the text left after the cut need not be an address.
    if (out.startsWith(LinkPlaceholder))
        out.remove(0, LinkPlaceholder.size());
    return out;
}

SlotAnswer ParseSlotAnswer(const QByteArray &answer)
{
    SlotAnswer slot;
    const std::optional<QJsonObject> object = ParseObject(answer);
    if (!object)
        return slot;
    // This order becomes the order of the form fields. A missing member is still added, with an
    // empty value, so any JSON object gives five fields.
    for (const char *key : {"nonce", "project", "response", "signature", "params"})
        slot.fields.append({key, MemberText(*object, QLatin1String(key))});
    // Relies on "params" being the last key in the list above; a key added after it would be read
    // in its place.
    const QByteArray &params = slot.fields.constLast().second;
    if (!params.isEmpty()) {
        if (const std::optional<QJsonObject> inner = ParseObject(params))
            slot.videoId = MemberText(*inner, QStringLiteral("video_id"));
    }
    return slot;
}

bool UploadAnswerAccepted(const QByteArray &answer, const QByteArray &sentFileName, qint64 sentBytes)
{
    const std::optional<QJsonObject> object = ParseObject(answer);
    if (!object || object->contains(QStringLiteral("error")))
        return false;
    if (object->contains(QStringLiteral("status")) && MemberText(*object, QStringLiteral("status")) != "200")
        return false;
    // libcurl sends the quotes and line breaks of a file name percent-encoded.
    QByteArray onTheWire = sentFileName;
    onTheWire.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
    for (const QJsonValue &entry : object->value(QStringLiteral("files")).toArray()) {
        const QJsonObject file = entry.toObject();
        const QByteArray name = file.value(QStringLiteral("name")).toString().toUtf8();
        if (name != sentFileName && name != onTheWire)
            continue;
        if (file.value(QStringLiteral("size")).isNull() || file.value(QStringLiteral("size")).isUndefined())
            return true;
        bool isNumber = false;
        const qint64 stored = MemberText(file, QStringLiteral("size")).toLongLong(&isNumber);
        return isNumber && stored >= sentBytes;
    }
    return false;
}

bool IsFileFreeOfWriters(const QString &path)
{
    const std::optional<FileIdentity> file = RegularFileIdentity(path);
    return file && !FileOpenForWriting(*file);
}

// ---------------------------------------------------------------------------------------------------

THttpUploadThread::THttpUploadThread(qint32 itemId, const QString &filePath, const QByteArray &host, QObject *parent)
    : THttpThread(parent)
    , m_itemId(itemId)
    , m_filePath(filePath)
    , m_uploadName(QFileInfo(filePath).fileName())
    , m_host(host)
    , m_fileFree(&IsFileFreeOfWriters)
{
    setObjectName(QStringLiteral("THttpUploadThread"));
    InstallSignIn();
    // The next item's token check goes out on the connection this one kept.
    SetLeaveConnections(true);
}

THttpUploadThread::~THttpUploadThread() = default;

void THttpUploadThread::SetAccount(bool useAccount, std::shared_ptr<TAcc> account)
{
    m_useAccount = useAccount;
    m_account = std::move(account);
    if (m_account)
        AddLog(QStringLiteral("ACC[") + (useAccount ? QStringLiteral("True") : QStringLiteral("False")) +
               QStringLiteral("]: ") + QString::fromUtf8(m_account->UserName));
}

void THttpUploadThread::SetPart(qint32 partNumber, qint64 partLength, qint64 partStart)
{
    m_partNumber = partNumber;
    m_partLength = partLength;
    m_partStart = partStart;
}

void THttpUploadThread::SetSleep(SleepFn sleep)
{
    m_sleep = std::move(sleep);
}

void THttpUploadThread::SetFileFreeCheck(FileFreeFn check)
{
    // An empty function brings the default check back, so m_fileFree can be called without a test.
    m_fileFree = check ? std::move(check) : FileFreeFn(&IsFileFreeOfWriters);
}

// m_doneRaised overrules the rest, because the thread keeps running for a moment after its result
// was delivered and would otherwise still count as busy.
bool THttpUploadThread::IsWorking() const
{
    // Running from start() on, so a worker that has not reached its work yet already counts.
    return !m_doneRaised.load() && (m_working.load() || isRunning());
}

QByteArray THttpUploadThread::Token() const
{
    return m_account ? m_account->GetToken() : QByteArray();
}

QByteArray THttpUploadThread::ApiUrl(const QByteArray &path) const
{
    return ApiBaseUrl().toUtf8() + path;
}

void THttpUploadThread::Sleep(int ms)
{
    // A function that is set replaces the whole wait, so it has to react to a stop request itself.
    if (m_sleep) {
        m_sleep(*this, ms);
        return;
    }
    const QDeadlineTimer deadline(ms);
    // Slices of at most 50 ms let a stop request end a long wait early; the lower bound of 1 keeps
    // the loop from spinning on a remaining time of 0.
    while (!THttpThread::StopRequested() && !deadline.hasExpired())
        QThread::msleep(quint32(std::clamp<qint64>(deadline.remainingTime(), 1, 50)));
}

void THttpUploadThread::Notify(TProgressNotify notify)
{
    notify.Worker = this;
    QueueProgress(notify);
}

void THttpUploadThread::CountDown(int seconds)
{
    // The reported Eta runs from seconds - 1 down to 0: a wait of 7 sends 6 after the first second
    // and 0 after the last.
    for (int second = 1; second <= seconds; ++second) {
        if (THttpThread::StopRequested())
            return;
        Sleep(1000);
        // Sleep returns early on a stop, so the request is tested again before a notification goes
        // out.
        if (THttpThread::StopRequested())
            return;
        Notify(m_meter.Countdown(seconds - second, NowMs()));
    }
}

void THttpUploadThread::Execute()
{
    m_working.store(true);
    try {
        if (StartDelaySec() > 0)
            CountDown(StartDelaySec());
        if (!THttpThread::StopRequested() && Prepare() && !THttpThread::StopRequested() && SendFile() &&
            !THttpThread::StopRequested())
            Finish();
    } catch (const std::exception &error) {
        ReportError(error, "Work upload");
    } catch (...) {
        ReportError(HttpError(HttpErrorKind::General, QStringLiteral("Unknown error")), "Work upload");
    }
    // Before the end is reported: the next item's worker may be made at once and takes the client over.
    ReleaseClient();
    try {
        AddLog(QStringLiteral("= = = = = = End upload = = = = = ="));
        Synchronize([this] { emit OnUploadDone(this, m_videoId, m_errorText, {}, {}, m_link); });
    } catch (...) {
    }
    m_doneRaised.store(true);
    m_working.store(false);
}

bool THttpUploadThread::Prepare()
{
    AddLog(QStringLiteral("Start FID ") + QString::fromUtf8(m_host) + QStringLiteral(" : ") + m_filePath +
           QStringLiteral(" (") + QString::number(m_fileSize) + QStringLiteral(" = ") + FormatSize(double(m_fileSize)) +
           u')');
    AddLog(QString());
    bool result = false;
    try {
        // Uploading a file that is still being written would end as Done with part of it; failing
        // the attempt lets the retry rule take it again later.
        if (m_fromFolderMonitor && !WaitUntilReady() && !THttpThread::StopRequested())
            throw std::runtime_error("File is still being written");
        result = [this] {
            if (THttpThread::StopRequested())
                return false;
            if (m_partNumber > 0)
                m_uploadName += QString::asprintf(".%.3d", m_partNumber);
            SetUtf8Fields(true);
            if (!m_useAccount || !m_account) {
                m_failedOutsideFile.store(true);
                return false;
            }
            const bool signedIn = SignIn(m_account.get(), 1) == SignInOk;
            const QByteArray token = Token();
            AddSecret(token);
            const QByteArray name = NameWithoutExtension(m_uploadName).toUtf8();
            if (!Request(ApiUrl("/api/me/videos/new"),
                         {"access_token=" + token, "name=" + name, "size=" + QByteArray::number(m_fileSize),
                          "type=" + MimeTypeForFileName(m_uploadName)})) {
                m_failedOutsideFile.store(!signedIn || IsOutage(LastException()));
                return false;
            }

            const SlotAnswer slot = ParseSlotAnswer(ResponseText());
            for (const auto &[key, value] : slot.fields) {
                // "project" and "response" are short fixed words; hiding them would blank out
                // ordinary text in the log, and the key rules already hide them as fields.
                if (key != "project" && key != "response")
                    AddSecret(value);
                AddFormField(key, QString::fromUtf8(value));
            }
            if (slot.videoId)
                m_videoIds = {*slot.videoId};
            if (!m_videoIds.isEmpty())
                SetURL(UploadBaseUrl().toUtf8() + "/upload/");
            SetKeepProtocolVersion(true);
            const qsizetype http = URL().indexOf("http");
            if (!URL().isEmpty() && (http == 0 || http == 1)) {
                AddFormFile("files", m_filePath, OpenCheckedFile());
                return true;
            }
            m_failedOutsideFile.store(!signedIn || AnswerIsOutage(ResponseText()));
            return false;
        }();
    } catch (const std::exception &error) {
        ReportError(error, "FID");
        result = false;
    }
    AddLog(QStringLiteral("FID url: ") + QString::fromUtf8(URL()));
    AddLog(QStringLiteral("End FID"));
    AddLog(QString());
    return result;
}

bool THttpUploadThread::WaitUntilReady()
{
    // A file that keeps growing (a slow copy) is waited for as long as it grows, with no try counted;
    // one that stays the same but keeps a writer fails after five quiet checks.
    constexpr int QuietChecksAllowed = 5;
    qint64 secondSize = -1;
    qint64 lastSeen = -1;
    bool ready = false;
    int quietChecks = 0;
    for (int check = 1; quietChecks < QuietChecksAllowed && !THttpThread::StopRequested(); ++check) {
        if (!QFileInfo::exists(m_filePath)) {
            for (const QString &candidate : RarFirstPartCandidates(m_filePath)) {
                if (QFileInfo::exists(candidate)) {
                    m_filePath = candidate;
                    m_uploadName = QFileInfo(candidate).fileName();
                    m_expectedFile.reset(); // what was seen was another name
                    break;
                }
            }
        }
        const std::optional<FileIdentity> identity = CheckedIdentity();
        const qint64 firstSize = GetFileSize64(m_filePath);
        if (identity && m_fileFree(m_filePath)) {
            Sleep(500);
            secondSize = GetFileSize64(m_filePath);
            if (firstSize == secondSize) {
                m_readyFile = identity;
                ready = true;
                break;
            }
        }
        const qint64 seen = GetFileSize64(m_filePath);
        const bool growing = seen != firstSize || (check > 1 && seen != lastSeen);
        quietChecks = growing ? 0 : quietChecks + 1;
        lastSeen = seen;
        AddLog(QStringLiteral("Invalid file ") + FormatFileSize(m_filePath));
        CountDown(5 + 2 * std::min(check, QuietChecksAllowed));
    }
    if (secondSize > 0 && secondSize > m_fileSize)
        m_fileSize = secondSize;
    return ready;
}

std::optional<FileIdentity> THttpUploadThread::CheckedIdentity()
{
    const PathLook look = LookAtPath(m_filePath);
    if (look.refusal == PathRefusal::ForeignLink)
        Refuse(RefusalText(look.refusal));
    if (look.refusal != PathRefusal::None)
        return std::nullopt; // missing for now: the writer may still bring it
    // Only a regular file is opened: a pipe in its place would hold the worker.
    if (!look.isFile)
        Refuse(RefusalText(PathRefusal::NotRegular));
    if (m_expectedFile && look.identity != *m_expectedFile)
        Refuse(RefusalText(PathRefusal::Changed));
    return look.identity;
}

std::unique_ptr<QFile> THttpUploadThread::OpenCheckedFile()
{
    PathRefusal refusal = PathRefusal::None;
    QString error;
    std::unique_ptr<QFile> file =
        OpenRegularFile(m_filePath, m_readyFile ? m_readyFile : m_expectedFile, &refusal, &error);
    if (file)
        return file;
    if (refusal == PathRefusal::ForeignLink || refusal == PathRefusal::NotRegular || refusal == PathRefusal::Changed)
        Refuse(error);
    throw HttpError(HttpErrorKind::FileOpen, QStringLiteral("Cannot open file \"%1\". %2").arg(m_filePath, error));
}

void THttpUploadThread::Refuse(const QString &reason)
{
    m_finalFailure.store(true);
    m_errorText = reason.toUtf8();
    throw HttpError(HttpErrorKind::FileOpen, QStringLiteral("Cannot open file \"%1\". %2").arg(m_filePath, reason));
}

bool THttpUploadThread::SendFile()
{
    m_sending.store(true);
    AddLog(QStringLiteral("Start UP ") + NowText());
    // After the last byte of a large file the service may take long to answer; only the "timeout"
    // setting limits that wait.
    const int silentLimit = SilentLimitMs();
    SetSilentLimitMs(0);
    const bool result = Send();
    SetSilentLimitMs(silentLimit);
    // A file that vanished while it was read fails on its own account.
    if (!result)
        m_failedOutsideFile.store(IsOutage(LastException()) && QFileInfo::exists(m_filePath));
    AddLog(QStringLiteral("End UP ") + NowText());
    AddLog(QString());
    m_sending.store(false);
    return result;
}

void THttpUploadThread::Finish()
{
    AddLog(QStringLiteral("Start GL"));
    try {
        const QByteArray answer = ResponseText();
        if (!UploadAnswerAccepted(answer, QFileInfo(m_filePath).fileName().toUtf8(), FormFileBytes())) {
            ReportError(HttpError(HttpErrorKind::General, QStringLiteral("The upload host did not accept the file")),
                        "GL");
        } else {
            m_link = LinkPlaceholder + "File is in your account";
            if (!m_videoIds.isEmpty()) {
                m_videoId = m_videoIds.first();
                const QByteArray base = "/api/me/videos/" + m_videoId;
                if (!RequestWithRetries(base + "/confirm", {"vbcdn=" + answer.trimmed()}))
                    AddLog(QStringLiteral("Warning: the upload was not confirmed"));
                QString description = m_options.Desc;
                description.replace(QStringLiteral("\\n"), QStringLiteral("\r\n"));
                if (!RequestWithRetries(base + "/update",
                                        {"name=" + NameWithoutExtension(m_uploadName).toUtf8(),
                                         "language=" + m_options.Lang, "description=" + description.toUtf8(),
                                         QByteArray("private=") + (m_options.Private ? "1" : "0"),
                                         QByteArray("erotic=") + (m_options.Adult ? "1" : "0"),
                                         "folder=" + QByteArray::number(m_options.TDir)}))
                    AddLog(QStringLiteral("Warning: the video's properties were not set"));
            }
        }
        AddLog(QStringLiteral("Link: ") + QString::fromUtf8(m_link));
        AddLog(QStringLiteral("End GL"));
    } catch (const std::exception &error) {
        ReportError(error, "GL");
    }
    m_link = CleanUpLink(m_link);
}

bool THttpUploadThread::RequestWithRetries(const QByteArray &path, const QList<QByteArray> &fieldsAfterToken)
{
    const int retries = std::max(m_retryCount, MinConfirmRetries);
    for (int attempt = 0;; ++attempt) {
        if (attempt > 0) {
            Sleep(std::min(2000 * attempt, MaxConfirmRetryDelayMs));
            if (THttpThread::StopRequested())
                return false;
            // A long upload may have outlived the token.
            SignIn(m_account.get(), 1);
        }
        const QByteArray token = Token();
        AddSecret(token);
        if (Request(ApiUrl(path), QList<QByteArray>{"access_token=" + token} + fieldsAfterToken) &&
            ParseApiAnswer(ResponseText()))
            return true;
        if (attempt >= retries || THttpThread::StopRequested())
            return false;
    }
}

void THttpUploadThread::WorkBegin(int mode, qint64 maxCount)
{
    THttpThread::WorkBegin(mode, maxCount);
    // Throwing is how a stop breaks off a running transfer. It happens outside the try block
    // below, which would otherwise swallow it.
    if (THttpThread::StopRequested())
        throw HttpError(HttpErrorKind::General, QStringLiteral("User stop"));
    if (!m_sending.load() || mode != 1)
        return;
    // A failure while reporting progress is logged as an error but does not end the upload.
    try {
        Notify(m_meter.Begin(maxCount, NowMs()));
        SetSpeed(0);
    } catch (const std::exception &error) {
        ReportError(error, "ProgressUpBegin");
    }
}

void THttpUploadThread::Work(int mode, qint64 count)
{
    THttpThread::Work(mode, count);
    if (THttpThread::StopRequested())
        throw HttpError(HttpErrorKind::General, QStringLiteral("User stop"));
    if (!m_sending.load() || mode != 1)
        return;
    try {
        // Between due notifications the meter returns nothing, and the speed set last stays in
        // force.
        if (const std::optional<TProgressNotify> notify = m_meter.Work(count, NowMs())) {
            SetSpeed(m_meter.Speed());
            Notify(*notify);
        }
    } catch (const std::exception &error) {
        ReportError(error, "ProgressUp");
    }
}

void THttpUploadThread::WorkEnd(int mode)
{
    THttpThread::WorkEnd(mode);
    // Unlike WorkBegin and Work, this does not throw on a stop; it only leaves out the closing
    // report.
    if (THttpThread::StopRequested() || !m_sending.load() || mode != 1)
        return;
    try {
        // End has to run first, because it replaces the last sample with the average speed that
        // the next lines read.
        Notify(m_meter.End(NowMs()));
        SetSpeed(m_meter.Speed());
        AddLog(QStringLiteral("SPEED: ") + FormatSize(double(m_meter.Speed())) + QStringLiteral("/s"));
        AddLog(QString());
    } catch (const std::exception &error) {
        ReportError(error, "ProgressUpEnd");
    }
}
