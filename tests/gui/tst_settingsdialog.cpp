#include "core/companionfile.h"
#include "core/documentwriter.h"
#include "core/funkce.h"
#include "core/jsonfile.h"
#include "core/settings.h"
#include "core/settingskeys.h"
#include "core/userprompt.h"
#include "maintenance/integrationpage.h"
#include "maintenance/settingsdialog.h"
#include "platform/desktopintegration.h"
#include "testsupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QtTest>

namespace {

// Every stored key's value, to see that a showing wrote nothing.
QVariantList SettingValues()
{
    // A fresh defaults object goes into each call, so two lists taken at different times differ
    // only through what changed in Settings().
    TProfileSettings defaults;
    SettingTarget target{Settings(), defaults};
    QVariantList values;
    for (const SettingKey &row : SettingKeys())
        values << row.Value(target);
    return values;
}

// Flattens two levels of the tree in display order. A child gets two leading spaces, which keeps
// the child "  Misc" apart from its parent "Misc"; deeper levels are not visited.
QStringList MenuTitles(QTreeWidget *menu)
{
    QStringList titles;
    for (int i = 0; i < menu->topLevelItemCount(); ++i) {
        QTreeWidgetItem *node = menu->topLevelItem(i);
        titles << node->text(0);
        for (int c = 0; c < node->childCount(); ++c)
            titles << QStringLiteral("  ") + node->child(c)->text(0);
    }
    return titles;
}

// Replaces the text by key events, as a user would, so the dialog's handlers for edited text run.
// Empty keys leave the field erased by the Delete press alone. The cursor goes home first so that
// typed digits fill a time field from its first place: 0730 becomes 07:30.
void Retype(QLineEdit *edit, const QString &keys)
{
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    edit->setCursorPosition(0);
    QTest::keyClicks(edit, keys);
}

} // namespace

class TestSettingsDialog final : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SandboxHome> m_home;
    bool m_timeWindow = false;
    int m_timeWindowCalls = 0;
    QList<bool> m_keepAwake; // "prevent_sleep" as each change reached the window
    QList<bool> m_meteredChanges;
    // One entry per alert as "text|kind|seconds", so a single list comparison checks order, count
    // and arguments.
    QStringList m_alerts;
    // Declared before m_store, so it is destroyed after the store that was built with it.
    TProfileSettings m_defaults;
    // Null until a test creates it; the settingsStore hook hands out that null in tests that move
    // nothing.
    std::unique_ptr<SettingsStore> m_store;
    int m_mainClosed = 0;

    std::unique_ptr<TForm_settings> makeDialog()
    {
        SettingsDialogHooks hooks;
        hooks.enableTimeWindow = [this](bool on) {
            m_timeWindow = on;
            ++m_timeWindowCalls;
        };
        hooks.showAlert = [this](const QString &text, int kind, int seconds) {
            m_alerts << QStringLiteral("%1|%2|%3").arg(text).arg(kind).arg(seconds);
        };
        hooks.keepAwakeChanged = [this] { m_keepAwake << Settings().prevent_sleep; };
        hooks.meteredPolicyChanged = [this] { m_meteredChanges << Settings().pause_metered; };
        hooks.settingsStore = [this] { return m_store.get(); };
        hooks.closeMainWindow = [this] { ++m_mainClosed; };
        auto dialog = std::make_unique<TForm_settings>(Settings(), std::move(hooks));
        dialog->Integration()->SetProgramPath(m_home->path() + QStringLiteral("/bin/Vidobrana Uploader"));
        return dialog;
    }

    // Lies in the folder of the test executable, not in the sandbox home, so it would survive into
    // the next test if cleanup() did not delete it.
    QString programFolderFile() const { return QCoreApplication::applicationDirPath() + u'/' + SettingsFileName(); }

private slots:
    void init()
    {
        m_home = std::make_unique<SandboxHome>();
        qputenv("VIDOBRANA_TEST_COMMON_DATA", (m_home->path() + QStringLiteral("/common/")).toLocal8Bit());
        Settings().ResetToDefaults();
        m_timeWindow = false;
        m_timeWindowCalls = m_mainClosed = 0;
        m_keepAwake.clear();
        m_alerts.clear();
        m_meteredChanges.clear();
    }

    // Runs after a failed test too, as a failing check only returns from the test function. The
    // store goes before the files it wrote, and the home goes last.
    void cleanup()
    {
        m_store.reset();
        QFile::remove(programFolderFile());
        QFile::remove(CompanionFile::PathBeside(programFolderFile()));
        qunsetenv("VIDOBRANA_TEST_COMMON_DATA");
        m_home.reset();
    }

    void menuAndPages()
    {
        auto dialog = makeDialog();
        dialog->show();
        QCOMPARE(MenuTitles(dialog->VSTLeftMenu), (QStringList{"Connection", "Misc", "  Misc", "  Shell context menu",
                                                               "Scheduler", "View", "Settings directory"}));
        // The second argument picks the inner page. Without it, as in the next call, the inner
        // page goes back to 0 instead of staying at 1.
        dialog->SelectPage(1, 1);
        QCOMPARE(dialog->PageControl2->currentIndex(), 1);
        QCOMPARE(dialog->PageControl4->currentIndex(), 1);
        dialog->SelectPage(1);
        QCOMPARE(dialog->PageControl4->currentIndex(), 0);
        dialog->SelectPage(3);
        QCOMPARE(dialog->PageControl2->currentIndex(), 3);
    }

    // The three settings get values of their own first, so a handler that fires while the controls
    // are being filled and stores a default or the masked password would change the list.
    void showingWritesNothing()
    {
        Settings().planovac = true;
        Settings().proxy_pass = QStringLiteral("tajne");
        Settings().pokusy_max = 4;
        const QVariantList before = SettingValues();
        auto dialog = makeDialog();
        dialog->show();
        dialog->SelectPage(4);
        dialog->close();
        // The field shows asterisks while the stored password is still "tajne"; writing the shown
        // text back would fail here.
        QCOMPARE(SettingValues(), before);
        QVERIFY(!QFileInfo::exists(AutostartEntryPath()));
        QCOMPARE(dialog->LabeledEdit3->text(), QStringLiteral("*****"));
        // Closing with the time plan on switches its timer on.
        QVERIFY(m_timeWindow);
    }

    // "stored" is the value expected in Settings() after typing, and "messages" is how many
    // prompts the typing may raise.
    void textFields_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("messages");
        QTest::newRow("time-out text") << "LabeledEdit66"
                                       << "abc"
                                       << "timeout" << QVariant(qint64(120000)) << 0;
        // The field is in seconds and the setting in milliseconds, so 45 is stored as 45000. The
        // first key alone, 4, lies below the allowed range, so the text must not be corrected
        // between two keys.
        QTest::newRow("time-out number") << "LabeledEdit66"
                                         << "45"
                                         << "timeout" << QVariant(qint64(45000)) << 0;
        // Held to the range the dialog shows: 30 s or less would mean no time-out at all.
        QTest::newRow("time-out 30 s") << "LabeledEdit66"
                                       << "30"
                                       << "timeout" << QVariant(qint64(31000)) << 0;
        // The number fits a 64-bit integer, but a thousand times it does not. The expected result
        // is the top of the range, 3600 s, so the limit has to apply before an overflow can spoil
        // the value.
        QTest::newRow("time-out past the range") << "LabeledEdit66"
                                                 << "99999999999999999"
                                                 << "timeout" << QVariant(qint64(3600000)) << 0;
        QTest::newRow("try count text") << "LabeledEdit75"
                                        << "x"
                                        << "pokusy_max" << QVariant(qint64(0)) << 0;
        QTest::newRow("password erased") << "LabeledEdit3"
                                         << ""
                                         << "proxy_pass" << QVariant("") << 0;
        // One digit is not yet a time: the stored 12:00 stays and no message interrupts the
        // typing.
        QTest::newRow("time being typed") << "MaskEdit1"
                                          << "7"
                                          << "planovac_start" << QVariant("12:00") << 0;
        // 2510 reads as 25:10. The full but impossible time raises one message and leaves the
        // stored 12:00 alone.
        QTest::newRow("hour 25") << "MaskEdit1"
                                 << "2510"
                                 << "planovac_start" << QVariant("12:00") << 1;
        QTest::newRow("minutes 75") << "MaskEdit2"
                                    << "0775"
                                    << "planovac_end" << QVariant("13:00") << 1;
        // The end 07:30 lies before the start 12:00 and is still accepted without a message.
        QTest::newRow("seven thirty") << "MaskEdit2"
                                      << "0730"
                                      << "planovac_end" << QVariant("07:30") << 0;
    }

    void textFields()
    {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(int, messages);
        ScopedScriptedPrompt prompt;
        // The time fields are enabled only while the time plan is on, and a disabled field takes
        // no keys.
        Settings().planovac = true;
        Settings().planovac_start = QStringLiteral("12:00");
        Settings().planovac_end = QStringLiteral("13:00");
        Settings().proxy_pass = QStringLiteral("stored");
        auto dialog = makeDialog();
        dialog->show();
        auto *edit = dialog->findChild<QLineEdit *>(field);
        QVERIFY(edit);
        // Neither Enter nor a change of focus follows, so the value checked below must have been
        // stored during the typing itself.
        Retype(edit, typed);
        TProfileSettings defaults;
        SettingTarget target{Settings(), defaults};
        // Both sides are compared as text, so the integer type a key uses for its value does not
        // matter.
        QCOMPARE(FindSettingKey(SectionGeneral, key.toLatin1().constData())->Value(target).toString(),
                 stored.toString());
        QCOMPARE(prompt.prompt.asked.size(), messages);
        if (messages)
            QVERIFY(prompt.prompt.asked.first().contains(QStringLiteral("Zadán nesprávný čas! / Invalid time!")));
    }

    // A port that is no port would silently become another one; the dialog says so and stays open.
    void proxyPortChecked_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("refused");
        QTest::newRow("empty") << "proxy.test"
                               << "" << true;
        QTest::newRow("letters") << "proxy.test"
                                 << "80a" << true;
        QTest::newRow("zero") << "proxy.test"
                              << "0" << true;
        QTest::newRow("past the range") << "proxy.test"
                                        << "65536" << true;
        QTest::newRow("signed") << "proxy.test"
                                << "+80" << true;
        QTest::newRow("a port") << "proxy.test"
                                << "3128" << false;
        QTest::newRow("highest port") << "::1"
                                      << "65535" << false;
        QTest::newRow("no server: no proxy") << ""
                                             << "" << false;
        QTest::newRow("port in the server") << QStringLiteral("proxy.test:3128") << QString() << false;
        QTest::newRow("port of a bracketed address") << QStringLiteral("[::1]:3128") << QString() << false;
        QTest::newRow("bare IPv6 address has no port") << QStringLiteral("::1") << QString() << true;
        QTest::newRow("port in the server that is no port") << QStringLiteral("proxy.test:99999") << QString() << true;
    }

    void proxyPortChecked()
    {
        QFETCH(QString, server);
        QFETCH(QString, port);
        QFETCH(bool, refused);
        ScopedScriptedPrompt prompt;
        Settings().planovac = true;
        Settings().proxy_enabled = true;
        Settings().proxy_server = server;
        Settings().proxy_port = QStringLiteral("8080");
        auto dialog = makeDialog();
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        dialog->SelectPage(dialog->PageControl2->indexOf(dialog->findChild<QWidget *>("TabSheetConnection")));
        // Away from the proxy page, so that a refusal has to bring it back.
        dialog->PageControl3->setCurrentIndex(0);
        Retype(dialog->Edit2, port);
        QCOMPARE(!dialog->lblProxyPortInvalid->isHidden(), refused);
        dialog->Button1->click();
        QCOMPARE(dialog->isVisible(), refused);
        QCOMPARE(m_timeWindow, !refused);
        QCOMPARE(prompt.prompt.asked.size(), refused ? 1 : 0);
        if (!refused)
            return;
        QVERIFY(prompt.prompt.asked.first().contains(QStringLiteral("Proxy port must be a number from 1 to 65535.")));
        QCOMPARE(dialog->PageControl3->currentWidget(), dialog->Edit2->parentWidget());
        // Switching the proxy off lets it close.
        dialog->TntCheckBox7->click();
        QVERIFY(!!dialog->lblProxyPortInvalid->isHidden());
        dialog->Button1->click();
        QVERIFY(!dialog->isVisible());
        QCOMPARE(prompt.prompt.asked.size(), 1);
    }

    void dependentControls()
    {
        auto dialog = makeDialog();
        dialog->show();
        for (QWidget *w : std::initializer_list<QWidget *>{dialog->MaskEdit1, dialog->MaskEdit2, dialog->CheckBox21,
                                                           dialog->CheckBox9, dialog->CheckBox10})
            QVERIFY(!w->isEnabled());
        QVERIFY(!dialog->Button12->isEnabled());
        dialog->SelectPage(2);
        dialog->CheckBox20->click();
        QVERIFY(Settings().planovac);
        QVERIFY(dialog->MaskEdit1->isEnabled() && dialog->CheckBox10->isEnabled());
        QCOMPARE(m_timeWindowCalls, 1);
        QVERIFY(m_timeWindow);
        dialog->CheckBox20->click();
        QVERIFY(!m_timeWindow && !dialog->MaskEdit2->isEnabled());

        Settings().prevent_sleep = true;
        dialog->close();
        dialog->show();
        dialog->chkPreventSleep->click();
        QVERIFY(!Settings().prevent_sleep);
        // Turned on while an upload may run: the window takes the lock at once, not at the next start.
        dialog->chkPreventSleep->click();
        QCOMPARE(m_keepAwake, (QList<bool>{false, true}));
        // Off by default; each change reaches the window at once.
        QVERIFY(!dialog->chkPauseMetered->isChecked());
        dialog->chkPauseMetered->click();
        dialog->chkPauseMetered->click();
        QCOMPARE(m_meteredChanges, (QList<bool>{true, false}));

        dialog->CheckBox7->click();
        dialog->CheckBox22->click();
        QVERIFY(Settings().upozorneni && Settings().balloon);
        QVERIFY(dialog->Button12->isEnabled() && dialog->Button33->isEnabled());
        dialog->Button12->click();
        dialog->Button33->click();
        QCOMPARE(m_alerts, (QStringList{QStringLiteral("Upload completed|2|%1").arg(Settings().upozorneni_cas),
                                        QStringLiteral("preview: file.rar|0|%1").arg(Settings().balloon_time)}));
    }

    void notificationServiceBox()
    {
        Settings().desktop_notifications = true;
        auto dialog = makeDialog();
        dialog->show();
        // isVisible() is true only for a control on the current page, so the page is selected
        // before the check.
        dialog->SelectPage(3);
        QVERIFY(dialog->chkDesktopNotifications->isVisible());
        QVERIFY(dialog->chkDesktopNotifications->isChecked());
        dialog->chkDesktopNotifications->click();
        QVERIFY(!Settings().desktop_notifications);
        dialog->chkDesktopNotifications->click();
        QVERIFY(Settings().desktop_notifications);
    }

    // The boxes mirror the autostart entry on disk, which is read when the dialog is shown. After
    // each outside change to the entry the dialog is therefore closed and shown again.
    void autostartBoxes()
    {
        auto dialog = makeDialog();
        const QString program = dialog->Integration()->ProgramPath();
        dialog->show();
        dialog->CheckBox12->click();
        QCOMPARE(ReadAutostart(program), AutostartState::On);
        dialog->CheckBox13->click();
        QCOMPARE(ReadAutostart(program), AutostartState::Minimized);
        dialog->CheckBox12->click(); // "Minimize" alone removes the entry
        QVERIFY(!QFileInfo::exists(AutostartEntryPath()));
        // The box keeps its tick although the entry is gone, since minimizing has no effect
        // without autostart.
        QVERIFY(dialog->CheckBox13->isChecked());

        // Another copy's entry shows both boxes off.
        QVERIFY(WriteAutostart(QStringLiteral("/opt/other/VidobranaUploader"), AutostartState::Minimized));
        dialog->close();
        dialog->show();
        QVERIFY(!dialog->CheckBox12->isChecked() && !dialog->CheckBox13->isChecked());
        QVERIFY(WriteAutostart(program, AutostartState::Minimized));
        dialog->close();
        dialog->show();
        QVERIFY(dialog->CheckBox12->isChecked() && dialog->CheckBox13->isChecked());

        // The desktop's own switch turned the entry off: both boxes show off.
        const QByteArray written = [] {
            // Reads the entry as the program wrote it, to serve as the base of both rounds below.
            // A file that cannot be opened gives an empty array, which the check for the replaced
            // text then rejects.
            QFile entry(AutostartEntryPath());
            return entry.open(QIODevice::ReadOnly) ? entry.readAll() : QByteArray();
        }();
        // The first pair flips the desktop's switch in place; the second adds a Hidden line after
        // an existing one.
        for (const auto &[from, to] : {std::pair{"X-GNOME-Autostart-enabled=true", "X-GNOME-Autostart-enabled=false"},
                                       std::pair{"Terminal=false", "Terminal=false\nHidden=true"}}) {
            QVERIFY(written.contains(from));
            QFile entry(AutostartEntryPath());
            QVERIFY(entry.open(QIODevice::WriteOnly));
            // replace() changes the array it is called on, so it works on a copy. The second round
            // thus starts from the enabled entry and tests Hidden=true alone.
            entry.write(QByteArray(written).replace(from, to));
            entry.close();
            dialog->close();
            dialog->show();
            QVERIFY2(!dialog->CheckBox12->isChecked() && !dialog->CheckBox13->isChecked(), to);
        }
    }

    void shellExtensionButtons()
    {
        ScopedScriptedPrompt prompt;
        auto dialog = makeDialog();
        DesktopIntegrationPage *page = dialog->Integration();
        // No helper beside the program: nothing happens.
        page->Button13->click();
        QVERIFY(prompt.prompt.asked.isEmpty());
        QVERIFY(ReadRegisteredProgramPath().isEmpty());

        // The helper is looked for in the program's folder, so a program path in the helper's own
        // folder is enough to find it.
        const QString program =
            QFileInfo(QStringLiteral(VU_SHELL_PATH)).absolutePath() + QStringLiteral("/VidobranaUploader");
        page->SetProgramPath(program);
        page->Button13->click();
        QCOMPARE(ReadRegisteredProgramPath(), program);
        QVERIFY(page->Button13->isEnabled() && page->Button14->isEnabled());
        page->Button14->click();
        QVERIFY(ReadRegisteredProgramPath().isEmpty());
        QCOMPARE(prompt.prompt.asked.size(), 2);
        QVERIFY(prompt.prompt.asked[0].contains(QStringLiteral("Context menu created")));
        QVERIFY(prompt.prompt.asked[1].contains(QStringLiteral("Context menu removed")));

        // The helper fails (a malformed Thunar file): "Path" is left as it was.
        QFile actions(m_home->path() + QStringLiteral("/config/Thunar/uca.xml"));
        QVERIFY(QDir().mkpath(QFileInfo(actions).absolutePath()));
        QVERIFY(actions.open(QIODevice::WriteOnly));
        actions.write("<actions><action>");
        actions.close();
        page->Button13->click();
        QVERIFY(prompt.prompt.asked.last().contains(QStringLiteral("Failed to create context menu")));
        QVERIFY(ReadRegisteredProgramPath().isEmpty());
        // The failed creation left no record, so one is written by hand to give the failing
        // removal something to keep.
        QVERIFY(WriteRegisteredProgramPath(program));
        page->Button14->click();
        QVERIFY(prompt.prompt.asked.last().contains(QStringLiteral("Failed to remove context menu")));
        QCOMPARE(ReadRegisteredProgramPath(), program);
    }

    // The record of the program cannot be written or removed (a folder stands in its place): the
    // failure is reported and the file-manager entries stay as they were.
    void shellExtensionRecordFails()
    {
        ScopedScriptedPrompt prompt;
        auto dialog = makeDialog();
        DesktopIntegrationPage *page = dialog->Integration();
        page->SetProgramPath(QFileInfo(QStringLiteral(VU_SHELL_PATH)).absolutePath() +
                             QStringLiteral("/VidobranaUploader"));
        const QString actions = m_home->path() + QStringLiteral("/config/Thunar/uca.xml");
        const QString record = m_home->path() + QStringLiteral("/config/VidobranaUploader/registry.ini");
        // Everything goes into the user's own folders.
        QVERIFY(page->lblAdvanced->text().contains(QStringLiteral("no admin privileges are needed")));

        // Creates a folder named like the record file, so the record cannot be written. The
        // helper's output must then be absent as well.
        QVERIFY(QDir().mkpath(record));
        page->Button13->click();
        QVERIFY(prompt.prompt.asked.last().contains(QStringLiteral("Failed to create context menu")));
        QVERIFY(!QFileInfo::exists(actions));

        QVERIFY(QDir(record).removeRecursively());
        page->Button13->click();
        QVERIFY(prompt.prompt.asked.last().contains(QStringLiteral("Context menu created")));
        // The subfolder keeps the folder from being empty, so removing it as a file or as an empty
        // folder fails.
        QVERIFY(QFile::remove(record) && QDir().mkpath(record + QStringLiteral("/kept")));
        page->Button14->click();
        QVERIFY(prompt.prompt.asked.last().contains(QStringLiteral("Failed to remove context menu")));
        QFile kept(actions);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QVERIFY(kept.readAll().contains("<unique-id>vidobrana-uploader</unique-id>"));
    }

    void settingsMove_data()
    {
        QTest::addColumn<QString>("choice"); // the radio button picked, or "none"
        QTest::addColumn<bool>("targetBecomesFile");
        QTest::addColumn<bool>("moved");
        QTest::newRow("program folder to local") << "RadioButton9" << false << true;
        // Without a new folder picked, the button still closes the program and the settings stay
        // where they are.
        QTest::newRow("no radio") << "none" << false << false;
        QTest::newRow("target made a file after showing") << "RadioButton9" << true << false;
    }

    void settingsMove()
    {
        QFETCH(QString, choice);
        QFETCH(bool, targetBecomesFile);
        QFETCH(bool, moved);
        ScopedScriptedPrompt prompt;
        const QString old = programFolderFile();
        Settings().pokusy_max = 7;
        m_store = std::make_unique<SettingsStore>(Settings(), m_defaults);
        m_store->Open(old);
        // The path is worked out from FilePath() on each call, so the companion is written beside
        // whichever settings file is current at that moment.
        m_store->CompanionWrite = [this] {
            DocumentWrite write;
            write.path = CompanionFile::PathBeside(m_store->FilePath());
            write.document = QJsonObject{{QStringLiteral("7"), QStringLiteral("/videos/a.mp4")}};
            return write;
        };
        QVERIFY(m_store->SaveSettings());
        QVERIFY(QFileInfo::exists(old));

        auto dialog = makeDialog();
        dialog->show();
        dialog->SelectPage(4);
        QVERIFY(dialog->RadioButton8->isChecked());
        QVERIFY(dialog->RadioButton9->isEnabled());
        const QString localFolder = dialog->lblDirLocal->text();
        QCOMPARE(localFolder, m_home->path() + QStringLiteral("/config/VidobranaUploader/"));
        if (choice != QLatin1String("none"))
            dialog->findChild<QRadioButton *>(choice)->click();
        else
            dialog->RadioButton8->setChecked(false), dialog->RadioButton8->setEnabled(false);
        if (targetBecomesFile) {
            // The button was enabled while the folder could still be used. Now a plain file takes
            // the folder's name, without its trailing slash, and the move fails only when the
            // settings are saved.
            QDir(localFolder).removeRecursively();
            QFile blocker(localFolder.chopped(1));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        dialog->Button72->click();
        QCOMPARE(m_mainClosed, 1);
        // Changed after the click, so finding 0 in the file instead of 7 proves that the closing
        // save wrote it. This holds for the failed move too: SaveSettings() returns false, yet the
        // old file has the new value.
        Settings().pokusy_max = 0;
        QCOMPARE(m_store->SaveSettings(), !targetBecomesFile);

        const QString target = localFolder + SettingsFileName();
        const QString where = moved ? target : old;
        QCOMPARE(QFileInfo::exists(old), !moved);
        QCOMPARE(QFileInfo(target).isFile(), moved);
        TJSONfile file(where, SettingsPassphrase());
        QVERIFY(!file.LoadFailed());
        // A missing key would read as -1, so 0 can only come from the file.
        QCOMPARE(file.ReadInt64(QStringLiteral("nastaveni"), QStringLiteral("pokusy_max"), -1), 0);
        QCOMPARE(m_store->FilePath(), where);
        QCOMPARE(prompt.prompt.asked.filter(QStringLiteral("Failed to load/save settings!")).size(),
                 targetBecomesFile ? 1 : 0);
        // The companion file follows the settings file.
        QVERIFY(QFileInfo::exists(CompanionFile::PathBeside(where)));
        QCOMPARE(QFileInfo::exists(CompanionFile::PathBeside(old)), !moved);
    }

    // The next start would not find settings moved there: the move is refused, nothing is deleted.
    void moveRefusedWhereTheNextStartDoesNotLook_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<bool>("programFolderSearched");
        QTest::addColumn<QString>("message");
        QTest::newRow("program folder the start skips")
            << "RadioButton8" << false << "the program does not look for them there";
        QTest::newRow("another file read first") << "RadioButton10" << true << "would read another settings file first";
    }

    void moveRefusedWhereTheNextStartDoesNotLook()
    {
        QFETCH(QString, choice);
        QFETCH(bool, programFolderSearched);
        QFETCH(QString, message);
        ScopedScriptedPrompt prompt;
        const QString local = m_home->path() + QStringLiteral("/config/VidobranaUploader/") + SettingsFileName();
        // Settings live in the program's folder, with a forgotten copy in the user's folder, or in the
        // user's folder of a program installed where the start never looks.
        const QString current = programFolderSearched ? programFolderFile() : local;
        // Makes the start's search skip the program folder, whatever path is asked about.
        if (!programFolderSearched)
            SetProgramFolderProbe([](const QString &) { return false; });
        QVERIFY(QDir().mkpath(QFileInfo(local).absolutePath()));
        // An empty file in the user's folder. In the first row it is the current settings file,
        // which the save below fills; in the second it is the forgotten copy found before the
        // common folder.
        QFile stale(local);
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();
        m_store = std::make_unique<SettingsStore>(Settings(), m_defaults);
        m_store->Open(current);
        QVERIFY(m_store->SaveSettings());

        auto dialog = makeDialog();
        dialog->show();
        dialog->SelectPage(4);
        auto *radio = dialog->findChild<QRadioButton *>(choice);
        // The choice is offered as usual; the refusal comes only when the button is pressed.
        QVERIFY(radio->isEnabled());
        radio->click();
        dialog->Button72->click();
        // Put back before the checks, because a failing one returns at once and would leave the
        // probe set for later tests.
        SetProgramFolderProbe(nullptr);
        QCOMPARE(prompt.prompt.asked.size(), 1);
        QVERIFY2(prompt.prompt.asked.first().contains(message), qPrintable(prompt.prompt.asked.first()));
        QCOMPARE(m_mainClosed, 0);
        QVERIFY(dialog->isVisible());
        // An empty target means that a later save stays in the current folder.
        QCOMPARE(m_store->MoveTarget(), QString());
        QVERIFY(QFileInfo::exists(current));
    }

    // Looking at the page makes no folder: the write test takes away what it made.
    void showingThePageMakesNoFolder()
    {
        // Neither folder exists, nor does their parent "fresh", so the write test has several
        // levels to create and take away. Checking the parent at the end also catches a level left
        // behind.
        const QString config = m_home->path() + QStringLiteral("/fresh/config");
        const QString common = m_home->path() + QStringLiteral("/fresh/common/");
        qputenv("XDG_CONFIG_HOME", config.toLocal8Bit());
        qputenv("VIDOBRANA_TEST_COMMON_DATA", common.toLocal8Bit());
        auto dialog = makeDialog();
        dialog->show();
        dialog->SelectPage(4);
        QVERIFY(dialog->RadioButton9->isEnabled());
        QVERIFY(dialog->RadioButton10->isEnabled());
        QCOMPARE(dialog->lblDirLocal->text(), config + QStringLiteral("/VidobranaUploader/"));
        QVERIFY(!QFileInfo::exists(m_home->path() + QStringLiteral("/fresh")));
    }

    void candidateUnderAFileIsDisabled()
    {
        // No folder can be created below a plain file, so the user's folder is ruled out while the
        // common one stays available.
        QFile blocker(m_home->path() + QStringLiteral("/plainfile"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        qputenv("XDG_CONFIG_HOME", blocker.fileName().toLocal8Bit());
        auto dialog = makeDialog();
        dialog->show();
        dialog->SelectPage(4);
        QVERIFY(!dialog->RadioButton9->isEnabled());
        QVERIFY(dialog->RadioButton10->isEnabled());
    }
};

QTEST_MAIN(TestSettingsDialog)
#include "tst_settingsdialog.moc"
