/*
 * Decides for each password whether the keyring or the settings file holds it. Fill and ForFile
 * are the two directions; both keep m_known in step with what the store has confirmed, which lets
 * later calls skip needless writes and removals. The outcome of each store call goes through Note.
 */
#include "core/keyringpasswords.h"

#include "core/errorlog.h"
#include "core/secretstore.h"

QString KeyringPasswords::AccountKey(const QByteArray &userName)
{
    return QString::fromUtf8(userName);
}

// Account keys are e-mail addresses, so this one never meets them.
QString KeyringPasswords::ProxyKey()
{
    return QStringLiteral("proxy");
}

void KeyringPasswords::Fill(const QString &key, QString &password)
{
    SecretStore *store = InstalledSecretStore();
    if (!store || !password.isEmpty())
        return;
    QString secret;
    const SecretStore::Answer answer = store->Read(key, &secret);
    if (!Note(answer != SecretStore::Answer::Failed, QStringLiteral("The password could not be read")))
        return;
    // An empty record means the keyring has no entry. After a failed read there is no record at
    // all, and the key stays unknown.
    m_known[key] = answer == SecretStore::Answer::Found ? secret : QString();
    password = m_known[key];
}

QString KeyringPasswords::ForFile(const QString &key, const QString &password)
{
    SecretStore *store = InstalledSecretStore();
    if (!store)
        return password;
    if (password.isEmpty()) {
        // Without a non-empty record nothing is removed. A failed removal keeps the record, so the
        // next call tries again.
        if (!m_known.value(key).isEmpty() &&
            Note(store->Remove(key), QStringLiteral("A removed password stays in the keyring")))
            m_known[key].clear();
        return QString();
    }
    const auto known = m_known.constFind(key);
    if (known != m_known.cend() && *known == password)
        return QString();
    if (!Note(store->Write(key, password), QStringLiteral("The password stays in the settings file")))
        return password;
    m_known[key] = password;
    return QString();
}

void KeyringPasswords::Forget(const QString &key)
{
    SecretStore *store = InstalledSecretStore();
    // Unlike ForFile, this also removes an entry it has no record of; only a key recorded as empty
    // is skipped.
    const auto known = m_known.constFind(key);
    if (!store || (known != m_known.cend() && known->isEmpty()))
        return;
    if (Note(store->Remove(key), QStringLiteral("A removed password stays in the keyring")))
        m_known[key].clear();
}

bool KeyringPasswords::KeyringAnswers()
{
    SecretStore *store = InstalledSecretStore();
    if (!store)
        return false;
    if (!m_answered) {
        QString secret;
        Note(store->Read(ProxyKey(), &secret) != SecretStore::Answer::Failed,
             QStringLiteral("The keyring does not answer"));
    }
    return *m_answered;
}

// A keyring that keeps failing is logged once, not at every save.
bool KeyringPasswords::Note(bool ok, const QString &what)
{
    // No answer yet counts as a good one, so the very first failure is logged.
    if (!ok && m_answered.value_or(true))
        AddLogLine(what + QStringLiteral(": keyring: ") + InstalledSecretStore()->LastError());
    m_answered = ok;
    return ok;
}
