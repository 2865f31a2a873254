#pragma once

#include "core/secretstore.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

// Which passwords of the settings live in the installed keyring (core/secretstore.h) in place of the
// file. Nothing here waits: reads, writes and removals are asked and their answers taken whenever they
// come, so a save never depends on the keyring being quick. The rules:
// - a password leaves the file only once the keyring has confirmed that it holds exactly that password;
// - an entry is removed only when this run has read it, and only if it still holds what was read;
// - an empty member whose entry could not be read is written back empty, as the file had it;
// - keys carry the settings file's own identifier, so two files (or two copies) never share an entry.
// Without a keyring, or when it fails, passwords stay in the file as they always were, and one log
// line says why.
class KeyringPasswords final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(KeyringPasswords)

public:
    enum class Keyring
    {
        None,    // no keyring installed
        Unknown, // not answered yet, within the bound
        Answers, // its last answer was no failure
        Fails,   // refused, or an answer is overdue
    };
    enum class Password
    {
        NotAsked, // the file has it, or nobody asked
        Awaited,  // asked, within the bound
        Overdue,  // asked, and the keyring is past the bound
        Unreadable,
        Read, // this run knows what the entry holds
    };

    explicit KeyringPasswords(QObject *parent = nullptr);

    // The settings file's identifier, asked for when a key is first needed.
    void SetFileId(std::function<QString()> id) { m_fileId = std::move(id); }
    QString AccountKey(const QByteArray &userName) const;
    QString ProxyKey() const;
    // The keys of the version that keyed entries by e-mail alone.
    static QString OldAccountKey(const QByteArray &userName);
    static QString OldProxyKey();

    // How long a call may go unanswered before the keyring counts as not answering (its late answer is
    // still taken).
    void SetAnswerBound(int ms) { m_boundMs = ms; }

    // Asks for the password of an empty member: under key, else under oldKey, whose entry is then moved
    // to key. A password found comes by passwordRead, however late.
    void Fetch(const QString &key, const QString &oldKey);
    Password State(const QString &key) const;
    // What the file keeps for the password: empty once the keyring holds it, else the password (and
    // the keyring is asked to take it). Trusted entries are read again, so a lost one is noticed.
    QString ForFile(const QString &key, const QString &password);
    // Asks the keyring to take the password unless it is known to hold it already, so that it can leave
    // the file at the next write.
    void Offer(const QString &key, const QString &password);
    // The entry of a password the settings dropped (an account signed out or removed).
    void Forget(const QString &key);
    // Asks the keyring once, without waiting, when it has not been asked yet.
    Keyring KeyringState();
    // Entries under old keys that were copied to their new key go now.
    void RemoveMovedEntries();

signals:
    // The keyring holds this password for key (a read answered, maybe late).
    void passwordRead(const QString &key, const QString &password);
    // The keyring confirmed that it now holds password for key.
    void stored(const QString &key, const QString &password);
    // An entry trusted to hold password does not any more: the file has to keep it again.
    void unconfirmed(const QString &key, const QString &password);
    void stateChanged();

private:
    struct Entry
    {
        bool known = false; // value is what the keyring holds; empty: no entry
        QString value;
        bool reading = false;
        bool overdue = false;
        bool failed = false;
        bool forgetting = false;
        int writes = 0;       // writes started, so that an older decision can see a newer one
        QString writingValue; // the last write asked and not answered
    };

    void ReadAnswered(int call, const QString &key, const QString &oldKey, int writes, SecretStore::Answer answer,
                      const QString &secret, const QString &error);
    void ReadOld(const QString &key, const QString &oldKey, int writes);
    void StartWrite(const QString &key, const QString &password);
    void Verify(const QString &key, const QString &password);
    void RemoveIfHolds(const QString &key, const QString &expected);
    int Begin();
    bool End(int call);
    void Note(bool ok, const QString &what, const QString &error);

    std::function<QString()> m_fileId;
    int m_boundMs = 5000;
    QHash<QString, Entry> m_entries;
    QHash<QString, QString> m_moved;                      // old key -> the password copied from it
    QHash<QString, std::pair<QString, QString>> m_moving; // new key -> old key and password, until written
    QSet<int> m_unanswered;
    int m_calls = 0;
    std::optional<bool> m_answered;
};
