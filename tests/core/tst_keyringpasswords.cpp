#include "core/keyringpasswords.h"

#include "core/errorlog.h"
#include "heldkeyring.h"

#include <QSignalSpy>
#include <QtTest>

// The keyring rules against a keyring that answers only when told, so every order of answers and
// decisions can be set up exactly.
class TestKeyringPasswords : public QObject
{
    Q_OBJECT

    HeldKeyring *m_keyring = nullptr;
    std::unique_ptr<HeldKeyring> m_owned;
    std::unique_ptr<KeyringPasswords> m_passwords;
    QString m_key;

private slots:
    void init()
    {
        m_owned = std::make_unique<HeldKeyring>();
        m_keyring = m_owned.get();
        SetSecretStore(m_keyring);
        m_passwords = std::make_unique<KeyringPasswords>();
        m_passwords->SetFileId([] { return QStringLiteral("f1"); });
        m_key = m_passwords->AccountKey("anna@example.com");
        ErrorLog().clear();
    }
    void cleanup()
    {
        m_passwords.reset();
        SetSecretStore(nullptr);
        m_owned.reset();
    }

    void keysPerFile()
    {
        KeyringPasswords other;
        other.SetFileId([] { return QStringLiteral("f2"); });
        QVERIFY(other.AccountKey("anna@example.com") != m_key);
        QVERIFY(other.ProxyKey() != m_passwords->ProxyKey());
        QVERIFY(m_key.startsWith(QStringLiteral("anna@example.com")));
    }

    // The file keeps a password until the keyring has confirmed it; an entry lost later comes back.
    void fileKeepsUntilConfirmed()
    {
        QSignalSpy stored(m_passwords.get(), &KeyringPasswords::stored);
        QSignalSpy unconfirmed(m_passwords.get(), &KeyringPasswords::unconfirmed);
        QCOMPARE(m_passwords->ForFile(m_key, QStringLiteral("p")), QStringLiteral("p"));
        // Asked once, not again while the write is on its way.
        QCOMPARE(m_passwords->ForFile(m_key, QStringLiteral("p")), QStringLiteral("p"));
        QCOMPARE(m_keyring->Held(), 1);
        m_keyring->AnswerAll();
        QCOMPARE(stored.size(), 1);
        QCOMPARE(m_passwords->ForFile(m_key, QStringLiteral("p")), QString());

        m_keyring->entries.remove(m_key); // another copy signed out
        QCOMPARE(m_passwords->ForFile(m_key, QStringLiteral("p")), QString());
        m_keyring->AnswerAll();
        QCOMPARE(unconfirmed.size(), 1);
        QCOMPARE(m_keyring->entries.value(m_key), QStringLiteral("p"));
        QCOMPARE(stored.size(), 2);
    }

    // A read that answers past the bound: the keyring counts as failing meanwhile, and the password is
    // taken when it comes.
    void lateAnswerTaken()
    {
        m_passwords->SetAnswerBound(50);
        m_keyring->entries[m_key] = QStringLiteral("late");
        QSignalSpy read(m_passwords.get(), &KeyringPasswords::passwordRead);
        m_passwords->Fetch(m_key, QString());
        QCOMPARE(m_passwords->State(m_key), KeyringPasswords::Password::Awaited);
        QCOMPARE(m_passwords->KeyringState(), KeyringPasswords::Keyring::Unknown);
        QTRY_COMPARE(m_passwords->State(m_key), KeyringPasswords::Password::Overdue);
        QCOMPARE(m_passwords->KeyringState(), KeyringPasswords::Keyring::Fails);
        QCOMPARE(ErrorLog().size(), 1);
        m_keyring->AnswerAll();
        QCOMPARE(read.size(), 1);
        QCOMPARE(read.first().value(1).toString(), QStringLiteral("late"));
        QCOMPARE(m_passwords->State(m_key), KeyringPasswords::Password::Read);
        QCOMPARE(m_passwords->KeyringState(), KeyringPasswords::Keyring::Answers);
    }

    // Nothing removes an entry this run never read.
    void unreadNeverRemoved()
    {
        m_keyring->entries[m_key] = QStringLiteral("p");
        m_passwords->Fetch(m_key, QString());
        QCOMPARE(m_passwords->ForFile(m_key, QString()), QString());
        m_passwords->Forget(m_key);
        QCOMPARE(m_keyring->Held(), 1); // only the read
        m_keyring->AnswerAll();
        QCOMPARE(m_keyring->entries.value(m_key), QStringLiteral("p"));
    }

    // A removal reads the entry first: one changed by someone else, or written again by this run since
    // the decision, stays.
    void removalChecksFirst_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QString>("left");
        QTest::newRow("unchanged: removed") << ""
                                            << "";
        QTest::newRow("changed by another writer") << "other"
                                                   << "other";
        QTest::newRow("signed in again with it") << "again"
                                                 << "p";
    }
    void removalChecksFirst()
    {
        QFETCH(QString, meanwhile);
        QFETCH(QString, left);
        m_keyring->entries[m_key] = QStringLiteral("p");
        m_passwords->Fetch(m_key, QString());
        m_keyring->AnswerAll();
        m_passwords->Forget(m_key);
        if (meanwhile == QLatin1String("other"))
            m_keyring->entries[m_key] = meanwhile;
        else if (meanwhile == QLatin1String("again"))
            QCOMPARE(m_passwords->ForFile(m_key, QStringLiteral("p")), QStringLiteral("p"));
        m_keyring->AnswerAll();
        QCOMPARE(m_keyring->entries.value(m_key), left);
    }

    // An entry under the old key is moved, and goes only once the new key holds its password; a
    // password written under the new key while the old one was being looked for is newer and stays.
    void oldEntry_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QString>("newEntry");
        QTest::addColumn<bool>("oldLeft");
        QTest::newRow("moved") << ""
                               << "stare" << false;
        QTest::newRow("newer password kept") << "signed in"
                                             << "nove" << true;
        QTest::newRow("old kept until the new is written") << "remove early"
                                                           << "stare" << false;
        QTest::newRow("new key refuses the write") << "refused"
                                                   << "" << true;
    }
    void oldEntry()
    {
        QFETCH(QString, meanwhile);
        const QString oldKey = KeyringPasswords::OldAccountKey("anna@example.com");
        m_keyring->entries[oldKey] = QStringLiteral("stare");
        m_keyring->refuseWrites = meanwhile == QLatin1String("refused");
        QSignalSpy read(m_passwords.get(), &KeyringPasswords::passwordRead);
        m_passwords->Fetch(m_key, oldKey);
        if (meanwhile == QLatin1String("signed in"))
            m_passwords->Offer(m_key, QStringLiteral("nove"));
        if (meanwhile == QLatin1String("remove early")) {
            m_keyring->AnswerOne(); // the new key: nothing
            m_keyring->AnswerOne(); // the old key: found, the write asked
            m_passwords->RemoveMovedEntries();
            m_keyring->AnswerAll();
            QVERIFY(m_keyring->entries.contains(oldKey));
        }
        m_keyring->AnswerAll();
        m_passwords->RemoveMovedEntries();
        m_keyring->AnswerAll();
        QTEST(m_keyring->entries.value(m_key), "newEntry");
        QTEST(m_keyring->entries.contains(oldKey), "oldLeft");
        QCOMPARE(read.size(), meanwhile == QLatin1String("signed in") ? 0 : 1);
    }
};

QTEST_GUILESS_MAIN(TestKeyringPasswords)
#include "tst_keyringpasswords.moc"
