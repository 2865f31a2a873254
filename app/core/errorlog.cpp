#include "errorlog.h"

#include <QDateTime>

QStringList &ErrorLog()
{
    static QStringList log;
    return log;
}

QStringList &StartupLog()
{
    static QStringList log;
    return log;
}

void AddLogLine(const QString &text)
{
    QStringList &log = ErrorLog();
    log.append(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + u' ' + text);
    while (log.size() > 100)
        log.removeFirst();
}

void AddRawLogLine(const QString &text)
{
    ErrorLog().append(text);
}
