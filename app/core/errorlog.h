#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <exception>
#include <stdexcept>

// The in-memory diagnostics of one program run. Main thread only: workers report through their
// synchronised events, so the lists need no lock. A line added from another thread is handed to the
// main thread instead of touching the list.
QStringList &ErrorLog();
QStringList &StartupLog();

// Appends "yyyy-mm-dd hh:nn:ss text", keeps the last 100 lines, raises missingLibraries when the text
// names "DLLs" after its first character, and lineAdded.
void AddLogLine(const QString &text);
// Appends a line as it stands, without time stamp, trimming or the libraries check; raises lineAdded.
void AddRawLogLine(const QString &text);
// Appends the "Application start" line the way AddRawLogLine does; only the first call of a run writes.
void AddApplicationStartLine();
// "yyyy-mm-dd hh:nn:ss text" with the local time of now.
QString TimestampedLine(const QString &text);

// Fills StartupLog with its two lines: where the program started from and the settings file's path.
void WriteStartupLog(const QString &settingsPath);

// Readable class name of an exception ("std::runtime_error"), for log lines and error texts.
QString ExceptionClassName(const std::exception &e);
// The same for the exception being handled in a catch block; "unknown" outside one.
QString CurrentExceptionClassName();

// The abort-type exception: when it reaches the event loop the program tells the user and ends.
class EAbort : public std::runtime_error
{
public:
    EAbort()
        : std::runtime_error("Operation aborted")
    {}
    explicit EAbort(const std::string &message)
        : std::runtime_error(message)
    {}
};

// Announces new log lines to the windows (live log view, message bar for missing libraries).
class ErrorLogNotifier final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ErrorLogNotifier)

public:
    using QObject::QObject;

signals:
    void lineAdded();
    // The text of a line that reports missing libraries, for a message bar of kind 2.
    void missingLibraries(const QString &text);
};

// Lives in the thread of the application object.
ErrorLogNotifier *errorLogNotifier();
