#include "service/reportsender.h"

#include "core/errorlog.h"
#include "core/funkce.h"
#include "core/jsonfile.h"
#include "core/settings.h"
#include "service/http_thread.h"
#include "service/secretmask.h"
#include "service/versioncheck.h"

#include <QUrl>

#include <algorithm>
#include <tuple>

namespace {

// Each line is masked by itself, so a quoted value in the key rules cannot match across a line end
// and swallow the lines after it.
QString MaskLines(const QString &text, const QList<QByteArray> &secrets)
{
    QStringList lines = text.split(QStringLiteral("\r\n"));
    for (QString &line : lines)
        line = MaskKnownSecrets(line, secrets);
    return lines.join(QStringLiteral("\r\n"));
}

} // namespace

QString CrLfLines(const QStringList &lines)
{
    // The last line gets its CR LF too, and an empty list gives an empty text.
    QString text;
    for (const QString &line : lines)
        text += line + QStringLiteral("\r\n");
    return text;
}

QString ReportInfoText(const ProblemReport &report, const QString &clientIp, const QString &bufferRow, qint64 upMax)
{
    return QStringList{
        report.name,
        QStringLiteral("OS:") + report.os,
        QStringLiteral("AV/FW:") + report.antivirus,
        QStringLiteral("IP:") + clientIp + QStringLiteral(" (%IP%)"),
        QStringLiteral("ver:") + QString::fromLatin1(ProgramVersionText) + QStringLiteral("()"),
        QStringLiteral("BUF:") + bufferRow + QLatin1Char('-') + QString::number(upMax),
        QStringLiteral("file: %FILE%"),
    }
        .join(QStringLiteral("\r\n"));
}

QString ReportDiagnostics(const QStringList &errorLog, const QStringList &startupLog)
{
    return CrLfLines(errorLog) + QStringLiteral("\r\n\r\n") + CrLfLines(startupLog);
}

QByteArray ReportJson(const ProblemReport &report, const QString &info, const QString &dat1,
                      const QList<QByteArray> &secrets)
{
    // The contact fields are the user's own words about the user: a secret's value there (a proxy name
    // inside the e-mail address) is no secret, so only the texts that carry logs are masked.
    const QList<std::tuple<const char *, QString, bool>> members = {
        {"n38a4msua_src", QStringLiteral("Sendomat"), false},
        {"n38a4msua_mail", report.email, false},
        {"n38a4msua_info", info, false},
        {"n38a4msua_text", CrLfLines(report.description), true},
        {"n38a4msua_dat1", dat1, true},
        {"n38a4msua_dat2", CrLfLines(report.itemLogs), true},
    };
    // Written member by member: a JSON object would sort them.
    QByteArray json = "{";
    for (const auto &[name, value, masked] : members) {
        if (json.size() > 1)
            json += ',';
        json += '"' + QByteArray(name) + "\":";
        AppendJsonString(json, masked ? MaskLines(value, secrets) : value);
    }
    return json + '}';
}

QList<QByteArray> ReportSecrets(const AppSettings &settings)
{
    QList<QByteArray> secrets;
    const auto add = [&secrets](const QByteArray &value) {
        if (!value.isEmpty() && !secrets.contains(value))
            secrets << value;
    };
    for (int i = 0; i < settings.Accounts.Count(); ++i) {
        const TAcc *account = settings.Accounts.Items(i);
        add(account->Password);
        add(account->GetToken());
        add(account->GetToken2());
    }
    const QByteArray proxyPassword = settings.proxy_pass.toUtf8();
    add(proxyPassword);
    add(QUrl::toPercentEncoding(QString::fromUtf8(proxyPassword)));
    // The proxy's user name is masked where it stands as a credential (a URL's user part, its key),
    // not wherever its letters appear.
    return secrets;
}

QStringList ReportItemLogs(const QList<QStringList> &logs, qsizetype maxItemBytes, qsizetype maxTotalBytes)
{
    const auto bytes = [](const QString &line) { return qsizetype(line.toUtf8().size()) + 2; };
    QStringList out;
    qsizetype total = 0;
    int itemsLeft = 0;
    for (const QStringList &log : logs) {
        if (log.isEmpty())
            continue;
        if (total >= maxTotalBytes) {
            ++itemsLeft;
            continue;
        }
        // The end of a log tells most about how its upload ended: the last lines are kept.
        const qsizetype budget = std::min(maxItemBytes, maxTotalBytes - total);
        qsizetype taken = 0;
        qsizetype first = log.size();
        while (first > 0 && taken + bytes(log.at(first - 1)) <= budget) {
            --first;
            taken += bytes(log.at(first));
        }
        if (first == log.size()) {
            // Not even its last line fits: this and every later log are left out.
            total = maxTotalBytes;
            ++itemsLeft;
            continue;
        }
        out << QString::fromLatin1(ReportLogSeparator);
        if (first > 0)
            out << QStringLiteral("... %1 earlier lines left out").arg(first);
        out << log.mid(first);
        total += taken;
    }
    if (itemsLeft > 0)
        out << QString::fromLatin1(ReportLogSeparator)
            << QStringLiteral("... %1 more item logs left out").arg(itemsLeft);
    return out;
}

ReportSender::ReportSender(QObject *parent)
    : QObject(parent)
{}

ReportSender::~ReportSender() = default;

void ReportSender::Send(const QByteArray &json, const QString &url, const ProxySettings &proxy)
{
    // A call while a report is under way is dropped, and no finished signal follows for it.
    if (m_worker)
        return;
    m_failed = false;
    auto *worker = new THttpThread;
    worker->setObjectName(QStringLiteral("ReportSender"));
    worker->SetURL(url.toUtf8());
    worker->SetProxy(proxy);
    worker->AddFormField("dta", ScrambleText(QString::fromLatin1(json)));
    // An error is only noted here; the finished signal waits for OnDone, so a report is answered
    // in one place.
    connect(worker, &THttpThread::OnError, this, [this](THttpThread *, const HttpError &, const QString &text) {
        m_failed = true;
        AddLogLine(text);
    });
    connect(worker, &THttpThread::OnDone, this, [this](THttpThread *, const QByteArray &answer) {
        // Cleared before the signal, so that a slot connected to it sees Busy() as false and can
        // send again.
        m_worker = nullptr;
        const bool sent = !m_failed && !answer.trimmed().isEmpty() && !answer.contains("Error");
        emit finished(sent, answer);
    });
    m_worker = worker;
    worker->start();
}
