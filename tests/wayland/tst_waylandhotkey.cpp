// The hot key in a Wayland session, where no program may grab keys: the desktop portal's global
// shortcuts, here tools/fake-portal on the private session bus.

#include "core/errorlog.h"
#include "core/jsonfile.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/mainwindow_tray.h"
#include "platform/globalhotkey.h"
#include "testsupport.h"
#include "windowtest.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QJsonArray>
#include <QtTest>

namespace {

// The key code with modifier bits above it, as stored in the settings: 0x4000 | 0x8000 | 0x55 is
// 0xC055. The tests expect the portal to be asked for this value as "CTRL+ALT+u", and for the next
// one, 0x2074, as "SHIFT+F5".
constexpr qint64 CtrlAltU = 0x4000 | 0x8000 | 'U';
constexpr qint64 ShiftF5 = 0x2000 | 0x74;
// Must contain the same words as the program's log line, since the tests find that line by this
// text.
const QString Unavailable = QStringLiteral("global hotkeys are not available on Wayland");

// Steers the fake portal process by text commands and reads back its journal of the calls it
// received. The tests judge the program by what arrived on the bus.
class FakePortal final : public FakeBusService
{
public:
    FakePortal()
        : FakeBusService(QStringLiteral(VU_FAKE_PORTAL_PATH))
    {}
    void activate(const QString &id) { command(QStringLiteral("activate ") + id); }
    // Keeps the journal's order, so at(0) is the earliest call of that method and at(1) the next
    // one.
    QList<QJsonObject> calls(const QString &method) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject &call : journal()) {
            if (call.value(QStringLiteral("method")) == method)
                found << call;
        }
        return found;
    }
    // The session and the one shortcut of each BindShortcuts call.
    QList<QPair<QString, QJsonObject>> binds() const
    {
        QList<QPair<QString, QJsonObject>> found;
        for (const QJsonObject &call : calls(QStringLiteral("BindShortcuts"))) {
            const QJsonArray args = call.value(QStringLiteral("args")).toArray();
            found.append({args.at(0).toString(), args.at(1).toArray().at(0).toObject()});
        }
        return found;
    }
};

int UnavailableLines()
{
    return int(ErrorLog().filter(Unavailable).size());
}

} // namespace

class TestWaylandHotkey final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland"));
        UseUnreachableService();
    }
    void init()
    {
        ResetWindowTestSettings();
        // The log is shared by the whole process, and the cases count its lines exactly, so lines
        // from an earlier case must go.
        ErrorLog().clear();
    }
    void cleanup() { ClearWindowTestSettings(); }

    void portalBindsTheStoredKey()
    {
        FakePortal portal;
        QVERIFY(portal.start());
        {
            // The block saves the key before the window is created below, which has to find it in
            // its settings.
            TJSONfile file(TestProgramSettingsPath(), SettingsPassphrase());
            file.WriteInt64(QStringLiteral("nastaveni"), QStringLiteral("hotkey"), CtrlAltU);
            QVERIFY(file.Save());
        }
        TForm_main form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The portal answers over the bus some time later, so the registration is polled for and
        // not expected at once.
        QTRY_VERIFY(form.HotKeyManager1().Registered());
        QCOMPARE(portal.binds().size(), 1);
        const auto [session, shortcut] = portal.binds().first();
        QCOMPARE(shortcut.value(QStringLiteral("preferred_trigger")).toString(), QStringLiteral("CTRL+ALT+u"));
        QVERIFY(!shortcut.value(QStringLiteral("description")).toString().isEmpty());
        const QString id = shortcut.value(QStringLiteral("id")).toString();

        // The shortcut does what the key does on X11: window and tray icon go, and come back.
        QVERIFY(form.Tray().TrayIconMain->isVisible());
        // The shortcut is a toggle: the first activation hides window and icon, the second brings
        // both back.
        portal.activate(id);
        QTRY_VERIFY(!form.isVisible());
        QVERIFY(!form.Tray().TrayIconMain->isVisible());
        portal.activate(id);
        QTRY_VERIFY(form.isVisible());
        QVERIFY(form.Tray().TrayIconMain->isVisible());

        // Neither another shortcut nor a signal from anyone but the portal counts.
        portal.activate(QStringLiteral("other"));
        // A second connection has a bus name of its own. The signal carries the right path,
        // interface, session and id, so the sender is all that sets it apart from a real one.
        QDBusConnection forger = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("forger"));
        QDBusMessage forged = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                         QStringLiteral("org.freedesktop.portal.GlobalShortcuts"),
                                                         QStringLiteral("Activated"));
        forged << QVariant::fromValue(QDBusObjectPath(session)) << id << qulonglong(1) << QVariantMap();
        QVERIFY(forger.send(forged));
        // That nothing happens can't be polled for, so the test gives both signals time to arrive
        // and then looks.
        QTest::qWait(500);
        QVERIFY(form.isVisible());

        // Another key: the session is closed and a new one binds it.
        QVERIFY(form.HotKeyManager1().Register(ShiftF5));
        QTRY_COMPARE(portal.binds().size(), 2);
        QTRY_VERIFY(form.HotKeyManager1().Registered());
        const auto [second, changed] = portal.binds().at(1);
        QCOMPARE(changed.value(QStringLiteral("preferred_trigger")).toString(), QStringLiteral("SHIFT+F5"));
        QVERIFY(second != session);
        // The closed session must be the first one, and the new key must have a session of its
        // own. The shortcut's id stays the same, so the next activations still use it.
        QCOMPARE(portal.calls(QStringLiteral("Close")).first().value(QStringLiteral("path")).toString(), session);
        portal.activate(id);
        QTRY_VERIFY(!form.isVisible());
        portal.activate(id);
        QTRY_VERIFY(form.isVisible());

        // No key: the session goes too.
        QVERIFY(!form.HotKeyManager1().Register(0));
        QVERIFY(!form.HotKeyManager1().Registered());
        QTRY_COMPARE(portal.calls(QStringLiteral("Close")).size(), 2);
        QCOMPARE(portal.calls(QStringLiteral("Close")).at(1).value(QStringLiteral("path")).toString(), second);
        portal.activate(id);
        QTest::qWait(500);
        QVERIFY(form.isVisible());
        QCOMPARE(UnavailableLines(), 0);
    }

    void withoutAGrantNoHotkeyAndOneLine_data()
    {
        QTest::addColumn<QStringList>("portalArgs");
        // False means that no portal is started at all. It is also the result expected from
        // Register(), which can only ask when something is there to ask.
        QTest::addColumn<bool>("asked");
        QTest::newRow("no portal") << QStringList() << false;
        QTest::newRow("refused") << QStringList{QStringLiteral("--refuse")} << true;
        QTest::newRow("no global shortcuts") << QStringList{QStringLiteral("--without-shortcuts")} << true;
        // Answers to requests the program never made are not taken for the portal's.
        QTest::newRow("decoy answers") << QStringList{QStringLiteral("--refuse"), QStringLiteral("--decoy")} << true;
    }

    void withoutAGrantNoHotkeyAndOneLine()
    {
        QFETCH(QStringList, portalArgs);
        QFETCH(bool, asked);
        FakePortal portal;
        if (asked)
            QVERIFY(portal.start(portalArgs));
        GlobalHotkey hotkey;
        QSignalSpy pressed(&hotkey, &GlobalHotkey::pressed);
        // True says just that the request is on its way. In the refusing rows the answer comes
        // later, and Registered() must still be false after it.
        QCOMPARE(hotkey.Register(CtrlAltU), asked);
        QTRY_COMPARE(UnavailableLines(), 1);
        // The wait gives a second line time to turn up; checking the size of the whole log then
        // also rules out lines with other texts.
        QTest::qWait(500);
        QCOMPARE(ErrorLog().size(), 1);
        QVERIFY(!hotkey.Registered());
        // With decoy answers on the bus, a session name taken from one of them would show up here.
        // With no portal the list is empty and the loop checks nothing.
        for (const auto &[session, shortcut] : portal.binds())
            QVERIFY2(!session.contains(QStringLiteral("decoy")), qPrintable(session));
        // Even a shortcut signal from the portal itself must not count as a key press when nothing
        // was granted.
        if (asked)
            portal.activate(QStringLiteral("show-hide"));
        QTest::qWait(300);
        QCOMPARE(pressed.size(), 0);
    }
};

QTEST_MAIN(TestWaylandHotkey)
#include "tst_waylandhotkey.moc"
