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
#include <QProcess>
#include <QTemporaryDir>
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

// Which line of the settings dialog's proxy page says where the passwords are: "keyring" or "file".
QString DialogPasswordLine(AppSettings &settings, SettingsStore &store)
{
    SettingsDialogHooks hooks;
    hooks.settingsStore = [&store] { return &store; };
    TForm_settings dialog(settings, hooks);
    dialog.show();
    QStringList shown;
    if (!dialog.lblPassKeyring->isHidden())
        shown << QStringLiteral("keyring");
    if (!dialog.lblPassFile->isHidden())
        shown << QStringLiteral("file");
    return shown.join(u'+');
}

} // namespace

// The settings keep their passwords in a real keyring: gnome-keyring-daemon on a private session bus
// that activates nothing, under a private home, so the user's own keyring is never reached.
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
    // After a stop: the late answer of the request that ran out of time has come.
    void WaitForAnswers()
    {
        QString secret;
        QTRY_VERIFY_WITH_TIMEOUT(m_store->Read(QStringLiteral("nobody"), &secret) != SecretStore::Answer::Failed,
                                 10000);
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

        m_store = CreateKeyring(1500);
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

    // Stored in the keyring with the file's members empty, and read back by the next run.
    void storedAndReadBack()
    {
        {
            Run run(m_path);
            QVERIFY(run.Save({{"anna@example.com", "heslo-anny"}, {"petr@example.com", "petrovo heslo ž"}},
                             QStringLiteral("proxy-heslo")));
            QCOMPARE(DialogPasswordLine(run.settings, run.store), QStringLiteral("keyring"));
        }
        QCOMPARE(Entry(QStringLiteral("anna@example.com")), QStringLiteral("heslo-anny"));
        QCOMPARE(Entry(QStringLiteral("petr@example.com")), QStringLiteral("petrovo heslo ž"));
        QCOMPARE(Entry(QStringLiteral("proxy")), QStringLiteral("proxy-heslo"));
        const QByteArray text = FileText(m_path);
        QVERIFY(text.contains("anna@example.com"));
        for (const char *password : {"heslo-anny", "petrovo heslo", "proxy-heslo"})
            QVERIFY2(!text.contains(password), password);

        Run next(m_path);
        QCOMPARE(next.settings.Accounts.Count(), 2);
        QCOMPARE(next.settings.Accounts.Items(0)->Password, QByteArray("heslo-anny"));
        QCOMPARE(next.settings.Accounts.Items(1)->Password, QByteArray("petrovo heslo ž"));
        QCOMPARE(next.settings.proxy_pass, QStringLiteral("proxy-heslo"));
        QVERIFY(ErrorLog().isEmpty());
    }

    // A file of an earlier version keeps its passwords in the file: the first save moves them over.
    void oldFileMigratedAtFirstSave()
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
            Run run(m_path);
            QCOMPARE(run.settings.Accounts.Items(0)->Password, QByteArray("stare-heslo"));
            QCOMPARE(run.settings.proxy_pass, QStringLiteral("stare-proxy"));
            QCOMPARE(Entry(QStringLiteral("old@example.com")), QString());
            QVERIFY(run.store.SaveSettings());
        }
        QCOMPARE(Entry(QStringLiteral("old@example.com")), QStringLiteral("stare-heslo"));
        QCOMPARE(Entry(QStringLiteral("proxy")), QStringLiteral("stare-proxy"));
        QCOMPARE(Member(m_path, SectionAccounts, QStringLiteral("0_userpass")), QString());
        QCOMPARE(Member(m_path, SectionGeneral, QStringLiteral("proxy_pass")), QString());
        QVERIFY(!FileText(m_path).contains("stare-"));

        Run next(m_path);
        QCOMPARE(next.settings.Accounts.Items(0)->Password, QByteArray("stare-heslo"));
        QCOMPARE(next.settings.proxy_pass, QStringLiteral("stare-proxy"));
    }

    // Signing out with SaveLogin off empties the account list at the save: its entry goes too, as does
    // the proxy's when its password is cleared.
    void signOutRemovesEntries()
    {
        {
            Run run(m_path);
            QVERIFY(run.Save({{"out@example.com", "odhlasit"}, {"stays@example.com", "zustava"}},
                             QStringLiteral("proxy-pryc")));
        }
        QCOMPARE(Entry(QStringLiteral("out@example.com")), QStringLiteral("odhlasit"));
        {
            Run run(m_path);
            run.settings.proxy_pass.clear();
            run.settings.SaveLogin = false;
            QVERIFY(run.store.SaveSettings());
        }
        QCOMPARE(Entry(QStringLiteral("out@example.com")), QString());
        QCOMPARE(Entry(QStringLiteral("stays@example.com")), QString());
        QCOMPARE(Entry(QStringLiteral("proxy")), QString());
        Run next(m_path);
        QCOMPARE(next.settings.Accounts.Count(), 0);
        QCOMPARE(next.settings.proxy_pass, QString());
    }

    // A keyring that cannot be read at the start: the account loads with its token, and the save that
    // follows neither puts an empty password anywhere nor removes the entry.
    void unreadableKeyringKeepsAccount()
    {
        {
            Run run(m_path);
            QVERIFY(run.Save({{"locked@example.com", "zamceno"}}, QString()));
        }
        Signal(SIGSTOP);
        {
            Run run(m_path);
            QCOMPARE(run.settings.Accounts.Count(), 1);
            const TAcc &account = *run.settings.Accounts.Items(0);
            QCOMPARE(account.UserName, QByteArray("locked@example.com"));
            QCOMPARE(account.Password, QByteArray());
            QCOMPARE(account.GetToken(), QByteArray("token-locked@example.com"));
            QCOMPARE(account.Status, quint8(0));
            QVERIFY(run.store.SaveSettings());
            QVERIFY(!run.store.PasswordsInKeyring());
        }
        QCOMPARE(ErrorLog().size(), 1);
        QVERIFY(ErrorLog().first().contains(QStringLiteral("keyring")));
        Signal(SIGCONT);
        WaitForAnswers();
        QCOMPARE(Entry(QStringLiteral("locked@example.com")), QStringLiteral("zamceno"));
        Run next(m_path);
        QCOMPARE(next.settings.Accounts.Items(0)->Password, QByteArray("zamceno"));
    }

    // A keyring that does not answer at the save: the passwords stay in the file, within the time-out.
    void unansweringKeyringKeepsPasswordsInFile()
    {
        Signal(SIGSTOP);
        {
            Run run(m_path);
            QVERIFY(run.Save({{"slow@example.com", "pomale"}}, QStringLiteral("proxy-pomale")));
        }
        QCOMPARE(Member(m_path, SectionAccounts, QStringLiteral("0_userpass")), QStringLiteral("pomale"));
        QCOMPARE(Member(m_path, SectionGeneral, QStringLiteral("proxy_pass")), QStringLiteral("proxy-pomale"));
        QCOMPARE(ErrorLog().size(), 1);
        QVERIFY(!ErrorLog().first().contains(QStringLiteral("pomale")));
        Signal(SIGCONT);
        WaitForAnswers();
    }

    // No Secret Service on the bus: the file as before, nothing lost. Last, as it ends the daemon.
    void noSecretServiceKeepsFile()
    {
        m_keyring.terminate();
        QVERIFY(m_keyring.waitForFinished(5000));
        {
            Run run(m_path);
            QVERIFY(run.Save({{"nokeyring@example.com", "bez-klicenky"}}, QStringLiteral("proxy-bez")));
            QCOMPARE(DialogPasswordLine(run.settings, run.store), QStringLiteral("file"));
        }
        QCOMPARE(Member(m_path, SectionAccounts, QStringLiteral("0_userpass")), QStringLiteral("bez-klicenky"));
        QCOMPARE(Member(m_path, SectionGeneral, QStringLiteral("proxy_pass")), QStringLiteral("proxy-bez"));
        Run next(m_path);
        QCOMPARE(next.settings.Accounts.Items(0)->Password, QByteArray("bez-klicenky"));
        QCOMPARE(next.settings.proxy_pass, QStringLiteral("proxy-bez"));
    }
};

QTEST_MAIN(TestKeyring)
#include "tst_keyring.moc"
