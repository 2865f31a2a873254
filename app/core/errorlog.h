#pragma once

#include <QString>
#include <QStringList>

// The in-memory diagnostics of one program run. Main thread only: workers report through their
// synchronised events, so the lists need no lock.
QStringList &ErrorLog();
QStringList &StartupLog();

// Appends "yyyy-mm-dd hh:nn:ss text" and keeps the last 100 lines.
void AddLogLine(const QString &text);
// Appends a line as it stands, without time stamp or the other steps.
void AddRawLogLine(const QString &text);
