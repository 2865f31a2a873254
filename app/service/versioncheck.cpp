/*
 * Asks the service about this program version and turns the JSON answer into a state, stored texts
 * and signals. A timer tick or a restart leads to StartVersionCheck, whose worker delivers its
 * answer to HandleVersionResponse; that applies it, clears the running flag, and then asks again
 * after a failure or reports success. The running flag keeps checks from overlapping. The attempt
 * counter links the two halves: it limits the retries and is also the next worker's start delay in
 * seconds.
 */
#include "service/versioncheck.h"

#include "core/errorlog.h"
#include "core/messages.h"
#include "core/settings.h"
#include "core/uploadmodel.h"
#include "core/userprompt.h"
#include "service/http_thread.h"
#include "service/serviceurls.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace {

const QString ProgramTitle = QStringLiteral("Vidobrana Uploader");

// A whole JSON number or a text of digits; nothing else.
bool VersionNumber(const QJsonValue &value, qint64 *number)
{
    if (value.isDouble()) {
        const double d = value.toDouble();
        // 106.0 passes, 106.5 does not. The bound of 1e15 lies below 2^53, so an accepted whole
        // number is exact and the cast cannot overflow.
        if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > 1e15)
            return false;
        *number = qint64(d);
        return true;
    }
    if (value.isString()) {
        const QString text = value.toString().trimmed();
        if (text.isEmpty())
            return false;
        for (const QChar c : text) {
            // QChar::isDigit also accepts digits of other scripts, hence the ASCII limit. A sign
            // or a point fails here too, so "-5" and "1.0" are refused.
            if (!c.isDigit() || c.unicode() > 127)
                return false;
        }
        // Twenty digits pass the loop but do not fit qint64; ok then turns false.
        bool ok = false;
        *number = text.toLongLong(&ok);
        return ok;
    }
    return false;
}

// A missing member reads as an undefined value, so it gets the fallback just like one of the wrong
// type.
qint64 NumberMember(const QJsonObject &object, const char *name, qint64 fallback)
{
    qint64 number = 0;
    return VersionNumber(object.value(QLatin1String(name)), &number) ? number : fallback;
}

// A missing member and one that is not a string both come back empty, which ApplyAnswer treats as
// not given.
QString TextMember(const QJsonObject &object, const char *name)
{
    const QJsonValue value = object.value(QLatin1String(name));
    return value.isString() ? value.toString() : QString();
}

} // namespace

bool VersionAllowsWork(VersionCheckState state)
{
    return state == VersionCheckState::UpdateAvailable || state == VersionCheckState::UpToDate;
}

QString VersionNumberText(qint64 number)
{
    const QString digits = QString::number(number);
    // The sign needs its own test, since "-12" is three characters long as well. 99 and 1000 give
    // an empty text.
    if (number < 0 || digits.size() != 3)
        return QString();
    return QString(digits[0]) + u'.' + digits[1] + u'.' + digits[2];
}

QByteArray VersionRequestData(int programVersion)
{
    const QJsonObject data{{QStringLiteral("a"), QStringLiteral("g")},
                           {QStringLiteral("t"), QStringLiteral("VbUp")},
                           {QStringLiteral("ver"), programVersion}};
    return QJsonDocument(data).toJson(QJsonDocument::Compact);
}

VersionCheck::VersionCheck(const TAccountList &accounts, QObject *parent)
    : QObject(parent)
    , m_accounts(accounts)
{}

// m_worker is a guarded pointer: it reads null once the worker has been deleted, so a finished
// check is skipped here.
VersionCheck::~VersionCheck()
{
    // Nobody is left to take the answer; let the worker end soon.
    if (m_worker)
        m_worker->RequestStop();
}

void VersionCheck::StartVersionCheck(bool interactive)
{
    // A call during a running check is dropped whole, including its interactive flag.
    if (m_checkRunning)
        return;
    m_checkRunning = true;
    m_interactive = interactive;
    try {
        auto *worker = new THttpThread();
        worker->setObjectName(QStringLiteral("VersionCheck"));
        worker->SetURL(ApiBaseUrl().toUtf8() + "/api/manager/version");
        worker->AddFormField("data", QString::fromLatin1(VersionRequestData()));
        worker->SetConnectTimeoutMs(ConnectTimeoutMs);
        // The first attempt starts at once; the retries after it wait 1, 2 and 3 seconds.
        worker->SetStartDelaySec(m_checkAttempts);
        worker->SetProxy(ProxySettingsOf(Settings()));
        // With this object as the receiver, the connection ends when it is destroyed, so a late
        // answer cannot reach a dead object.
        connect(worker, &THttpThread::OnDone, this, &VersionCheck::HandleVersionResponse);
        connect(worker, &THttpThread::OnError, this,
                [](THttpThread *, const HttpError &, const QString &text) { AddLogLine(text); });
        if (m_workerHook)
            m_workerHook(worker);
        m_worker = worker;
        worker->start();
    } catch (const std::exception &e) {
        // Without a worker no answer will come; the next timer tick may try again.
        m_checkRunning = false;
        AddLogLine(QStringLiteral("AP: update check error (") + ExceptionClassName(e) + u':' +
                   QString::fromLocal8Bit(e.what()) + u')');
        return;
    }
    if (m_accounts.Count() > 0)
        emit accountCheckWanted();
}

void VersionCheck::RestartCheck()
{
    // Reset first, so that the new worker starts without a delay and a full series of retries is
    // available again. During a running check the reset is all that takes effect.
    m_checkAttempts = 0;
    StartVersionCheck(true);
}

void VersionCheck::TimerTick()
{
    if (m_checkRunning)
        return;
    // The mark is set after the test above, so a tick skipped because of a running check does not
    // use up the interactive one.
    const bool first = !m_timerFiredBefore;
    m_timerFiredBefore = true;
    StartVersionCheck(first);
}

void VersionCheck::SetState(VersionCheckState state)
{
    const bool changed = state != m_versionState;
    // Stored before the signal goes out, so that a slot asking for VersionState already gets the
    // new value.
    m_versionState = state;
    if (changed)
        emit versionStateChanged(state);
}

void VersionCheck::HandleVersionResponse(THttpThread *worker, const QByteArray &answer)
{
    // Stopped because the program ends: not a failed check, and nothing to ask again.
    if (worker && worker->StopRequested()) {
        m_checkRunning = false;
        return;
    }
    try {
        if (!ApplyAnswer(answer)) {
            SetState(VersionCheckState::CheckFailed);
            AddLogLine(QStringLiteral("Error #02"));
            // The counter is raised further down, so it still holds the number of earlier
            // failures: 3 at the fourth failure in a row, when the text first appears.
            if (m_checkAttempts > 2)
                emit statusTextChanged(ConstantText(QStringLiteral("state8")));
            emit titlesRefreshWanted();
        }
    } catch (const std::exception &e) {
        SetState(VersionCheckState::CheckFailed);
        AddLogLine(QStringLiteral("AP: update check error (") + ExceptionClassName(e) + u':' +
                   QString::fromLocal8Bit(e.what()) + u')');
    }
    // Must come before the retry below, because StartVersionCheck returns at once while the flag
    // is set.
    m_checkRunning = false;

    if (m_versionState == VersionCheckState::CheckFailed) {
        ++m_checkAttempts;
        // Counter values 1 to 3 ask again quietly, 4 ends the series after four requests. The
        // counter then stays up, so a later timer tick that fails as well is not retried.
        if (m_checkAttempts < MaxAttempts)
            StartVersionCheck(false);
    } else if (VersionAllowsWork(m_versionState)) {
        // UpdateRequired enters neither branch: it is a valid answer, so nothing is retried, but
        // no success is reported.
        m_checkAttempts = 0;
        emit checkSucceeded();
    }
}

bool VersionCheck::ApplyAnswer(const QByteArray &answer)
{
    // The stored document is replaced even when the answer proves unusable, while the members set
    // below then keep their earlier values. UpdateLink and UpdateSha256 read from this same
    // document later.
    m_versionResponse.SetText(answer);
    const QJsonObject object = m_versionResponse.Document();
    if (object.isEmpty())
        return false;

    m_clientIp = TextMember(object, "ip");
    Settings().ip = m_clientIp;
    const QString msg = TextMember(object, "msg");
    if (!msg.isEmpty())
        Prompt().showInfo(msg, ProgramTitle);
    const QString msg2 = TextMember(object, "msg2");
    if (!msg2.isEmpty())
        emit messageBarWanted(msg2, 0, 0);
    if (!TextMember(object, "lnk").isEmpty())
        emit updateMenuWanted();
    m_versionHistory = TextMember(object, "history");
    // Without a usable "version" the minimum counts as 999, so a program numbered 106 is treated
    // as too old. A missing "vupd" counts as 0 and never announces an update.
    m_minVersion = NumberMember(object, "version", 999);
    m_latestVersion = NumberMember(object, "vupd", 0);

    const QString current = QString::fromLatin1(ProgramVersionText);
    // The order of the cases matters: a forced update wins over the minimum version, and that over
    // a newer version on offer.
    if (NumberMember(object, "up", 0) > 0) {
        SetState(VersionCheckState::UpdateRequired);
        // No retry follows this state. The full counter makes the next check wait four seconds
        // and, should it fail, not ask again.
        m_checkAttempts = MaxAttempts;
        emit abortAllWanted();
        AddLogLine(QStringLiteral("Error #07"));
        emit updateDialogWanted();
    } else if (m_minVersion > ProgramVersion) {
        SetState(VersionCheckState::UpdateRequired);
        m_checkAttempts = MaxAttempts;
        emit abortAllWanted();
        AddLogLine(QStringLiteral("Error #10"));
        // The box appears for an interactive check; the status text and the update command below
        // follow in either case.
        if (m_interactive) {
            Prompt().showInfo(ConstantText(QStringLiteral("akt_aktu")) + QStringLiteral("\r\n\r\n") +
                                  ConstantText(QStringLiteral("ver_current")) + u' ' + current +
                                  QStringLiteral("\r\n") + ConstantText(QStringLiteral("ver_min")) + u' ' +
                                  VersionNumberText(m_minVersion),
                              ProgramTitle);
        }
        emit statusTextChanged(ConstantText(QStringLiteral("state2")));
        emit updateCommandWanted();
    } else if (ProgramVersion < m_latestVersion) {
        // For example, program 106 with minimum 100 and latest 107 lands here, and the bar shows
        // the latest as "1.0.7".
        SetState(VersionCheckState::UpdateAvailable);
        m_checkAttempts = 0;
        AddLogLine(QStringLiteral("Error #11"));
        if (m_interactive) {
            emit messageBarWanted(ConstantText(QStringLiteral("akt_aktu5")) + u' ' +
                                      ConstantText(QStringLiteral("ver_current")) + QStringLiteral(" [") + current +
                                      QStringLiteral("]. ") + ConstantText(QStringLiteral("ver_avail")) +
                                      QStringLiteral(" [") + VersionNumberText(m_latestVersion) + QStringLiteral("]."),
                                  1, 0);
        }
        emit statusTextChanged(ConstantText(QStringLiteral("state9")));
        emit titlesRefreshWanted();
    } else {
        // Also reached when the program is newer than the service's latest, such as 106 against
        // 105. The empty status text removes what an earlier failure left there.
        SetState(VersionCheckState::UpToDate);
        m_checkAttempts = 0;
        emit statusTextChanged(QString());
        emit titlesRefreshWanted();
    }
    // True says that the answer could be read, even if it demanded an update; the verdict itself
    // is in the state.
    return true;
}
