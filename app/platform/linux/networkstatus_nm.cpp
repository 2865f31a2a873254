#include "platform/networkstatus.h"

#include "core/errorlog.h"

#include <QNetworkInformation>

// Qt's NetworkManager backend reads the primary connection's "Metered" and follows its changes;
// it listens only to the owner of NetworkManager's bus name.
NetworkStatus::NetworkStatus(QObject *parent)
    : QObject(parent)
{}

NetworkStatus::~NetworkStatus() = default;

bool NetworkStatus::Start()
{
    QNetworkInformation *information = QNetworkInformation::instance();
    if (!information) {
        if (!QNetworkInformation::loadBackendByName(u"networkmanager") ||
            !(information = QNetworkInformation::instance())) {
            AddLogLine(QStringLiteral("Metered connection state not available"));
            return false;
        }
    }
    if (!information->supports(QNetworkInformation::Feature::Metered))
        return false;
    connect(information, &QNetworkInformation::isMeteredChanged, this, &NetworkStatus::meteredChanged,
            Qt::UniqueConnection);
    return true;
}

bool NetworkStatus::Metered() const
{
    const QNetworkInformation *information = QNetworkInformation::instance();
    return information && information->supports(QNetworkInformation::Feature::Metered) && information->isMetered();
}
