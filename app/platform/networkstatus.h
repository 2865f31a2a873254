#pragma once

#include <QObject>

// Whether the system counts the connection as metered (paid by the amount sent). Nothing is asked
// before Start(), so a program that does not care never talks to the network service.
class NetworkStatus final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NetworkStatus)

public:
    explicit NetworkStatus(QObject *parent = nullptr);
    ~NetworkStatus() override;

    // False when the system cannot tell; Metered() then stays false.
    bool Start();
    bool Metered() const;

signals:
    void meteredChanged(bool metered);
};
