#include "mainwindow/logindialog.h"

#include "core/funkce.h"
#include "core/jsonfile.h"
#include "core/messages.h"
#include "core/settings.h"
#include "core/settingskeys.h"
#include "core/uploadmodel.h"
#include "heldkeyring.h"
#include "mainwindow/formtranslation.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/mainwindow_account.h"
#include "mainwindow/mainwindow_frame.h"
#include "mainwindow/mainwindow_version.h"
#include "service/signin.h"
#include "service/versioncheck.h"
#include "testsupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace {

const char kEmail[] = "demo@vidobrana.test";
const char kPassword[] = "demo";
const char kWrongText[] = "Byl zadán špatný e-mail nebo heslo.";

std::shared_ptr<TAcc> MakeAccount(const QByteArray &name, const QByteArray &password, quint8 status)
{
    auto account = std::make_shared<TAcc>();
    account->UserName = name;
    account->Password = password;
    account->Status = status;
    return account;
}

// One run of the program over a settings file whose account's password is in the keyring and whose
// token the service no longer accepts; the keyring has not answered yet.
struct KeyringRun
{
    KeyringRun(const QString &path, int boundMs)
    {
        store.Passwords().SetAnswerBound(boundMs);
        store.Open(path);
        store.LoadAll();
        wiring.SetKeyring(&store.Passwords());
        wiring.SetCloseRequest([this] { ++closeRequests; });
    }
    AppSettings settings;
    TProfileSettings defaults;
    SettingsStore store{settings, defaults};
    QWidget window;
    AccountWiring wiring{window, settings};
    int closeRequests = 0;
};

QString Member(const QString &path, const QString &key)
{
    TJSONfile doc(path, SettingsPassphrase());
    return doc.Document().value(QLatin1String(SectionAccounts)).toObject().value(key).toString();
}

} // namespace

class TestLoginDialog : public QObject
{
    Q_OBJECT

    SimServer m_sim;
    std::unique_ptr<SandboxHome> m_home;

    static void fillIn(TfrmLogin &dialog, const QString &email, const QString &password)
    {
        dialog.lbledtName->clear();
        dialog.lbledtPass->clear();
        QTest::keyClicks(dialog.lbledtName, email);
        QTest::keyClicks(dialog.lbledtPass, password);
    }

private slots:
    void initTestCase()
    {
        m_home = std::make_unique<SandboxHome>();
        QVERIFY2(m_sim.start({QStringLiteral("--user"), QString::fromLatin1(kEmail) + u':' + QLatin1String(kPassword)}),
                 qPrintable(m_sim.errorOutput()));
        qputenv("VIDOBRANA_API_URL", m_sim.baseUrl().toUtf8());
        InstallSignIn();
    }

    void init()
    {
        QVERIFY(m_sim.resetFaults());
        QVERIFY(m_sim.clearJournal());
    }

    void controls()
    {
        AppSettings settings;
        TfrmLogin dialog(settings);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Přihlášení"));
        QCOMPARE(dialog.lblName->text(), QStringLiteral("e-mail: "));
        QCOMPARE(dialog.lblPass->text(), QStringLiteral("heslo: "));
        QCOMPARE(dialog.chkSave->text(), QStringLiteral("Uložit"));
        QCOMPARE(dialog.btnLogin->text(), QStringLiteral("Přihlásit se"));
        QCOMPARE(dialog.btnExit->text(), QStringLiteral("Konec"));
        QCOMPARE(dialog.btnSettings->toolTip(), QStringLiteral("Settings"));
        QCOMPARE(dialog.lblMessage->text(), QString::fromUtf8(kWrongText));
        QCOMPARE(dialog.lbledtPass->echoMode(), QLineEdit::Password);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(!dialog.lblMessage->isVisible());
        QVERIFY(!dialog.imgProgress->isVisible());

        // "Uložit" is the setting itself.
        QTest::mouseClick(dialog.chkSave, Qt::LeftButton, {}, QPoint(6, dialog.chkSave->height() / 2));
        QVERIFY(settings.SaveLogin);
        QTest::mouseClick(dialog.chkSave, Qt::LeftButton, {}, QPoint(6, dialog.chkSave->height() / 2));
        QVERIFY(!settings.SaveLogin);

        // Settings open through the window's settings command, over the dialog.
        QWidget *openedOver = nullptr;
        dialog.SetSettingsOpener([&](QWidget *parent) { openedOver = parent; });
        QTest::mouseClick(dialog.btnSettings, Qt::LeftButton);
        QCOMPARE(openedOver, &dialog);
    }

    // The way of starting the sign-in does not matter; the answer decides whether the dialog stays.
    void signIn_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("byEnter");
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("wrong password, button") << "wrong" << false << QJsonObject() << false;
        QTest::newRow("wrong password, Enter") << "wrong" << true << QJsonObject() << false;
        QTest::newRow("service error") << kPassword << false
                                       << QJsonObject{{"path", "/api/users/login"}, {"status", 503}} << false;
        QTest::newRow("right password, button") << kPassword << false << QJsonObject() << true;
        QTest::newRow("right password, Enter") << kPassword << true << QJsonObject() << true;
    }

    void signIn()
    {
        QFETCH(QString, password);
        QFETCH(bool, byEnter);
        QFETCH(QJsonObject, fault);
        QFETCH(bool, accepted);
        if (!fault.isEmpty())
            QVERIFY(m_sim.setFault(fault));

        AppSettings settings;
        // Another account that stays in the list; the new one takes the "in use" mark from it.
        auto other = MakeAccount("other@vidobrana.test", "x", 0);
        other->Used = true;
        settings.Accounts.AddOrReplace(other);
        TfrmLogin dialog(settings);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QSignalSpy finished(&dialog, &QDialog::finished);
        fillIn(dialog, QString::fromLatin1(kEmail), password);

        if (byEnter)
            QTest::keyClick(dialog.lbledtPass, Qt::Key_Return);
        else
            QTest::mouseClick(dialog.btnLogin, Qt::LeftButton);
        // While the worker runs the inputs are locked and the busy sign shows.
        QVERIFY(!dialog.btnLogin->isEnabled());
        QVERIFY(!dialog.lbledtName->isEnabled());
        QVERIFY(!dialog.lbledtPass->isEnabled());
        QVERIFY(!dialog.chkSave->isEnabled());
        QVERIFY(dialog.imgProgress->isVisible());
        // Enter again while it runs starts no second sign-in.
        QTest::keyClick(dialog.lbledtPass, Qt::Key_Return);

        QTRY_VERIFY_WITH_TIMEOUT(dialog.btnLogin->isEnabled(), 30000);
        QVERIFY(dialog.lbledtName->isEnabled() && dialog.lbledtPass->isEnabled() && dialog.chkSave->isEnabled());
        QVERIFY(!dialog.imgProgress->isVisible());
        QCOMPARE(m_sim.journal(QStringLiteral("/api/users/login")).size(), 1);

        if (accepted) {
            QCOMPARE(finished.size(), 1);
            QCOMPARE(finished.first().first().toInt(), int(QDialog::Accepted));
            QVERIFY(!dialog.isVisible());
            QCOMPARE(settings.Accounts.Count(), 2);
            // The account just signed in with is the first, the one every call takes.
            QCOMPARE(settings.Accounts.FindByUserName(kEmail), 0);
            TAcc *account = settings.Accounts.Items(0);
            QCOMPARE(account->Status, quint8(0));
            QVERIFY(account->Used);
            QVERIFY(!other->Used);
            QVERIFY(!account->GetToken().isEmpty());
            QCOMPARE(account->Password, QByteArray(kPassword));
        } else {
            QVERIFY(dialog.isVisible());
            // The service's refusal says the password is wrong; another failure says what failed.
            QLabel *shown = password == QLatin1String("wrong") ? dialog.lblMessage : dialog.lblFailure;
            QLabel *hidden = shown == dialog.lblMessage ? dialog.lblFailure : dialog.lblMessage;
            QVERIFY(shown->isVisible());
            QVERIFY(!hidden->isVisible());
            QCOMPARE(finished.size(), 0);
            QCOMPARE(settings.Accounts.Count(), 1);
            QVERIFY(other->Used);
            // A new attempt hides the old message.
            QTest::mouseClick(dialog.btnLogin, Qt::LeftButton);
            QVERIFY(!shown->isVisible());
            QTRY_VERIFY_WITH_TIMEOUT(dialog.btnLogin->isEnabled(), 30000);
            QVERIFY(shown->isVisible());
        }
    }

    // Only the service's refusal is "wrong e-mail or password"; other failures are named, in the
    // translation's language.
    void failureSaysWhatFailed_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("text");
        QTest::newRow("service error") << "503"
                                       << "Přihlášení se nezdařilo: služba neodpověděla správně.";
        QTest::newRow("service not reachable") << "closed"
                                               << "Služba neodpověděla. Zkontrolujte připojení k internetu.";
        QTest::newRow("proxy port closed") << "proxy closed"
                                           << "Proxy server odmítl spojení. Zkontrolujte nastavení proxy.";
        QTest::newRow("proxy name unknown") << "proxy unknown"
                                            << "Název serveru nebyl nalezen. Zkontrolujte připojení nebo proxy.";
    }

    void failureSaysWhatFailed()
    {
        QFETCH(QString, setup);
        QFETCH(QString, text);
        QVERIFY(LoadTranslationText(TranslationResource(1029)));
        const auto english = qScopeGuard([] { ClearTranslation(); });
        const QByteArray api = qgetenv("VIDOBRANA_API_URL");
        const auto restore = qScopeGuard([&api] { qputenv("VIDOBRANA_API_URL", api); });
        AppSettings settings;
        if (setup == "503") {
            QVERIFY(m_sim.setFault({{"path", "/api/users/login"}, {"status", 503}}));
        } else if (setup == "closed") {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            qputenv("VIDOBRANA_API_URL", "http://127.0.0.1:" + QByteArray::number(probe.serverPort()));
        } else {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            settings.proxy_enabled = true;
            settings.proxy_server =
                setup == "proxy closed" ? QStringLiteral("127.0.0.1") : QStringLiteral("no-such-proxy.invalid");
            settings.proxy_port = QString::number(probe.serverPort());
        }
        TfrmLogin dialog(settings);
        TranslateNewForm(dialog);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        fillIn(dialog, QString::fromLatin1(kEmail), QString::fromLatin1(kPassword));
        QTest::mouseClick(dialog.btnLogin, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(dialog.btnLogin->isEnabled(), 30000);
        QVERIFY(!dialog.imgProgress->isVisible());
        QVERIFY(!dialog.lblMessage->isVisible());
        QVERIFY(dialog.lblFailure->isVisible());
        QCOMPARE(dialog.lblFailure->text(), text);
        QCOMPARE(settings.Accounts.Count(), 0);
    }

    // Every way of leaving the dialog without signing in asks the window to close, once.
    void leavingEndsTheProgram_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Escape in the e-mail edit") << "escape-name";
        QTest::newRow("Escape in the password edit") << "escape-pass";
        QTest::newRow("Konec") << "button";
        QTest::newRow("closing the window") << "close";
    }

    void leavingEndsTheProgram()
    {
        QFETCH(QString, how);
        AppSettings settings;
        QWidget window;
        window.show();
        AccountWiring wiring(window, settings);
        int closeRequests = 0;
        wiring.SetCloseRequest([&] { ++closeRequests; });
        QSignalSpy signedIn(&wiring, &AccountWiring::signedIn);

        wiring.EnsureSignedIn();
        QPointer<TfrmLogin> dialog = wiring.Dialog();
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QVERIFY(dialog->isModal());
        // Asked again while it is up: still one dialog.
        wiring.EnsureSignedIn();
        QCOMPARE(wiring.Dialog(), dialog.data());

        if (how == QLatin1String("escape-name"))
            QTest::keyClick(dialog->lbledtName, Qt::Key_Escape);
        else if (how == QLatin1String("escape-pass"))
            QTest::keyClick(dialog->lbledtPass, Qt::Key_Escape);
        else if (how == QLatin1String("button"))
            QTest::mouseClick(dialog->btnExit, Qt::LeftButton);
        else
            dialog->close();

        QCOMPARE(closeRequests, 1);
        QCOMPARE(signedIn.size(), 0);
        QVERIFY(!wiring.Dialog());
        QTRY_VERIFY(!dialog); // deleted once closed
        QCOMPARE(settings.Accounts.Count(), 0);
    }

    void ensureSignedIn()
    {
        AppSettings settings;
        QWidget window;
        AccountWiring wiring(window, settings);
        int closeRequests = 0;
        wiring.SetCloseRequest([&] { ++closeRequests; });

        // A signed-in first account: no dialog.
        settings.Accounts.AddOrReplace(MakeAccount(kEmail, kPassword, 0));
        wiring.EnsureSignedIn();
        QVERIFY(!wiring.Dialog());

        // Not confirmed: the dialog comes with the stored e-mail, and "Uložit" off.
        settings.Accounts.Items(0)->Status = 2;
        settings.SaveLogin = true;
        wiring.EnsureSignedIn();
        TfrmLogin *dialog = wiring.Dialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->lbledtName->text(), QString::fromLatin1(kEmail));
        QVERIFY(dialog->lbledtPass->text().isEmpty());
        QVERIFY(!dialog->chkSave->isChecked());
        QVERIFY(!settings.SaveLogin);

        QSignalSpy signedIn(&wiring, &AccountWiring::signedIn);
        QTest::keyClicks(dialog->lbledtPass, QString::fromLatin1(kPassword));
        QTest::keyClick(dialog->lbledtPass, Qt::Key_Enter, Qt::KeypadModifier);
        QVERIFY(signedIn.wait(30000));
        QCOMPARE(closeRequests, 0);
        QCOMPARE(settings.Accounts.Count(), 1);
        QCOMPARE(settings.Accounts.Items(0)->Status, quint8(0));
    }

    // The periodic check confirms or loses the first account.
    void accountCheck_data()
    {
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<bool>("confirmed");
        QTest::addColumn<bool>("dialog");
        QTest::addColumn<int>("status");
        QTest::newRow("stale token, stored credentials")
            << QByteArray(kPassword) << QJsonObject() << true << false << 0;
        QTest::newRow("password changed meanwhile") << QByteArray("old") << QJsonObject() << false << true << 2;
        QTest::newRow("service down: stays signed in")
            << QByteArray(kPassword) << QJsonObject{{"path", "/api/me/"}, {"status", 502}} << true << false << 0;
    }

    void accountCheck()
    {
        QFETCH(QByteArray, password);
        QFETCH(QJsonObject, fault);
        AppSettings settings;
        QWidget window;
        AccountWiring wiring(window, settings);
        wiring.SetCloseRequest([] {});
        auto account = MakeAccount(kEmail, password, 0);
        account->SetToken(m_sim.login(QString::fromLatin1(kEmail), QString::fromLatin1(kPassword)).toUtf8());
        QVERIFY(m_sim.invalidateTokens());
        settings.Accounts.AddOrReplace(account);
        if (!fault.isEmpty())
            QVERIFY(m_sim.setFault(fault));

        QSignalSpy confirmed(&wiring, &AccountWiring::accountConfirmed);
        QSignalSpy lost(&wiring, &AccountWiring::accountLost);
        THttpThread *worker = wiring.AccountCheck();
        QVERIFY(worker);
        QSignalSpy freed(worker, &THttpThread::OnFree);
        QVERIFY(freed.wait(30000));
        QCOMPARE(lost.size() + confirmed.size(), 1);
        QTEST(confirmed.size() == 1, "confirmed");
        QTEST(wiring.Dialog() != nullptr, "dialog");
        QTEST(int(account->Status), "status");
    }

    void checkAfterSignOutChangesNothing()
    {
        AppSettings settings;
        QWidget window;
        AccountWiring wiring(window, settings);
        wiring.SetCloseRequest([] {});
        settings.Accounts.AddOrReplace(MakeAccount(kEmail, "wrong", 0));
        QVERIFY(m_sim.setFault({{"path", "/api/users/login"}, {"delay_ms", 300}}));
        QSignalSpy lost(&wiring, &AccountWiring::accountLost);
        THttpThread *worker = wiring.AccountCheck();
        QVERIFY(worker);
        QSignalSpy freed(worker, &THttpThread::OnFree);
        wiring.btnLogoutClick();
        TfrmLogin *dialog = wiring.Dialog();
        QVERIFY(dialog);
        // The refused answer about the signed-out account arrives later and is not acted on.
        QVERIFY(freed.wait(30000));
        QCOMPARE(m_sim.journal(QStringLiteral("/api/users/login")).size(), 1);
        QCOMPARE(lost.size(), 0);
        QCOMPARE(wiring.Dialog(), dialog);
        QVERIFY(dialog->lbledtName->text().isEmpty());
    }

    // Signing out with "Uložit" off and quitting leaves no account in the settings file.
    void signOutLeavesNoAccountInTheFile()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("test.nast"));
        {
            AppSettings settings;
            TProfileSettings defaults;
            SettingsStore store(settings, defaults);
            QVERIFY(store.Open(path));
            settings.SaveLogin = true;
            settings.Accounts.AddOrReplace(MakeAccount(kEmail, kPassword, 0));
            QVERIFY(store.SaveSettings());
        }
        {
            AppSettings settings;
            TProfileSettings defaults;
            SettingsStore store(settings, defaults);
            QVERIFY(store.Open(path));
            store.LoadAll();
            QCOMPARE(settings.Accounts.Count(), 1);
            QWidget window;
            AccountWiring wiring(window, settings);
            bool quit = false;
            wiring.SetCloseRequest([&] { quit = true; });
            wiring.btnLogoutClick();
            QCOMPARE(settings.Accounts.Count(), 0);
            QVERIFY(wiring.Dialog());
            QTest::keyClick(wiring.Dialog()->lbledtPass, Qt::Key_Escape);
            QVERIFY(quit);
            QVERIFY(store.SaveSettings());
        }
        AppSettings settings;
        TProfileSettings defaults;
        SettingsStore store(settings, defaults);
        QVERIFY(store.Open(path));
        store.LoadAll();
        QCOMPARE(settings.Accounts.Count(), 0);
    }

    // A file whose account's password is in the keyring only, with a token the service has dropped.
    void PrepareKeyringFile(const QString &path, HeldKeyring &keyring)
    {
        AppSettings settings;
        TProfileSettings defaults;
        SettingsStore store(settings, defaults);
        QVERIFY(store.Open(path));
        store.LoadAll();
        settings.SaveLogin = true;
        auto account = MakeAccount(kEmail, kPassword, 0);
        account->SetToken(m_sim.login(QString::fromLatin1(kEmail), QString::fromLatin1(kPassword)).toUtf8());
        settings.Accounts.AddOrReplace(account);
        QVERIFY(store.SaveSettings());
        keyring.AnswerAll();
        QVERIFY(store.SaveSettings());
        QCOMPARE(Member(path, QStringLiteral("0_userpass")), QString());
        QVERIFY(m_sim.invalidateTokens());
    }

    // The token is refused while the keyring has not given the password yet: no dialog is forced, and
    // the password, when it comes, signs in; a dialog forced after the keyring's bound is then closed.
    void latePasswordSignsIn_data()
    {
        QTest::addColumn<bool>("pastBound");
        QTest::newRow("within the bound") << false;
        QTest::newRow("after the bound, dialog up") << true;
    }

    void latePasswordSignsIn()
    {
        QFETCH(bool, pastBound);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("keyring.nast"));
        HeldKeyring keyring;
        SetSecretStore(&keyring);
        PrepareKeyringFile(path, keyring);
        KeyringRun run(path, pastBound ? 200 : 60000);
        QCOMPARE(run.settings.Accounts.Items(0)->Password, QByteArray());

        QSignalSpy confirmed(&run.wiring, &AccountWiring::accountConfirmed);
        QSignalSpy signedIn(&run.wiring, &AccountWiring::signedIn);
        QSignalSpy lost(&run.wiring, &AccountWiring::accountLost);
        QVERIFY(run.wiring.AccountCheck());
        QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, 30000);
        QVERIFY(!run.wiring.Dialog());
        if (pastBound) {
            QTRY_VERIFY(run.wiring.Dialog());
            QVERIFY(!run.settings.SaveLogin);
        }
        keyring.AnswerAll();
        QTRY_COMPARE_WITH_TIMEOUT(confirmed.size(), 1, 30000);
        QCOMPARE(run.settings.Accounts.Items(0)->Password, QByteArray(kPassword));
        QCOMPARE(run.settings.Accounts.Items(0)->Status, quint8(0));
        QTRY_VERIFY(!run.wiring.Dialog());
        QCOMPARE(signedIn.size(), pastBound ? 1 : 0);
        QCOMPARE(run.closeRequests, 0);
        QVERIFY(run.settings.SaveLogin);
        SetSecretStore(nullptr);
    }

    // A proxy password that comes late runs the account check again, through the proxy settings that now
    // have it.
    void lateProxyPasswordChecksAgain()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("proxy.nast"));
        HeldKeyring keyring;
        SetSecretStore(&keyring);
        {
            AppSettings settings;
            TProfileSettings defaults;
            SettingsStore store(settings, defaults);
            QVERIFY(store.Open(path));
            store.LoadAll();
            settings.proxy_enabled = false; // the check goes straight to the service
            settings.proxy_name = QStringLiteral("proxyuser");
            settings.proxy_pass = QStringLiteral("proxy-heslo");
            settings.SaveLogin = true;
            auto account = MakeAccount(kEmail, kPassword, 0);
            account->SetToken(m_sim.login(QString::fromLatin1(kEmail), QString::fromLatin1(kPassword)).toUtf8());
            settings.Accounts.AddOrReplace(account);
            store.OfferPasswords();
            keyring.AnswerAll();
            QVERIFY(store.SaveSettings());
        }
        QVERIFY(m_sim.clearJournal());
        // Signed in on its token: only the proxy's password makes a check run.
        KeyringRun run(path, 60000);
        QCOMPARE(run.settings.proxy_pass, QString());
        QCOMPARE(run.settings.Accounts.Items(0)->Status, quint8(0));
        QSignalSpy confirmed(&run.wiring, &AccountWiring::accountConfirmed);
        keyring.AnswerAll();
        QCOMPARE(run.settings.proxy_pass, QStringLiteral("proxy-heslo"));
        QTRY_COMPARE_WITH_TIMEOUT(confirmed.size(), 1, 30000);
        QVERIFY(!m_sim.journal(QStringLiteral("/api/me/")).isEmpty());
        QCOMPARE(run.settings.Accounts.Items(0)->Password, QByteArray(kPassword));
        SetSecretStore(nullptr);
    }

    // A keyring that never answers: the dialog comes after the bound, and closing it leaves the account
    // in the file as it was and its entry in the keyring.
    void unreadPasswordKeepsAccount()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("keyring.nast"));
        HeldKeyring keyring;
        SetSecretStore(&keyring);
        PrepareKeyringFile(path, keyring);
        const QHash<QString, QString> entries = keyring.entries;
        {
            KeyringRun run(path, 200);
            QSignalSpy lost(&run.wiring, &AccountWiring::accountLost);
            QVERIFY(run.wiring.AccountCheck());
            QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, 30000);
            QTRY_VERIFY(run.wiring.Dialog());
            QTest::keyClick(run.wiring.Dialog()->lbledtPass, Qt::Key_Escape);
            QCOMPARE(run.closeRequests, 1);
            QVERIFY(run.store.SaveSettings());
        }
        QCOMPARE(Member(path, QStringLiteral("0_username")), QString::fromLatin1(kEmail));
        QCOMPARE(Member(path, QStringLiteral("0_userpass")), QString());
        keyring.AnswerAll();
        QCOMPARE(keyring.entries, entries);
        SetSecretStore(nullptr);
    }

    // The version check gave up while the proxy password was in the keyring: the password, when it
    // comes, makes it ask again (and so serves the start at launch behind it).
    void lateProxyPasswordChecksVersionAgain()
    {
        const QString settingsFile = SettingsFolderCandidates().first() + SettingsFileName();
        QFile::remove(settingsFile);
        Settings().ResetToDefaults();
        HeldKeyring keyring;
        SetSecretStore(&keyring);
        {
            TJSONfile document(settingsFile, SettingsPassphrase());
            document.Document().insert(QStringLiteral("nastaveni"), QJsonObject{{"keyring_id", "t1"},
                                                                                {"SaveLogin", true},
                                                                                {"proxy_enabled", false},
                                                                                {"proxy_name", "proxyuser"},
                                                                                {"proxy_pass", ""}});
            const QString token = m_sim.login(QString::fromLatin1(kEmail), QString::fromLatin1(kPassword));
            document.Document().insert(QStringLiteral("hostingA"), QJsonObject{{"counter", 1},
                                                                               {"0_username", kEmail},
                                                                               {"0_userpass", kPassword},
                                                                               {"0_status", 0},
                                                                               {"0_str", token}});
            QVERIFY(document.Save());
        }
        keyring.entries[QStringLiteral("proxy [t1]")] = QStringLiteral("proxy-heslo");
        QVERIFY(
            m_sim.setFault({{"path", "/api/manager/version"}, {"status", 502}, {"times", VersionCheck::MaxAttempts}}));
        {
            TForm_main form;
            form.Account().SetCloseRequest([] {});
            form.show();
            VersionCheck &check = form.Version().Check();
            QTRY_COMPARE_WITH_TIMEOUT(check.CheckAttempts(), VersionCheck::MaxAttempts, 30000);
            QCOMPARE(check.VersionState(), VersionCheckState::CheckFailed);
            keyring.AnswerAll();
            QCOMPARE(Settings().proxy_pass, QStringLiteral("proxy-heslo"));
            QTRY_VERIFY_WITH_TIMEOUT(VersionAllowsWork(check.VersionState()), 30000);
        }
        SetSecretStore(nullptr);
        Settings().ResetToDefaults();
        QFile::remove(settingsFile);
    }

    // The main window asks for credentials when it is shown without a signed-in account.
    void mainWindowAsksOnShow()
    {
        const QString settingsFile = SettingsFolderCandidates().first() + SettingsFileName();
        QFile::remove(settingsFile);
        Settings().ResetToDefaults();
        QVERIFY(m_sim.seed(QJsonObject{{"folders", QJsonArray{QJsonObject{{"id", 7}, {"name", "zahrada"}}}}}));
        TForm_main form;
        bool quit = false;
        form.Account().SetCloseRequest([&] { quit = true; });
        form.show();
        QTRY_VERIFY(form.Account().Dialog());
        TfrmLogin *dialog = form.Account().Dialog();
        QCOMPARE(dialog->parentWidget(), &form);
        // The start's version and account checks are over before the person has typed anything.
        QTRY_VERIFY_WITH_TIMEOUT(form.Version().Check().VersionState() != VersionCheckState::NotChecked, 20000);
        fillIn(*dialog, QString::fromLatin1(kEmail), QString::fromLatin1(kPassword));
        QTest::keyClick(dialog->lbledtPass, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!form.Account().Dialog(), 30000);
        QVERIFY(!quit);
        QCOMPARE(Settings().Accounts.Count(), 1);
        QCOMPARE(Settings().Accounts.Items(0)->Status, quint8(0));
        // The Upload tab can send to a folder without the library tab ever opened.
        QTRY_VERIFY_WITH_TIMEOUT(form.Frame().cbbFolder->findText(QStringLiteral("zahrada")) >= 0, 20000);

        // Shown again while signed in: no dialog.
        form.hide();
        form.show();
        QCoreApplication::processEvents();
        QVERIFY(!form.Account().Dialog());
        Settings().ResetToDefaults();
        QFile::remove(settingsFile);
    }
};

QTEST_MAIN(TestLoginDialog)
#include "tst_logindialog.moc"
