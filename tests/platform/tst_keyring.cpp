#include "core/errorlog.h"
#include "core/jsonfile.h"
#include "core/secretstore.h"
#include "core/settings.h"
#include "core/settingskeys.h"
#include "maintenance/settingsdialog.h"
#include "platform/keyring.h"
#include "testsupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>

namespace {

const QString Service = QStringLiteral("Vidobrana Uploader");

std::shared_ptr<TAcc> Account(const QByteArray &userName, const QByteArray &password)
{
    auto account = std::make_shared<TAcc>();
    account->UserName = userName;
    account->Password = password;
    account->Used = true;
    account->Status = 0;
    account->SetToken("token-" + userName);
    return account;
}

// A settings object, upload defaults and a store over one file, as one program run has them.
struct Run
{
    explicit Run(const QString &path)
    {
        store.Passwords().SetAnswerBound(1500);
        store.Open(path);
        store.LoadAll();
    }
    // Signed in to these accounts (user name, password) with SaveLogin on, a proxy with a user name.
    bool Save(const QList<std::pair<QByteArray, QByteArray>> &accounts, const QString &proxyPassword)
    {
        settings.SaveLogin = true;
        for (const auto &[userName, password] : accounts)
            settings.Accounts.AddOrReplace(Account(userName, password));
        settings.proxy_name = QStringLiteral("proxyuser");
        settings.proxy_pass = proxyPassword;
        return store.SaveSettings();
    }
    QString Key(const QByteArray &userName) { return store.Passwords().AccountKey(userName); }
    QByteArray Password(int index) const
    {
        return index < settings.Accounts.Count() ? settings.Accounts.Items(index)->Password : QByteArray("(none)");
    }
    AppSettings settings;
    TProfileSettings defaults;
    SettingsStore store{settings, defaults};
};

// The deciphered settings file as text, to look for a password anywhere in it.
QByteArray FileText(const QString &path)
{
    TJSONfile doc(path, SettingsPassphrase());
    return QJsonDocument(doc.Document()).toJson(QJsonDocument::Compact);
}

QString Member(const QString &path, const char *section, const QString &key)
{
    TJSONfile doc(path, SettingsPassphrase());
    return doc.Document().value(QLatin1String(section)).toObject().value(key).toString();
}

// Which line of the settings dialog's proxy page says where the passwords are: "keyring", "file",
// "noanswer", "proxyfile", or "" while the keyring has not answered yet.
QString PasswordLine(const TForm_settings &dialog)
{
    QStringList shown;
    const std::pair<QLabel *, const char *> lines[] = {{dialog.lblPassKeyring, "keyring"},
                                                       {dialog.lblPassFile, "file"},
                                                       {dialog.lblPassNoAnswer, "noanswer"},
                                                       {dialog.lblPassProxyFile, "proxyfile"}};
    for (const auto &[label, name] : lines) {
        if (!label->isHidden())
            shown << QLatin1String(name);
    }
    return shown.join(u'+');
}

std::unique_ptr<TForm_settings> OpenDialog(AppSettings &settings, SettingsStore &store)
{
    SettingsDialogHooks hooks;
    hooks.settingsStore = [&store] { return &store; };
    auto dialog = std::make_unique<TForm_settings>(settings, hooks);
    dialog->show();
    return dialog;
}

} // namespace

// The settings keep their passwords in a real keyring: gnome-keyring-daemon on a private session bus
// that activates nothing, under a private home, so the user's own keyring is never reached. Freezing the
// daemon (SIGSTOP) stands for an unlock prompt nobody answers yet.
class TestKeyring : public QObject
{
    Q_OBJECT

private:
    // What the keyring holds for the key, asked with another client than the program's.
    QString Entry(const QString &key)
    {
        QProcess tool;
        tool.start(QStringLiteral("secret-tool"),
                   {QStringLiteral("lookup"), QStringLiteral("user"), key, QStringLiteral("server"), Service});
        tool.waitForFinished(10000);
        return QString::fromUtf8(tool.readAllStandardOutput());
    }
    void Signal(int signal) { ::kill(pid_t(m_keyring.processId()), signal); }
    // Every call asked before this one has been answered: the keyring answers in order.
    void WaitForAnswers()
    {
        bool answered = false;
        m_store->Read(QStringLiteral("nobody"),
                      [&answered](SecretStore::Answer, const QString &, const QString &) { answered = true; });
        QTRY_VERIFY_WITH_TIMEOUT(answered, 15000);
    }
    // A file whose accounts and proxy password are in the keyring and no longer in the file.
    void Prepare(const QString &path, const QList<std::pair<QByteArray, QByteArray>> &accounts,
                 const QString &proxyPassword)
    {
        Run run(path);
        QVERIFY(run.Save(accounts, proxyPassword));
        WaitForAnswers();
        QVERIFY(run.store.SaveSettings());
        for (int i = 0; i < accounts.size(); ++i)
            QCOMPARE(Member(path, SectionAccounts, QStringLiteral("%1_userpass").arg(i)), QString());
        QCOMPARE(Member(path, SectionGeneral, QStringLiteral("proxy_pass")), QString());
    }

    std::unique_ptr<SandboxHome> m_home;
    QTemporaryDir m_files;
    QProcess m_bus;
    QProcess m_keyring;
    std::unique_ptr<SecretStore> m_store;
    QString m_path;

private slots:
    void initTestCase()
    {
        m_home = std::make_unique<SandboxHome>();
        qunsetenv("XDG_CURRENT_DESKTOP");
        qunsetenv("DESKTOP_SESSION");
        const QString config = m_home->path() + QStringLiteral("/bus.conf");
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                  "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                  "<busconfig><type>session</type><listen>unix:path=%1/bus</listen>"
                                  "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                  "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                       .arg(m_home->path())
                       .toUtf8());
        file.close();
        m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config,
                                                    QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        QVERIFY2(m_bus.waitForReadyRead(10000), "dbus-daemon did not start");
        const QByteArray address = m_bus.readLine().trimmed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);

        // An empty password on stdin makes and unlocks the login keyring.
        m_keyring.start(
            QStringLiteral("gnome-keyring-daemon"),
            {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        QVERIFY2(m_keyring.waitForStarted(10000), "gnome-keyring-daemon is missing (scripts/install-deps)");
        m_keyring.write("\n");
        m_keyring.closeWriteChannel();
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("keyring"));
        QTRY_VERIFY_WITH_TIMEOUT(bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")),
                                 10000);

        m_store = CreateKeyring();
        SetSecretStore(m_store.get());
    }

    void cleanupTestCase()
    {
        SetSecretStore(nullptr);
        Signal(SIGCONT);
        for (QProcess *process : {&m_keyring, &m_bus}) {
            process->terminate();
            process->waitForFinished(5000);
        }
    }

    // A failed case must not leave the daemon stopped for the next one.
    void cleanup() { Signal(SIGCONT); }

    void init()
    {
        static int count = 0;
        m_path = m_files.filePath(QStringLiteral("settings%1.nast").arg(++count));
        ErrorLog().clear();
    }

    // A password signed in with during the run is handed to the keyring then: the one save at the end
    // keeps it out of the file.
    void offeredBeforeTheSave()
    {
        {
            Run run(m_path);
            run.settings.SaveLogin = true;
            run.settings.Accounts.AddOrReplace(Account("new@example.com", "nove-heslo"));
            run.settings.proxy_name = QStringLiteral("proxyuser");
            run.settings.proxy_pass = QStringLiteral("nove-proxy");
            run.store.OfferPasswords();
            WaitForAnswers();
            QVERIFY(run.store.SaveSettings());
        }
        QVERIFY(FileText(m_path).contains("new@example.com"));
        QVERIFY(!FileText(m_path).contains("nove-"));
        Run next(m_path);
        QTRY_COMPARE(next.Password(0), QByteArray("nove-heslo"));
        QTRY_COMPARE(next.settings.proxy_pass, QStringLiteral("nove-proxy"));
    }

    // A password leaves the file only once the keyring has confirmed it; the next run reads it back.
    void storedAndReadBack()
    {
        {
            Run run(m_path);
            QVERIFY(run.Save({{"anna@example.com", "heslo-anny"}, {"petr@example.com", "petrovo heslo ž"}},
                             QStringLiteral("proxy-heslo")));
            QVERIFY(FileText(m_path).contains("heslo-anny"));
            WaitForAnswers();
            QCOMPARE(Entry(run.Key("anna@example.com")), QStringLiteral("heslo-anny"));
            QCOMPARE(Entry(run.store.Passwords().ProxyKey()), QStringLiteral("proxy-heslo"));
            QCOMPARE(Entry(run.Key("petr@example.com")), QStringLiteral("petrovo heslo ž"));
            auto dialog = OpenDialog(run.settings, run.store);
            QCOMPARE(PasswordLine(*dialog), QStringLiteral("keyring"));
            // Without a user name the proxy password is the file's.
            dialog->LabeledEdit2->clear();
            QTest::keyClicks(dialog->LabeledEdit2, QStringLiteral("x"));
            QTest::keyClick(dialog->LabeledEdit2, Qt::Key_Backspace);
            QCOMPARE(PasswordLine(*dialog), QStringLiteral("proxyfile"));
            QTest::keyClicks(dialog->LabeledEdit2, QStringLiteral("proxyuser"));
            QVERIFY(run.store.SaveSettings());
        }
        const QByteArray text = FileText(m_path);
        QVERIFY(text.contains("anna@example.com"));
        for (const char *password : {"heslo-anny", "petrovo heslo", "proxy-heslo"})
            QVERIFY2(!text.contains(password), password);

        Run next(m_path);
        QTRY_COMPARE(next.Password(1), QByteArray("petrovo heslo ž"));
        QCOMPARE(next.Password(0), QByteArray("heslo-anny"));
        QCOMPARE(next.settings.proxy_pass, QStringLiteral("proxy-heslo"));
        QVERIFY(ErrorLog().isEmpty());
    }

    // A file of an earlier version keeps its passwords in the file: they move over once the keyring has
    // them.
    void oldFileMigrated()
    {
        QJsonObject old{
            {QStringLiteral("nastaveni"), QJsonObject{{QStringLiteral("SaveLogin"), true},
                                                      {QStringLiteral("proxy_name"), QStringLiteral("olduser")},
                                                      {QStringLiteral("proxy_pass"), QStringLiteral("stare-proxy")}}},
            {QStringLiteral("hostingA"), QJsonObject{{QStringLiteral("counter"), 1},
                                                     {QStringLiteral("0_username"), QStringLiteral("old@example.com")},
                                                     {QStringLiteral("0_userpass"), QStringLiteral("stare-heslo")},
                                                     {QStringLiteral("0_status"), 0}}}};
        QBuffer input, output, errors;
        input.setData(QJsonDocument(old).toJson());
        input.open(QIODevice::ReadOnly);
        output.open(QIODevice::WriteOnly);
        errors.open(QIODevice::WriteOnly);
        QCOMPARE(RunSettingsTool({QStringLiteral("write"), m_path}, input, output, errors), 0);
        {
            // Handed to the keyring at the load, so the one save at the end finds them there.
            Run run(m_path);
            QCOMPARE(run.Password(0), QByteArray("stare-heslo"));
            QCOMPARE(run.settings.proxy_pass, QStringLiteral("stare-proxy"));
            WaitForAnswers();
            QCOMPARE(Entry(run.Key("old@example.com")), QStringLiteral("stare-heslo"));
            QCOMPARE(Entry(run.store.Passwords().ProxyKey()), QStringLiteral("stare-proxy"));
            QVERIFY(run.store.SaveSettings());
        }
        QCOMPARE(Member(m_path, SectionAccounts, QStringLiteral("0_userpass")), QString());
        QCOMPARE(Member(m_path, SectionGeneral, QStringLiteral("proxy_pass")), QString());
        QVERIFY(!FileText(m_path).contains("stare-"));

        Run next(m_path);
        QTRY_COMPARE(next.Password(0), QByteArray("stare-heslo"));
        QTRY_COMPARE(next.settings.proxy_pass, QStringLiteral("stare-proxy"));
    }

    // Entries of the version that keyed them by e-mail alone are found and moved to this file's keys.
    void oldEntryMoved()
    {
        // As the earlier version wrote them.
        for (const auto &[key, secret] : {std::pair{QStringLiteral("moved@example.com"), QStringLiteral("presunuto")},
                                          std::pair{QStringLiteral("proxy"), QStringLiteral("proxy-presunuto")}}) {
            bool ok = false;
            m_store->Write(key, secret, [&ok](bool written, const QString &) { ok = written; });
            QTRY_VERIFY(ok);
        }
        QJsonObject old{
            {QStringLiteral("nastaveni"), QJsonObject{{QStringLiteral("SaveLogin"), true},
                                                      {QStringLiteral("proxy_name"), QStringLiteral("olduser")},
                                                      {QStringLiteral("proxy_pass"), QString()}}},
            {QStringLiteral("hostingA"),
             QJsonObject{{QStringLiteral("counter"), 1},
                         {QStringLiteral("0_username"), QStringLiteral("moved@example.com")},
                         {QStringLiteral("0_userpass"), QString()}}}};
        QBuffer input, output, errors;
        input.setData(QJsonDocument(old).toJson());
        input.open(QIODevice::ReadOnly);
        output.open(QIODevice::WriteOnly);
        errors.open(QIODevice::WriteOnly);
        QCOMPARE(RunSettingsTool({QStringLiteral("write"), m_path}, input, output, errors), 0);
        {
            Run run(m_path);
            // Read under the old key after the new one: a second round of answers.
            QTRY_COMPARE(run.Password(0), QByteArray("presunuto"));
            QTRY_COMPARE(run.settings.proxy_pass, QStringLiteral("proxy-presunuto"));
            WaitForAnswers();
            QCOMPARE(Entry(run.Key("moved@example.com")), QStringLiteral("presunuto"));
            QCOMPARE(Entry(run.store.Passwords().ProxyKey()), QStringLiteral("proxy-presunuto"));
            // The old entries stay until the file names its own keys.
            QCOMPARE(Entry(QStringLiteral("moved@example.com")), QStringLiteral("presunuto"));
            QVERIFY(run.store.SaveSettings());
            QTRY_COMPARE(Entry(QStringLiteral("moved@example.com")), QString());
            QTRY_COMPARE(Entry(QStringLiteral("proxy")), QString());
        }
        QVERIFY(!FileText(m_path).contains("presunuto"));
        Run next(m_path);
        WaitForAnswers();
        QCOMPARE(next.Password(0), QByteArray("presunuto"));
        QCOMPARE(next.settings.proxy_pass, QStringLiteral("proxy-presunuto"));
    }

    // Signing out with SaveLogin off empties the account list at the save: its entry goes too, as does
    // the proxy's when its password is cleared.
    void signOutRemovesEntries()
    {
        Prepare(m_path, {{"out@example.com", "odhlasit"}, {"stays@example.com", "zustava"}},
                QStringLiteral("proxy-pryc"));
        QString outKey, proxyKey;
        {
            Run run(m_path);
            QTRY_COMPARE(run.Password(1), QByteArray("zustava"));
            QTRY_COMPARE(run.settings.proxy_pass, QStringLiteral("proxy-pryc"));
            outKey = run.Key("out@example.com");
            proxyKey = run.store.Passwords().ProxyKey();
            run.settings.proxy_pass.clear();
            run.settings.SaveLogin = false;
            QVERIFY(run.store.SaveSettings());
            QTRY_COMPARE(Entry(outKey), QString());
            QTRY_COMPARE(Entry(run.Key("stays@example.com")), QString());
            QTRY_COMPARE(Entry(proxyKey), QString());
        }
        Run next(m_path);
        QCOMPARE(next.settings.Accounts.Count(), 0);
        QCOMPARE(next.settings.proxy_pass, QString());
    }

    // Two settings files with one account: each has its own entry, and one signing out leaves the
    // other's password where it was.
    void twoFilesOneAccount()
    {
        const QString other = m_files.filePath(QStringLiteral("other.nast"));
        Prepare(m_path, {{"shared@example.com", "heslo-prvni"}}, QStringLiteral("proxy-prvni"));
        Prepare(other, {{"shared@example.com", "heslo-druhe"}}, QStringLiteral("proxy-druhe"));
        {
            Run first(m_path);
            QTRY_COMPARE(first.Password(0), QByteArray("heslo-prvni"));
            QTRY_COMPARE(first.settings.proxy_pass, QStringLiteral("proxy-prvni"));
            first.settings.SaveLogin = false;
            first.settings.proxy_pass.clear();
            QVERIFY(first.store.SaveSettings());
            QTRY_COMPARE(Entry(first.Key("shared@example.com")), QString());
            WaitForAnswers();
        }
        Run second(other);
        QTRY_COMPARE(second.Password(0), QByteArray("heslo-druhe"));
        QTRY_COMPARE(second.settings.proxy_pass, QStringLiteral("proxy-druhe"));
    }

    // Two copies of the program on one file: one signs out and removes the entry; the other, trusting
    // what it read, notices at its save and puts the password back.
    void entryLostBehindTheRunsBack()
    {
        Prepare(m_path, {{"twice@example.com", "dvakrat"}}, QString());
        Run stays(m_path);
        QTRY_COMPARE(stays.Password(0), QByteArray("dvakrat"));
        {
            Run leaves(m_path);
            QTRY_COMPARE(leaves.Password(0), QByteArray("dvakrat"));
            leaves.settings.SaveLogin = false;
            QVERIFY(leaves.store.SaveSettings());
            QTRY_COMPARE(Entry(leaves.Key("twice@example.com")), QString());
        }
        QVERIFY(stays.store.SaveSettings());
        WaitForAnswers(); // the entry read again
        WaitForAnswers(); // and written again
        QCOMPARE(Entry(stays.Key("twice@example.com")), QStringLiteral("dvakrat"));
        // Until then the file held it again; now the keyring does.
        QVERIFY(stays.store.SaveSettings());
        QVERIFY(!FileText(m_path).contains("dvakrat"));
        Run next(m_path);
        QTRY_COMPARE(next.Password(0), QByteArray("dvakrat"));
    }

    // A keyring that answers late (an unlock prompt): within the bound nothing is claimed, past it the
    // passwords count as unread and a save changes nothing of the file's; the late answer fills them.
    void lateAnswerTaken()
    {
        Prepare(m_path, {{"locked@example.com", "zamceno"}}, QStringLiteral("proxy-zamceno"));
        ErrorLog().clear();
        Signal(SIGSTOP);
        Run run(m_path);
        const QString key = run.Key("locked@example.com");
        QCOMPARE(run.settings.Accounts.Count(), 1);
        const TAcc &account = *run.settings.Accounts.Items(0);
        QCOMPARE(account.Password, QByteArray());
        QCOMPARE(account.GetToken(), QByteArray("token-locked@example.com"));
        QCOMPARE(account.Status, quint8(0));
        QCOMPARE(run.store.Passwords().State(key), KeyringPasswords::Password::Awaited);
        auto dialog = OpenDialog(run.settings, run.store);
        QCOMPARE(PasswordLine(*dialog), QString());
        QTRY_COMPARE(run.store.Passwords().State(key), KeyringPasswords::Password::Overdue);
        QCOMPARE(PasswordLine(*dialog), QStringLiteral("noanswer"));
        QCOMPARE(ErrorLog().size(), 1);
        QVERIFY(ErrorLog().first().contains(QStringLiteral("keyring")));

        QVERIFY(run.store.SaveSettings());
        QCOMPARE(Member(m_path, SectionAccounts, QStringLiteral("0_username")), QStringLiteral("locked@example.com"));
        QCOMPARE(Member(m_path, SectionAccounts, QStringLiteral("0_userpass")), QString());
        QCOMPARE(Member(m_path, SectionGeneral, QStringLiteral("proxy_pass")), QString());

        Signal(SIGCONT);
        QTRY_COMPARE_WITH_TIMEOUT(run.Password(0), QByteArray("zamceno"), 15000);
        QCOMPARE(run.settings.Accounts.Items(0)->GetToken(), QByteArray("token-locked@example.com"));
        QTRY_COMPARE(run.settings.proxy_pass, QStringLiteral("proxy-zamceno"));
        QTRY_COMPARE(PasswordLine(*dialog), QStringLiteral("keyring"));
        QCOMPARE(Entry(key), QStringLiteral("zamceno"));
    }

    // Accounts dropped while their passwords were never read keep their entries.
    void unreadEntryNeverRemoved()
    {
        Prepare(m_path, {{"unread@example.com", "necteno"}}, QString());
        Signal(SIGSTOP);
        QString key;
        {
            Run run(m_path);
            key = run.Key("unread@example.com");
            run.settings.SaveLogin = false;
            QVERIFY(run.store.SaveSettings());
        }
        Signal(SIGCONT);
        WaitForAnswers();
        QCOMPARE(Entry(key), QStringLiteral("necteno"));
    }

    // A save asks the keyring and goes on: nothing else of the program runs in its middle, and the new
    // password stays in the file until the keyring, answering later, has it.
    void saveRunsNothingElse()
    {
        Signal(SIGSTOP);
        Run run(m_path);
        bool ranInside = false;
        QTimer::singleShot(0, &run.store.Passwords(), [&ranInside] { ranInside = true; });
        QVERIFY(run.Save({{"slow@example.com", "pomale"}}, QStringLiteral("proxy-pomale")));
        QVERIFY(!ranInside);
        QCOMPARE(Member(m_path, SectionAccounts, QStringLiteral("0_userpass")), QStringLiteral("pomale"));
        QCOMPARE(Member(m_path, SectionGeneral, QStringLiteral("proxy_pass")), QStringLiteral("proxy-pomale"));
        QTRY_COMPARE(ErrorLog().size(), 1);
        QVERIFY(!ErrorLog().first().contains(QStringLiteral("pomale")));
        Signal(SIGCONT);
        WaitForAnswers();
        QCOMPARE(Entry(run.Key("slow@example.com")), QStringLiteral("pomale"));
        QVERIFY(run.store.SaveSettings());
        QVERIFY(!FileText(m_path).contains("pomale"));
    }

    // No Secret Service on the bus: the file as before, nothing lost. Last, as it ends the daemon.
    void noSecretServiceKeepsFile()
    {
        m_keyring.terminate();
        QVERIFY(m_keyring.waitForFinished(5000));
        {
            Run run(m_path);
            QVERIFY(run.Save({{"nokeyring@example.com", "bez-klicenky"}}, QStringLiteral("proxy-bez")));
            auto dialog = OpenDialog(run.settings, run.store);
            QTRY_COMPARE(PasswordLine(*dialog), QStringLiteral("noanswer"));
            QVERIFY(run.store.SaveSettings());
        }
        QCOMPARE(Member(m_path, SectionAccounts, QStringLiteral("0_userpass")), QStringLiteral("bez-klicenky"));
        QCOMPARE(Member(m_path, SectionGeneral, QStringLiteral("proxy_pass")), QStringLiteral("proxy-bez"));
        Run next(m_path);
        QCOMPARE(next.Password(0), QByteArray("bez-klicenky"));
        QCOMPARE(next.settings.proxy_pass, QStringLiteral("proxy-bez"));
    }
};

QTEST_MAIN(TestKeyring)
#include "tst_keyring.moc"
