/*
 * Obtains a global shortcut from the desktop portal and reports when it is pressed. Bind starts a
 * chain: the response to CreateSession supplies the session, BindShortcuts is then sent for it,
 * and its response must confirm the shortcut before activations are passed on. The current step
 * and the awaited request path decide which incoming messages count, so answers to abandoned
 * requests are dropped. Refusals and errors on the way end in Fail.
 */
#include "platform/linux/shortcutportal.h"

#include "platform/linux/busservice.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <algorithm>

namespace {

const QString PortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString PortalInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString ShortcutId = QStringLiteral("show-hide");

struct PortalShortcut
{
    QString id;
    QVariantMap properties;
};

// Writes the D-Bus structure (sa{sv}); the reading operator below must keep the same field order.
QDBusArgument &operator<<(QDBusArgument &argument, const PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

// Request handles are made from the caller's unique name and a token of its choice, so the path is
// known, and listened to, before the call can be answered.
QString RequestPath(const QDBusConnection &bus, const QString &token)
{
    // Unique name ":1.42" and token "vidobrana3" give ".../request/1_42/vidobrana3": the colon is
    // cut off and dots, which object paths do not allow, become underscores.
    return PortalPath + QStringLiteral("/request/") + bus.baseService().mid(1).replace(u'.', u'_') + u'/' + token;
}

QString NextToken()
{
    static int counter = 0;
    return QStringLiteral("vidobrana%1").arg(++counter);
}

} // namespace

ShortcutPortal::ShortcutPortal(QObject *parent)
    : QObject(parent)
    , m_bus(QDBusConnection::sessionBus())
{
    // Qt can marshal these types inside a variant only after registration, so this precedes any
    // request.
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    if (!m_bus.isConnected())
        return;
    // Bound to the portal's name: the bus delivers only what its owner sends.
    m_bus.connect(PortalService, QString(), QStringLiteral("org.freedesktop.portal.Request"),
                  QStringLiteral("Response"), this, SLOT(OnResponse(uint, QVariantMap, QDBusMessage)));
    m_bus.connect(PortalService, PortalPath, PortalInterface, QStringLiteral("Activated"), this,
                  SLOT(OnActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
}

ShortcutPortal::~ShortcutPortal()
{
    Close();
}

bool ShortcutPortal::Available() const
{
    return BusServiceAvailable(m_bus, PortalService);
}

void ShortcutPortal::Bind(const QString &trigger, const QString &description)
{
    Close();
    // Kept because they are sent only in the second request, after the session exists.
    m_trigger = trigger;
    m_description = description;
    Request(QStringLiteral("CreateSession"), {}, {{QStringLiteral("session_handle_token"), NextToken()}},
            Step::CreatingSession);
}

void ShortcutPortal::Close()
{
    // Sent without waiting for an answer. Clearing the path below also makes a pending request's
    // response count as foreign.
    if (!m_session.isEmpty()) {
        m_bus.asyncCall(QDBusMessage::createMethodCall(
            PortalService, m_session, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Close")));
    }
    m_session.clear();
    m_requestPath.clear();
    m_step = Step::Idle;
}

void ShortcutPortal::Request(const QString &method, QVariantList arguments, QVariantMap options, Step step)
{
    const QString token = NextToken();
    options.insert(QStringLiteral("handle_token"), token);
    // Set before sending, because the Response signal may arrive ahead of the method's own reply.
    m_requestPath = RequestPath(m_bus, token);
    m_step = step;
    QDBusMessage call = QDBusMessage::createMethodCall(PortalService, PortalPath, PortalInterface, method);
    call.setArguments(arguments << options);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, asked = m_requestPath](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                // If the Response overtook this reply, OnResponse has already cleared or replaced
                // the path, and writing it back would await an answer that has come.
                if (m_requestPath != asked)
                    return; // closed or asked again meanwhile
                const QDBusPendingReply<QDBusObjectPath> reply = *w;
                if (reply.isError()) {
                    Fail();
                    return;
                }
                // Older portals choose the path themselves.
                m_requestPath = reply.value().path();
            });
}

void ShortcutPortal::OnResponse(uint response, const QVariantMap &results, const QDBusMessage &message)
{
    if (m_requestPath.isEmpty() || message.path() != m_requestPath)
        return;
    // Cleared first, so a repeated response is ignored and the next request can set its own path.
    m_requestPath.clear();
    // Zero is success; other values mean the user cancelled or the request ended otherwise.
    if (response != 0) {
        Fail();
        return;
    }
    if (m_step == Step::CreatingSession) {
        m_session = results.value(QStringLiteral("session_handle")).toString();
        if (m_session.isEmpty()) {
            Fail();
            return;
        }
        const QList<PortalShortcut> shortcuts{
            {ShortcutId,
             {{QStringLiteral("description"), m_description}, {QStringLiteral("preferred_trigger"), m_trigger}}}};
        Request(QStringLiteral("BindShortcuts"),
                {QVariant::fromValue(QDBusObjectPath(m_session)), QVariant::fromValue(shortcuts), QString()}, {},
                Step::Binding);
        return;
    }
    if (m_step == Step::Binding) {
        const QVariant value = results.value(QStringLiteral("shortcuts"));
        QList<PortalShortcut> granted;
        // Qt delivers a nested D-Bus array as an undecoded QDBusArgument. With a missing or
        // different value the list stays empty, which counts as a refusal.
        if (value.metaType() == QMetaType::fromType<QDBusArgument>())
            value.value<QDBusArgument>() >> granted;
        // A successful response does not prove that our shortcut was among those granted.
        const bool ours = std::any_of(granted.cbegin(), granted.cend(),
                                      [](const PortalShortcut &shortcut) { return shortcut.id == ShortcutId; });
        if (!ours) {
            Fail();
            return;
        }
        m_step = Step::Bound;
    }
}

void ShortcutPortal::OnActivated(const QDBusObjectPath &session, const QString &id, qulonglong, const QVariantMap &)
{
    // The signal is matched by session and by id, and is ignored until binding is confirmed.
    if (m_step == Step::Bound && session.path() == m_session && id == ShortcutId)
        emit activated();
}

void ShortcutPortal::Fail()
{
    // Closing comes before the signal, so a receiver that calls Bind again at once does not have
    // its new request torn down.
    Close();
    emit refused();
}
