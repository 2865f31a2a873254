/*
 * Builds the texts of a problem report, masks the secrets in them and posts the result through a
 * worker. ReportSecrets collects the values that ReportJson masks in each member, and Send takes
 * the finished JSON. The outcome comes back later through the finished signal, with m_worker
 * marking a report under way and m_failed remembering an error until the worker is done.
 */
#include "service/reportsender.h"

#include "core/errorlog.h"
#include "core/funkce.h"
#include "core/jsonfile.h"
#include "core/settings.h"
#include "service/http_thread.h"
#include "service/secretmask.h"
#include "service/versioncheck.h"

#include <QUrl>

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
    const QList<QPair<const char *, QString>> members = {
        {"n38a4msua_src", QStringLiteral("Sendomat")},
        {"n38a4msua_mail", report.email},
        {"n38a4msua_info", info},
        {"n38a4msua_text", CrLfLines(report.description)},
        {"n38a4msua_dat1", dat1},
        {"n38a4msua_dat2", CrLfLines(report.itemLogs)},
    };
    // Written member by member: a JSON object would sort them.
    QByteArray json = "{";
    for (const auto &[name, value] : members) {
        // Longer than the opening brace means a member is already written, so a comma is due.
        if (json.size() > 1)
            json += ',';
        json += '"' + QByteArray(name) + "\":";
        // Masking comes before the JSON escaping: a secret holding a quote or backslash would no
        // longer match its escaped form.
        AppendJsonString(json, MaskLines(value, secrets));
    }
    return json + '}';
}

QList<QByteArray> ReportSecrets(const AppSettings &settings)
{
    QList<QByteArray> secrets;
    const auto add = [&secrets](const QByteArray &value) {
        // An empty value is no secret to look for, and one shared by several accounts is listed
        // once.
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
    add(settings.proxy_name.toUtf8());
    add(QUrl::toPercentEncoding(settings.proxy_name));
    return secrets;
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
