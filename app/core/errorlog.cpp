/*
 * Collects log lines in memory and tells listeners about them through one notifier object. Both
 * public ways of adding a line end in addLine, which compares the current thread with the
 * notifier's and, when they differ, posts itself there. The notifier's thread therefore decides
 * where the list is changed. The exception helpers turn compiler type names into readable ones for
 * such lines.
 */
#include "errorlog.h"

#include "core/threadhandoff.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>

#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>
#include <utility>

namespace {

constexpr qsizetype kMaxLines = 100;

QString demangled(const char *name)
{
    if (!name)
        return QStringLiteral("unknown");
    int status = 0;
    char *readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    const QString result = QString::fromLatin1(status == 0 && readable ? readable : name);
    // The demangler allocates its result with malloc, so it is released with free, which accepts
    // the null of a failed call.
    std::free(readable);
    return result;
}

// The lists belong to the main thread; a line from elsewhere is queued to it with its time stamp.
void addLine(const QString &line, const QString &text, bool raw)
{
    ErrorLogNotifier *notifier = errorLogNotifier();
    if (notifier->thread() != QThread::currentThread()) {
        HandOverPost(notifier, [&] {
            // The strings are captured by value, because the caller's own may be gone when this
            // runs.
            QMetaObject::invokeMethod(
                notifier,
                [notifier, line, text, raw] {
                    HandOverAcquire(notifier);
                    addLine(line, text, raw);
                },
                Qt::QueuedConnection);
        });
        return;
    }
    QStringList &log = ErrorLog();
    log.append(line);
    if (!raw) {
        // Raw lines skip this, so the log can pass the limit until the next stamped line cuts it
        // back, oldest first.
        while (log.size() > kMaxLines)
            log.removeFirst();
        if (text.indexOf(QLatin1String("DLLs")) > 0)
            emit notifier->missingLibraries(text);
    }
    emit notifier->lineAdded();
}

} // namespace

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

QString TimestampedLine(const QString &text)
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + u' ' + text;
}

ErrorLogNotifier *errorLogNotifier()
{
    static ErrorLogNotifier *notifier = [] {
        auto *n = new ErrorLogNotifier;
        // The first caller may be a worker. Its thread created the object, so it is the one that
        // can move it to the application's thread.
        if (QCoreApplication *app = QCoreApplication::instance())
            n->moveToThread(app->thread());
        return n;
    }();
    return notifier;
}

void AddLogLine(const QString &text)
{
    addLine(TimestampedLine(text), text, false);
}

void AddRawLogLine(const QString &text)
{
    addLine(text, text, true);
}

void AddApplicationStartLine()
{
    static bool written = false;
    if (!std::exchange(written, true))
        AddRawLogLine(TimestampedLine(QStringLiteral("Application start")));
}

void WriteStartupLog(const QString &settingsPath)
{
    QStringList &log = StartupLog();
    // Cleared first, so a second call replaces the two lines instead of adding to them.
    log.clear();
    log << TimestampedLine(QStringLiteral("Start from: ") + QCoreApplication::applicationFilePath())
        << TimestampedLine(QStringLiteral("Settings in: ") + settingsPath);
}

QString ExceptionClassName(const std::exception &e)
{
    return demangled(typeid(e).name());
}

QString CurrentExceptionClassName()
{
    const std::type_info *type = abi::__cxa_current_exception_type();
    return demangled(type ? type->name() : nullptr);
}
