// Drop target, always on top and the global hot key on a private X server with a window manager,
// driven by xdotool.

#include "core/errorlog.h"
#include "core/jsonfile.h"
#include "core/settings.h"
#include "core/uploadmodel.h"
#include "core/userprompt.h"
#include "mainwindow/droptarget.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/mainwindow_frame.h"
#include "mainwindow/mainwindow_tray.h"
#include "platform/globalhotkey.h"
#include "testsupport.h"
#include "windowtest.h"

#include <QAction>
#include <QProcess>
#include <QScreen>
#include <QWindow>
#include <QtTest>

#include <X11/keysym.h>
#include <xcb/xcb.h>

namespace {

// Builds the main window inside the test process and checks its drop target, stay-on-top switch
// and hot key with real pointer and key input from xdotool. Settings are the way in and out: a
// test writes them before it constructs TForm_main, and reads the file again after the form has
// closed. Window moves and input arrive asynchronously, so results are mostly polled with the QTRY
// macros. The binary can also run as a second process that competes for the hot key, which main
// decides from an environment variable.
constexpr qint64 CtrlAltU = 0x4000 | 0x8000 | 'U';

// Call this before constructing the form that should see the values. A failed QVERIFY leaves only
// this function, so the calling test is marked as failed but carries on.
void WriteSettings(const QList<std::tuple<QString, QString, qint64>> &values)
{
    TJSONfile file(TestProgramSettingsPath(), SettingsPassphrase());
    for (const auto &[section, key, value] : values)
        file.WriteInt64(section, key, value);
    QVERIFY(file.Save());
}

// Blocks this process, which also owns the windows under test. Their events stay queued until the
// caller next runs the event loop, for example in QTest::qWait or a QTRY macro.
bool Xdotool(const QStringList &arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

// Asks the X server for the property that the window manager maintains, which can differ from Qt's
// own window flags for a while. The result is xprop's raw text, so callers search it for an atom's
// name.
QString WindowState(const QWidget &window)
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-id"), QString::number(window.winId()), QStringLiteral("_NET_WM_STATE")});
    xprop.waitForFinished();
    return QString::fromUtf8(xprop.readAllStandardOutput());
}

} // namespace

class TestDropTarget final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A failure here makes QtTest skip every test, so none of them sends input to an ordinary
        // desktop session.
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SYSTEM_BUS_ADDRESS"), "run through desktop-session");
        UseUnreachableService();
    }
    // QtTest calls this before every test function and every data row, so settings a test needs
    // are written in its body.
    void init() { ResetWindowTestSettings(); }
    void cleanup() { ClearWindowTestSettings(); }

    void placement_data()
    {
        QTest::addColumn<qint64>("left");
        QTest::addColumn<qint64>("top");
        QTest::addColumn<bool>("corner");
        // The row does write zeros, so a stored 0/0 is treated like no position at all and leads
        // to the corner.
        QTest::newRow("nothing stored") << qint64(0) << qint64(0) << true;
        QTest::newRow("stored") << qint64(140) << qint64(90) << false;
        QTest::newRow("on no screen") << qint64(-9000) << qint64(-9000) << true;
    }

    void placement()
    {
        QFETCH(qint64, left);
        QFETCH(qint64, top);
        QFETCH(bool, corner);
        WriteSettings({{"settings", "wd-l", left}, {"settings", "wd-t", top}});
        TForm_main form;
        TDropTargetForm &target = form.DropTarget();
        // The form itself is never shown here, so the target's visibility doesn't depend on the
        // main window's.
        QVERIFY(target.isVisible());
        QVERIFY(form.Frame().actShowDropTarget->isChecked());
        QVERIFY(form.Tray().Showdroptarget2->isChecked());
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // The size is added by hand because QRect::right() and bottom() lie one pixel inside. With
        // an area of 1280x1024 at 0,0 and a target of 100x100, the corner position is 1180,924.
        const QPoint expected =
            corner ? QPoint(area.x() + area.width() - target.width(), area.y() + area.height() - target.height())
                   : QPoint(int(left), int(top));
        QCOMPARE(target.pos(), expected);
    }

    void visibilityAndPositionAreSaved()
    {
        {
            // The inner scope closes and destroys the first form before the file is read and a
            // second form is built from it.
            TForm_main form;
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            form.DropTarget().move(333, 222);
            // The window manager carries out the move later, and the position must have settled
            // before it is saved.
            QTRY_COMPARE(form.DropTarget().pos(), QPoint(333, 222));
            // Triggering the tray's action must also uncheck the frame's action, as both stand for
            // the same state.
            form.Tray().Showdroptarget2->trigger();
            QVERIFY(!form.Frame().actShowDropTarget->isChecked());
            QVERIFY(!form.DropTarget().isVisible());
            form.close();
        }
        TJSONfile saved(TestProgramSettingsPath(), SettingsPassphrase());
        QCOMPARE(saved.ReadInt64("settings", "wd-l", 0), 333);
        QCOMPARE(saved.ReadInt64("settings", "wd-t", 0), 222);
        // The default is the opposite of the expected value, so a key that was never written fails
        // the check.
        QCOMPARE(saved.ReadBool("nastaveni", "DropTargetVisible", true), false);
        TForm_main again;
        QVERIFY(!again.DropTarget().isVisible());
        QCOMPARE(again.DropTarget().pos(), QPoint(333, 222));
    }

    // A plain window holds the focus while the target is dragged, and must still be the active one
    // afterwards.
    void dragByTheMiddleKeepsTheFocus()
    {
        QWidget active;
        active.setWindowTitle(QStringLiteral("active"));
        active.resize(300, 200);
        active.show();
        QVERIFY(QTest::qWaitForWindowActive(&active, 15000)); // slow under load
        TForm_main form;
        TDropTargetForm &target = form.DropTarget();
        target.move(400, 300);
        QVERIFY(QTest::qWaitForWindowExposed(&target));
        // The middle is computed from the geometry, so the target has to have arrived first or the
        // press would miss it.
        QTRY_COMPARE(target.pos(), QPoint(400, 300));
        const QPoint middle = target.geometry().center();
        QVERIFY(Xdotool({"mousemove", "--sync", QString::number(middle.x()), QString::number(middle.y())}));
        QVERIFY(Xdotool({"mousedown", "1"}));
        // The pointer moves by 30 left and 20 up per step, 150 and 100 after five, which takes the
        // target from 400,300 to 250,200.
        for (int step = 1; step <= 5; ++step)
            QVERIFY(Xdotool({"mousemove", "--sync", QString::number(middle.x() - 30 * step),
                             QString::number(middle.y() - 20 * step)}));
        QVERIFY(Xdotool({"mouseup", "1"}));
        QTRY_COMPARE(target.pos(), QPoint(400 - 150, 300 - 100));
        // Leaves time for a late change of focus to arrive before the active window is checked.
        QTest::qWait(200);
        QCOMPARE(QApplication::activeWindow(), &active);
    }

    // Six pixels from the left edge is near enough to snap, while 200 from the top is not, so only
    // x may change.
    void edgeSnap()
    {
        TForm_main form;
        TDropTargetForm &target = form.DropTarget();
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        target.move(area.left() + 6, area.top() + 200);
        QTRY_COMPARE(target.pos(), QPoint(area.left() + 6, area.top() + 200));
        // Snapping happens on release, so a release without a press or drag is enough. sendEvent
        // delivers it at once and takes no ownership, which allows an event on the stack.
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), target.mapToGlobal(QPointF(5, 5)),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&target, &release);
        QTRY_COMPARE(target.pos(), QPoint(area.left(), area.top() + 200));
    }

    // A real drop through the window system onto the target is a drop on the main window: the file
    // and the folder's files queued (after the folder's question), the main window brought up.
    void xdndDropQueuesAsTheMainWindowDoes_data()
    {
        QTest::addColumn<bool>("ontoMainWindow");
        QTest::newRow("drop target") << false;
        QTest::newRow("main window's list") << true;
    }

    void xdndDropQueuesAsTheMainWindowDoes()
    {
        QFETCH(bool, ontoMainWindow);
        QTemporaryDir files;
        QDir().mkpath(files.filePath("folder"));
        QStringList paths;
        // Only a.mp4 and the folder are dragged later, so b.mp4 and c.mp4 can reach the queue only
        // by way of the folder: 1 + 2 gives the expected count of 3.
        for (const QString &name :
             {QStringLiteral("a.mp4"), QStringLiteral("folder/b.mp4"), QStringLiteral("folder/c.mp4")}) {
            QFile file(files.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("video") == 5);
            paths << file.fileName();
        }
        ScopedScriptedPrompt scripted;
        // The answer is queued before the drop because the question comes up while the drop is
        // handled, when nobody could click a dialog.
        scripted.prompt.yesNoAnswers << false;
        TForm_main form;
        TDropTargetForm &target = form.DropTarget();
        target.move(600, 400);
        QVERIFY(QTest::qWaitForWindowExposed(&target));
        QTRY_COMPARE(target.pos(), QPoint(600, 400));
        // For the drop target row the form stays hidden, so its visibility at the end proves that
        // the drop brought it up.
        if (ontoMainWindow) {
            form.show();
            form.move(300, 200); // clear of the drag source in the top left corner
            QVERIFY(QTest::qWaitForWindowExposed(&form));
        }

        QProcess source;
        source.start(QStringLiteral(VU_DRAG_SOURCE_PATH), {paths[0], files.filePath("folder")});
        QVERIFY(source.waitForStarted());
        QTRY_VERIFY(source.canReadLine());
        // The source prints one line such as "ready 50 40" once it can be grabbed, the numbers
        // being the screen point to press.
        const QStringList ready = QString::fromUtf8(source.readLine()).trimmed().split(QLatin1Char(' '));
        QCOMPARE(ready.value(0), QStringLiteral("ready"));
        const QPoint from(ready.value(1).toInt(), ready.value(2).toInt());
        auto *list = form.findChild<QWidget *>(QStringLiteral("VST1"));
        QVERIFY(list);
        const QPoint to = ontoMainWindow ? list->mapToGlobal(list->rect().center()) : target.geometry().center();
        QVERIFY(Xdotool({"mousemove", "--sync", QString::number(from.x()), QString::number(from.y())}));
        QVERIFY(Xdotool({"mousedown", "1"}));
        // Ten steps along a straight line: from 50,50 to 650,450 the first stop is 110,90. The
        // wait after each lets this process answer the drag messages, as the drag protocol needs
        // replies from the window under the pointer.
        for (int step = 1; step <= 10; ++step) {
            const QPoint at = from + (to - from) * step / 10;
            QVERIFY(Xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())}));
            QTest::qWait(50);
        }
        QVERIFY(Xdotool({"mouseup", "1"}));
        QTRY_COMPARE_WITH_TIMEOUT(form.Queue().List().Count(), 3, 10000);
        QVERIFY(form.isVisible());
        QCOMPARE(scripted.prompt.asked.size(), 1); // the folder's question
        source.kill();
        source.waitForFinished();
    }

    // Changing window flags in Qt hides the widget and may recreate its native window. So each
    // toggle waits for exposure again, and position and drop acceptance are checked to have
    // survived it.
    void alwaysOnTopTogglesTheWindowState()
    {
        TForm_main form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QPoint before = form.pos();
        QVERIFY(!WindowState(form).contains("_NET_WM_STATE_ABOVE"));
        form.Frame().actAlwaysOnTop->trigger();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(form.windowHandle()->flags() & Qt::WindowStaysOnTopHint);
        QTRY_COMPARE(form.pos(), before);
        QVERIFY(form.acceptDrops());
        form.Frame().actAlwaysOnTop->trigger();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(!(form.windowHandle()->flags() & Qt::WindowStaysOnTopHint));
        // The window manager drops the state some time after the flag has changed, so this is
        // polled.
        QTRY_VERIFY(!WindowState(form).contains("_NET_WM_STATE_ABOVE"));
    }

    // The low byte of a code is the key and the bits above are modifiers: 0x2000 shift, 0x4000
    // ctrl, 0x8000 alt, 0x10000 win. Shift+F5 is thus 0x2074, and 0x1E000 is all four together.
    void decodeHotkey_data()
    {
        QTest::addColumn<qint64>("code");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<quint32>("keysym");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("trigger"); // the desktop portal's form
        // The code holds a capital U, but the keysym and the trigger use the lower-case letter,
        // since shift is a modifier of its own.
        QTest::newRow("ctrl+alt+U") << CtrlAltU << true << quint32(XK_u) << int(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1)
                                    << "CTRL+ALT+u";
        QTest::newRow("shift+F5") << qint64(0x2000 | 0x74) << true << quint32(XK_F5) << int(XCB_MOD_MASK_SHIFT)
                                  << "SHIFT+F5";
        QTest::newRow("win+7") << qint64(0x10000 | '7') << true << quint32(XK_7) << int(XCB_MOD_MASK_4) << "LOGO+7";
        QTest::newRow("numpad plus") << qint64(0x6B) << true << quint32(XK_KP_Add) << 0 << "KP_Add";
        QTest::newRow("oem minus") << qint64(0x4000 | 0xBD) << true << quint32(XK_minus) << int(XCB_MOD_MASK_CONTROL)
                                   << "CTRL+minus";
        QTest::newRow("all four") << qint64(0x1E000 | 0xDB) << true << quint32(XK_bracketleft)
                                  << int(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_4)
                                  << "CTRL+ALT+SHIFT+LOGO+bracketleft";
        QTest::newRow("none") << qint64(0) << false << quint32(0) << 0 << "";
        // An unknown key makes the code invalid and the trigger empty, yet the modifiers are still
        // decoded.
        QTest::newRow("no such key") << qint64(0x4000 | 0xFF) << false << quint32(0) << int(XCB_MOD_MASK_CONTROL) << "";
    }

    void decodeHotkey()
    {
        QFETCH(qint64, code);
        QFETCH(bool, valid);
        QFETCH(quint32, keysym);
        QFETCH(int, modifiers);
        QFETCH(QString, trigger);
        const HotkeyKeys keys = DecodeHotkey(code);
        QCOMPARE(keys.valid, valid);
        QCOMPARE(keys.keysym, keysym);
        QCOMPARE(int(keys.modifiers), modifiers);
        QCOMPARE(HotkeyTrigger(code), trigger);
    }

    void hotkeyHidesAndShowsWindowAndTray()
    {
        // The form registers the key from its settings, so the code has to be stored before the
        // form exists.
        WriteSettings({{"nastaveni", "hotkey", CtrlAltU}});
        TForm_main form;
        QVERIFY(form.HotKeyManager1().Registered());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(form.Tray().TrayIconMain->isVisible());
        // X matches a key grab against the exact modifier state, and Num Lock counts as a
        // modifier. The second pass shows that the key works with the lock on as well.
        for (bool numLock : {false, true}) {
            if (numLock)
                QVERIFY(Xdotool({"key", "Num_Lock"}));
            QVERIFY(Xdotool({"key", "ctrl+alt+u"}));
            QTRY_VERIFY(!form.isVisible());
            QVERIFY(!form.Tray().TrayIconMain->isVisible());
            QVERIFY(Xdotool({"key", "ctrl+alt+u"}));
            QTRY_VERIFY(form.isVisible());
            QVERIFY(form.Tray().TrayIconMain->isVisible());
        }
        // Toggles Num Lock back off, as the state belongs to the X server and would carry over
        // into later tests.
        QVERIFY(Xdotool({"key", "Num_Lock"}));

        // Another program asking for the same key goes without it, quietly.
        QProcess second;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The variable turns the same binary into the rival program. The code travels as decimal
        // text, 49237 for 0xC055, while the form above still holds the key.
        env.insert(QStringLiteral("TST_GRAB_HOTKEY"), QString::number(CtrlAltU));
        second.setProcessEnvironment(env);
        second.start(QCoreApplication::applicationFilePath());
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitCode(), 3);
        QVERIFY(QString::fromUtf8(second.readAllStandardOutput()).contains("not available (taken by another program)"));
    }

    void noHotkeyOnWayland()
    {
        qputenv("WAYLAND_DISPLAY", "wayland-0");
        GlobalHotkey hotkey;
        const bool registered = hotkey.Register(CtrlAltU);
        // The variable is removed before the checks, because a failing QVERIFY returns at once and
        // would leave it set for whatever runs next.
        qunsetenv("WAYLAND_DISPLAY");
        QVERIFY(!registered);
        QVERIFY(ErrorLog().last().endsWith(QStringLiteral("global hotkeys are not available on Wayland")));
    }
};

// The test binary doubles as a second program that asks for a hot key: exit code 3 when refused,
// the log line on standard output.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Checked after the QApplication is built, since grabbing a key needs its connection to the X
    // server.
    if (qEnvironmentVariableIsSet("TST_GRAB_HOTKEY")) {
        GlobalHotkey hotkey;
        const bool registered = hotkey.Register(qEnvironmentVariable("TST_GRAB_HOTKEY").toLongLong());
        // value() gives an empty string for index -1, so an empty log prints a blank line where
        // last() would be invalid.
        std::printf("%s\n", qPrintable(ErrorLog().value(ErrorLog().size() - 1)));
        return registered ? 0 : 3;
    }
    TestDropTarget test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_droptarget.moc"
