// What the stand-in D-Bus services (tools/fake-*) do alike: the command line with its --journal, the
// journal's lines, the refusal to touch the machine's own system bus, owning their name, the commands
// read from standard input and the "ready" line the tests wait for.
#pragma once

#include <QCommandLineOption>
#include <QDBusConnection>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QCommandLineParser;
class QDBusVirtualObject;
class QJsonObject;

namespace fakebus {

// Adds --help, --journal FILE and the tool's own options, parses the command line (exiting on an error
// as QCommandLineParser::process does) and returns the journal file.
QString ParseCommandLine(QCommandLineParser &parser, const QList<QCommandLineOption> &options);

// Appends the line to the journal as compact JSON.
void AppendToJournal(const QString &journal, const QJsonObject &line);

// False, after saying why, unless DBUS_SYSTEM_BUS_ADDRESS names a private bus.
bool OnPrivateSystemBus(const char *tool);

// Registers the object at path and owns service; false, after saying why, when either fails.
bool Own(QDBusConnection &bus, const QString &path, QDBusVirtualObject *object, const QString &service,
         const char *tool, QDBusConnection::VirtualObjectRegisterOption option = QDBusConnection::SingleNode);

// Hands the words of each line on standard input to onLine, until end of file.
void ReadCommands(std::function<void(const QStringList &words)> onLine);

// Prints "ready" and runs the event loop.
int Serve();

} // namespace fakebus
