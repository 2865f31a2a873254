#pragma once

#include <QObject>
#include <QString>

#include <memory>

// The desktop's notification service (where a Wayland compositor places windows itself, the
// program's own alert window cannot sit in the corner). One notification at a time: a new line
// replaces the one still shown rather than piling up; a line with a link offers to copy it.
class DesktopNotifications final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DesktopNotifications)

public:
    explicit DesktopNotifications(QObject *parent = nullptr);
    ~DesktopNotifications() override;

    // Whether a notification service answers on the session bus now.
    bool Available() const;
    // kind: 0 success, 1 failure, 2 information; shown for the given seconds. A line with a link offers
    // copyLabel as its action (none when copyLabel is empty). Never waits for the service.
    void Show(const QString &text, const QString &link, const QString &copyLabel, int kind, int seconds);

signals:
    // The user chose "Copy link" on a notification; the service's activation token for that action,
    // when it sent one, lets the program take the focus the clipboard needs.
    void copyLinkRequested(const QString &link, const QString &activationToken);
    // The service refused the line or did not answer: it was not shown.
    void notShown(const QString &text, const QString &link, int kind, int seconds);

private slots:
    void OnActivationToken(uint id, const QString &token);
    void OnActionInvoked(uint id, const QString &action);
    void OnNotificationClosed(uint id, uint reason);

private:
    void Send();

    struct Private;
    std::unique_ptr<Private> d;
};
