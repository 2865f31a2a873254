#pragma once

#include <QHash>
#include <QString>

#include <optional>

// Which passwords of the settings live in the installed keyring (core/secretstore.h) in place of the file.
// A password leaves the file only once the keyring has confirmed it holds it; an entry is removed only
// when the settings no longer have its password. Without a keyring, or when it fails, passwords stay in
// the file as they always were, and one log line says why.
class KeyringPasswords
{
public:
    static QString AccountKey(const QByteArray &userName);
    static QString ProxyKey();

    // An empty password from the file is taken from the keyring, where it has one.
    void Fill(const QString &key, QString &password);
    // What the file keeps for the password: empty once the keyring holds it. An empty password removes
    // the entry this run knows of; one the keyring could not be asked about stays.
    QString ForFile(const QString &key, const QString &password);
    // The entry of a password the settings dropped (an account signed out or removed).
    void Forget(const QString &key);
    // True when a keyring is installed and its last answer was no failure; asks it once when it has
    // not been asked yet.
    bool KeyringAnswers();

private:
    bool Note(bool ok, const QString &what);

    // What the keyring holds as far as this run knows; an empty value: nothing.
    QHash<QString, QString> m_known;
    std::optional<bool> m_answered;
};
