#include "fakebus.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusError>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace fakebus {

QString ParseCommandLine(QCommandLineParser &parser, const QList<QCommandLineOption> &options)
{
    parser.addHelpOption();
    const QCommandLineOption journal(QStringLiteral("journal"), QStringLiteral("Journal file."),
                                     QStringLiteral("file"));
    parser.addOption(journal);
    parser.addOptions(options);
    parser.process(*QCoreApplication::instance());
    return parser.value(journal);
}

void AppendToJournal(const QString &journal, const QJsonObject &line)
{
    QFile file(journal);
    if (file.open(QIODevice::Append))
        file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
}

bool OnPrivateSystemBus(const char *tool)
{
    const QByteArray systemBus = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (systemBus.isEmpty() || systemBus.contains("/run/dbus/system_bus_socket") ||
        systemBus.contains("/var/run/dbus")) {
        std::fprintf(stderr, "%s: DBUS_SYSTEM_BUS_ADDRESS must name a private bus\n", tool);
        return false;
    }
    return true;
}

bool Own(QDBusConnection &bus, const QString &path, QDBusVirtualObject *object, const QString &service,
         const char *tool, QDBusConnection::VirtualObjectRegisterOption option)
{
    if (bus.registerVirtualObject(path, object, option) && bus.registerService(service))
        return true;
    const QString reason = bus.lastError().message();
    std::fprintf(stderr, "%s: cannot own %s%s%s\n", tool, qPrintable(service), reason.isEmpty() ? "" : ": ",
                 qPrintable(reason));
    return false;
}

void ReadCommands(std::function<void(const QStringList &words)> onLine)
{
    auto *input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(input, &QSocketNotifier::activated, input, [input, onLine = std::move(onLine)] {
        char line[256];
        if (!std::fgets(line, sizeof line, stdin)) {
            input->setEnabled(false);
            return;
        }
        onLine(QString::fromUtf8(line).simplified().split(u' '));
    });
}

int Serve()
{
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

} // namespace fakebus
