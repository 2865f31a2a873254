#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

class QDBusMessage;
class QDBusObjectPath;

// The desktop portal's global shortcuts, for a Wayland session where no program may grab keys: one
// session holding one shortcut. A session binds only once, so another key means another session.
class ShortcutPortal final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ShortcutPortal)

public:
    explicit ShortcutPortal(QObject *parent = nullptr);
    ~ShortcutPortal() override;

    // Whether a portal answers on the session bus now.
    bool Available() const;
    // Asks for the shortcut in the portal's trigger syntax ("CTRL+ALT+u"); the answer comes later,
    // as Bound() or as refused().
    void Bind(const QString &trigger, const QString &description);
    void Close();
    bool Bound() const { return m_step == Step::Bound; }

signals:
    void activated();
    void refused();

private slots:
    void OnResponse(uint response, const QVariantMap &results, const QDBusMessage &message);
    void OnActivated(const QDBusObjectPath &session, const QString &id, qulonglong timestamp,
                     const QVariantMap &options);

private:
    enum class Step
    {
        Idle,
        CreatingSession,
        Binding,
        Bound
    };
    void Request(const QString &method, QVariantList arguments, QVariantMap options, Step step);
    void Fail();

    QDBusConnection m_bus;
    Step m_step = Step::Idle;
    // The Request object whose Response is awaited; any other is not ours.
    QString m_requestPath;
    QString m_session;
    QString m_trigger;
    QString m_description;
};
