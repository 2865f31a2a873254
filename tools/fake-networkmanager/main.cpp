// A stand-in for NetworkManager on a private system bus, for tests: one wired connection whose
// "Metered" value a line on standard input switches ("metered yes", "metered no"), announced with
// PropertiesChanged as NetworkManager does. It answers property reads and introspection, writes one
// JSON line per call into its journal, prints "ready" once it owns its name, and refuses to run on
// the real system bus.
//
//   fake-networkmanager --journal FILE [--metered yes|no]

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace {

const QString Service = QStringLiteral("org.freedesktop.NetworkManager");
const QString ManagerPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString ConnectionPath = QStringLiteral("/org/freedesktop/NetworkManager/ActiveConnection/1");
const QString DevicePath = QStringLiteral("/org/freedesktop/NetworkManager/Devices/1");
const QString Properties = QStringLiteral("org.freedesktop.DBus.Properties");

constexpr quint32 MeteredYes = 1;
constexpr quint32 MeteredNo = 2;

class Network final : public QDBusVirtualObject
{
public:
    Network(QString journal, quint32 metered)
        : m_journal(std::move(journal))
        , m_metered(metered)
    {}

    QString introspect(const QString &path) const override
    {
        if (path == ManagerPath)
            return QStringLiteral("<interface name=\"org.freedesktop.NetworkManager\">"
                                  "<property name=\"State\" type=\"u\" access=\"read\"/>"
                                  "<property name=\"Connectivity\" type=\"u\" access=\"read\"/>"
                                  "<property name=\"PrimaryConnection\" type=\"o\" access=\"read\"/>"
                                  "<property name=\"Metered\" type=\"u\" access=\"read\"/>"
                                  "</interface>");
        if (path == ConnectionPath)
            return QStringLiteral("<interface name=\"org.freedesktop.NetworkManager.Connection.Active\">"
                                  "<property name=\"Devices\" type=\"ao\" access=\"read\"/>"
                                  "</interface>");
        if (path == DevicePath)
            return QStringLiteral("<interface name=\"org.freedesktop.NetworkManager.Device\">"
                                  "<property name=\"DeviceType\" type=\"u\" access=\"read\"/>"
                                  "<property name=\"Metered\" type=\"u\" access=\"read\"/>"
                                  "</interface>");
        return {};
    }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        Journal(message.member(), message.path());
        const QVariantMap all = PropertiesOf(message.path());
        QDBusMessage reply;
        if (message.interface() == Properties && message.member() == QLatin1String("GetAll"))
            reply = message.createReply(QVariant::fromValue(all));
        else if (message.interface() == Properties && message.member() == QLatin1String("Get") &&
                 all.contains(message.arguments().value(1).toString()))
            reply = message.createReply(
                QVariant::fromValue(QDBusVariant(all.value(message.arguments().value(1).toString()))));
        else
            reply = message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                             message.member() + QStringLiteral(" not offered"));
        QDBusConnection(connection).send(reply);
        return true;
    }

    void SetMetered(quint32 metered, QDBusConnection &bus)
    {
        m_metered = metered;
        Journal(QStringLiteral("SetMetered"), QString::number(metered));
        for (const QString &path : {ManagerPath, DevicePath}) {
            QDBusMessage signal = QDBusMessage::createSignal(path, Properties, QStringLiteral("PropertiesChanged"));
            signal << (path == ManagerPath ? Service : Service + QStringLiteral(".Device"))
                   << QVariant::fromValue(QVariantMap{{QStringLiteral("Metered"), m_metered}}) << QStringList();
            bus.send(signal);
        }
    }

private:
    QVariantMap PropertiesOf(const QString &path) const
    {
        if (path == ManagerPath)
            return {{QStringLiteral("State"), quint32(70)}, // connected, global
                    {QStringLiteral("Connectivity"), quint32(4)},
                    {QStringLiteral("PrimaryConnection"), QVariant::fromValue(QDBusObjectPath(ConnectionPath))},
                    {QStringLiteral("Metered"), m_metered}};
        if (path == ConnectionPath)
            return {
                {QStringLiteral("Devices"), QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(DevicePath)})}};
        if (path == DevicePath)
            return {{QStringLiteral("DeviceType"), quint32(1)}, {QStringLiteral("Metered"), m_metered}};
        return {};
    }

    void Journal(const QString &method, const QString &argument) const
    {
        QFile file(m_journal);
        if (file.open(QIODevice::Append))
            file.write(QJsonDocument(QJsonObject{{QStringLiteral("method"), method},
                                                 {QStringLiteral("args"), QJsonArray{argument}}})
                           .toJson(QJsonDocument::Compact) +
                       '\n');
    }

    QString m_journal;
    quint32 m_metered;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption journal(QStringLiteral("journal"), QStringLiteral("Journal file."),
                                     QStringLiteral("file"));
    const QCommandLineOption metered(QStringLiteral("metered"), QStringLiteral("Metered at start."),
                                     QStringLiteral("yes|no"), QStringLiteral("no"));
    parser.addOptions({journal, metered});
    parser.process(app);

    const QByteArray systemBus = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (systemBus.isEmpty() || systemBus.contains("/run/dbus/system_bus_socket") ||
        systemBus.contains("/var/run/dbus")) {
        std::fprintf(stderr, "fake-networkmanager: DBUS_SYSTEM_BUS_ADDRESS must name a private bus\n");
        return 2;
    }

    QDBusConnection system = QDBusConnection::systemBus();
    Network network(parser.value(journal), parser.value(metered) == QLatin1String("yes") ? MeteredYes : MeteredNo);
    if (!system.registerVirtualObject(ManagerPath, &network, QDBusConnection::SubPath) ||
        !system.registerService(Service)) {
        std::fprintf(stderr, "fake-networkmanager: cannot own %s: %s\n", qPrintable(Service),
                     qPrintable(system.lastError().message()));
        return 1;
    }
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char line[256];
        if (!std::fgets(line, sizeof line, stdin)) {
            input.setEnabled(false);
            return;
        }
        const QStringList words = QString::fromUtf8(line).simplified().split(u' ');
        if (words.size() == 2 && words.at(0) == QLatin1String("metered"))
            network.SetMetered(words.at(1) == QLatin1String("yes") ? MeteredYes : MeteredNo, system);
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
