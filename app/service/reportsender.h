#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class AppSettings;
class THttpThread;
struct ProxySettings;

// A problem report: what the user typed and the program's diagnostics, packed into one JSON object,
// scrambled into the form field "dta" and posted to the maker's report page.
struct ProblemReport
{
    QString name;
    QString email;
    QString os;
    QString antivirus;
    QStringList description; // the lines of the text field
    QStringList itemLogs;    // the upload items' logs, each after a separator line
};

inline constexpr char ReportLogSeparator[] = "=== === === === === === ===";

// The lines each ended by CR LF.
QString CrLfLines(const QStringList &lines);
// The seven info lines joined by CR LF: the name, "OS:", "AV/FW:", "IP:" with " (%IP%)", "ver:",
// "BUF:" with the send buffer row and "-" up_max, "file: %FILE%".
QString ReportInfoText(const ProblemReport &report, const QString &clientIp, const QString &bufferRow, qint64 upMax);
// The error log, an empty line pair and the start-up log, each line ended by CR LF.
QString ReportDiagnostics(const QStringList &errorLog, const QStringList &startupLog);
// The report object with its six members in their fixed order, compact and in 7-bit ASCII. The
// description and the logs have the known secrets and the secret-looking key values shown as "***";
// the e-mail and the info lines are sent as the user wrote them.
QByteArray ReportJson(const ProblemReport &report, const QString &info, const QString &dat1,
                      const QList<QByteArray> &secrets);
// What must never leave the machine: the accounts' passwords and tokens and the proxy password, the
// latter also URL-encoded as it appears in a proxy URL.
QList<QByteArray> ReportSecrets(const AppSettings &settings);
// The item logs a report carries: each non-empty log after a separator line, only its last lines when
// it holds more than maxItemBytes, and no further logs once maxTotalBytes are taken (a line says what
// was left out).
QStringList ReportItemLogs(const QList<QStringList> &logs, qsizetype maxItemBytes = 64 * 1024,
                           qsizetype maxTotalBytes = 512 * 1024);

// Posts one report in a worker of its own and tells whether it arrived: a failed connection, an HTTP
// error, an empty answer or one containing "Error" all count as not sent.
class ReportSender final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ReportSender)

public:
    explicit ReportSender(QObject *parent = nullptr);
    ~ReportSender() override;

    // The field "dta" = ScrambleText(json), to url, through the proxy.
    void Send(const QByteArray &json, const QString &url, const ProxySettings &proxy);
    bool Busy() const { return m_worker != nullptr; }

signals:
    void finished(bool sent, const QByteArray &answer);

private:
    THttpThread *m_worker = nullptr;
    bool m_failed = false;
};
