// A stand-in for NetworkManager on a private system bus, for tests: one wired connection whose
// "Metered" value a line on standard input switches ("metered yes", "metered no"), announced with
// PropertiesChanged as NetworkManager does. It answers property reads and introspection, writes one
// JSON line per call into its journal, prints "ready" once it owns its name, and refuses to run on
// the real system bus.
//
//   fake-networkmanager --journal FILE [--metered yes|no]

#include "fakebus.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QJsonArray>
#include <QJsonObject>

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
        fakebus::AppendToJournal(m_journal,
                                 {{QStringLiteral("method"), method}, {QStringLiteral("args"), QJsonArray{argument}}});
    }

    QString m_journal;
    quint32 m_metered;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption metered(QStringLiteral("metered"), QStringLiteral("Metered at start."),
                                     QStringLiteral("yes|no"), QStringLiteral("no"));
    const QString journal = fakebus::ParseCommandLine(parser, {metered});
    if (!fakebus::OnPrivateSystemBus("fake-networkmanager"))
        return 2;

    QDBusConnection system = QDBusConnection::systemBus();
    Network network(journal, parser.value(metered) == QLatin1String("yes") ? MeteredYes : MeteredNo);
    if (!fakebus::Own(system, ManagerPath, &network, Service, "fake-networkmanager", QDBusConnection::SubPath))
        return 1;
    fakebus::ReadCommands([&](const QStringList &words) {
        if (words.size() == 2 && words.at(0) == QLatin1String("metered"))
            network.SetMetered(words.at(1) == QLatin1String("yes") ? MeteredYes : MeteredNo, system);
    });
    return fakebus::Serve();
}
