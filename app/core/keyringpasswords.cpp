#include "core/keyringpasswords.h"

#include "core/errorlog.h"

#include <QPointer>
#include <QTimer>

using Answer = SecretStore::Answer;

KeyringPasswords::KeyringPasswords(QObject *parent)
    : QObject(parent)
{}

// The identifier follows in brackets, so an entry still reads as its e-mail address in a keyring manager.
QString KeyringPasswords::AccountKey(const QByteArray &userName) const
{
    return QStringLiteral("%1 [%2]").arg(QString::fromUtf8(userName), m_fileId ? m_fileId() : QString());
}

QString KeyringPasswords::ProxyKey() const
{
    return QStringLiteral("proxy [%1]").arg(m_fileId ? m_fileId() : QString());
}

QString KeyringPasswords::OldAccountKey(const QByteArray &userName)
{
    return QString::fromUtf8(userName);
}

// Account keys were e-mail addresses, so this one never met them.
QString KeyringPasswords::OldProxyKey()
{
    return QStringLiteral("proxy");
}

void KeyringPasswords::Fetch(const QString &key, const QString &oldKey)
{
    SecretStore *store = InstalledSecretStore();
    if (!store)
        return;
    Entry &entry = m_entries[key];
    entry.reading = true;
    entry.overdue = false;
    entry.failed = false;
    const int call = Begin();
    const int writes = entry.writes;
    store->Read(key, [self = QPointer(this), call, key, oldKey, writes](Answer answer, const QString &secret,
                                                                        const QString &error) {
        if (self)
            self->ReadAnswered(call, key, oldKey, writes, answer, secret, error);
    });
}

void KeyringPasswords::ReadAnswered(int call, const QString &key, const QString &oldKey, int writes, Answer answer,
                                    const QString &secret, const QString &error)
{
    End(call);
    Entry &entry = m_entries[key];
    if (answer == Answer::Failed) {
        entry.reading = false;
        entry.failed = true;
        Note(false, QStringLiteral("The password could not be read"), error);
        emit stateChanged();
        return;
    }
    Note(true, QString(), QString());
    if (answer == Answer::Missing && !oldKey.isEmpty()) {
        ReadOld(key, oldKey, writes);
        return;
    }
    entry.reading = false;
    entry.overdue = false;
    // A write asked since then says what the entry holds.
    if (entry.writes == writes) {
        entry.known = true;
        entry.value = answer == Answer::Found ? secret : QString();
    }
    if (answer == Answer::Found && !secret.isEmpty())
        emit passwordRead(key, secret);
    emit stateChanged();
}

void KeyringPasswords::ReadOld(const QString &key, const QString &oldKey, int writes)
{
    SecretStore *store = InstalledSecretStore();
    const int call = Begin();
    store->Read(oldKey, [self = QPointer(this), call, key, oldKey, writes](Answer answer, const QString &secret,
                                                                           const QString &error) {
        if (!self)
            return;
        // A password written under the new key meanwhile is newer than the old entry's.
        if (answer != Answer::Found || secret.isEmpty() || self->m_entries[key].writes != writes) {
            self->ReadAnswered(call, key, QString(), writes, answer == Answer::Found ? Answer::Missing : answer,
                               QString(), error);
            return;
        }
        self->End(call);
        Entry &entry = self->m_entries[key];
        entry.reading = false;
        entry.overdue = false;
        // The old entry may go only once the new one holds the password.
        self->m_moving.insert(key, {oldKey, secret});
        self->m_entries[oldKey].known = true;
        self->m_entries[oldKey].value = secret;
        self->Note(true, QString(), QString());
        self->StartWrite(key, secret);
        emit self->passwordRead(key, secret);
        emit self->stateChanged();
    });
}

KeyringPasswords::Password KeyringPasswords::State(const QString &key) const
{
    const auto entry = m_entries.constFind(key);
    if (!InstalledSecretStore() || entry == m_entries.cend())
        return Password::NotAsked;
    if (entry->reading)
        return entry->overdue ? Password::Overdue : Password::Awaited;
    if (entry->known)
        return Password::Read;
    return entry->failed ? Password::Unreadable : Password::NotAsked;
}

QString KeyringPasswords::ForFile(const QString &key, const QString &password)
{
    if (!InstalledSecretStore())
        return password;
    Entry &entry = m_entries[key];
    if (password.isEmpty()) {
        // Cleared by the user; an entry this run never read stays as it is.
        if (entry.known && !entry.value.isEmpty())
            Forget(key);
        return QString();
    }
    if (entry.known && entry.value == password && !entry.forgetting && entry.writingValue.isEmpty()) {
        Verify(key, password);
        return QString();
    }
    Offer(key, password);
    return password;
}

void KeyringPasswords::Offer(const QString &key, const QString &password)
{
    if (!InstalledSecretStore() || password.isEmpty())
        return;
    const Entry &entry = m_entries[key];
    const bool held = entry.known && entry.value == password && !entry.forgetting;
    if (!held && entry.writingValue != password)
        StartWrite(key, password);
}

void KeyringPasswords::StartWrite(const QString &key, const QString &password)
{
    Entry &entry = m_entries[key];
    ++entry.writes;
    entry.forgetting = false;
    entry.writingValue = password;
    const int call = Begin();
    InstalledSecretStore()->Write(key, password,
                                  [self = QPointer(this), call, key, password](bool ok, const QString &error) {
                                      if (!self)
                                          return;
                                      self->End(call);
                                      Entry &entry = self->m_entries[key];
                                      if (entry.writingValue == password)
                                          entry.writingValue.clear();
                                      self->Note(ok, QStringLiteral("The password stays in the settings file"), error);
                                      if (ok) {
                                          entry.known = true;
                                          entry.value = password;
                                          const auto moving = self->m_moving.constFind(key);
                                          if (moving != self->m_moving.cend() && moving->second == password) {
                                              self->m_moved.insert(moving->first, moving->second);
                                              self->m_moving.erase(moving);
                                          }
                                          emit self->stored(key, password);
                                      }
                                      emit self->stateChanged();
                                  });
}

// The cache is trusted for this save; the entry is read again so that one removed behind this run's
// back (another copy of the program signing out) comes back into the file and the keyring.
void KeyringPasswords::Verify(const QString &key, const QString &password)
{
    const int writes = m_entries[key].writes;
    const int call = Begin();
    InstalledSecretStore()->Read(key, [self = QPointer(this), call, key, password,
                                       writes](Answer answer, const QString &secret, const QString &error) {
        if (!self)
            return;
        self->End(call);
        self->Note(answer != Answer::Failed, QStringLiteral("The password could not be read"), error);
        Entry &entry = self->m_entries[key];
        if (answer == Answer::Failed || entry.writes != writes || entry.forgetting ||
            (answer == Answer::Found && secret == password))
            return;
        entry.known = true;
        entry.value = answer == Answer::Found ? secret : QString();
        emit self->unconfirmed(key, password);
        // Someone else's newer password is left alone; a removed one is put back.
        if (answer == Answer::Missing)
            self->StartWrite(key, password);
    });
}

void KeyringPasswords::Forget(const QString &key)
{
    if (!InstalledSecretStore())
        return;
    Entry &entry = m_entries[key];
    if (!entry.known || entry.value.isEmpty() || entry.forgetting)
        return;
    entry.forgetting = true;
    RemoveIfHolds(key, entry.value);
}

void KeyringPasswords::RemoveMovedEntries()
{
    if (!InstalledSecretStore())
        return;
    for (auto moved = m_moved.cbegin(); moved != m_moved.cend(); ++moved)
        RemoveIfHolds(moved.key(), moved.value());
    m_moved.clear();
}

// Reads the entry first: it goes only if it still holds what this run knew, and no write has been asked
// for it since.
void KeyringPasswords::RemoveIfHolds(const QString &key, const QString &expected)
{
    const int writes = m_entries[key].writes;
    const int call = Begin();
    InstalledSecretStore()->Read(key, [self = QPointer(this), call, key, expected,
                                       writes](Answer answer, const QString &secret, const QString &error) {
        if (!self)
            return;
        self->End(call);
        Entry &entry = self->m_entries[key];
        if (answer == Answer::Failed) {
            entry.forgetting = false;
            self->Note(false, QStringLiteral("A removed password stays in the keyring"), error);
            return;
        }
        self->Note(true, QString(), QString());
        if (entry.writes != writes)
            return;
        entry.known = true;
        entry.value = answer == Answer::Found ? secret : QString();
        if (answer != Answer::Found || secret != expected) {
            entry.forgetting = false;
            return;
        }
        const int removal = self->Begin();
        InstalledSecretStore()->Remove(key, [self, removal, key, writes](bool ok, const QString &error) {
            if (!self)
                return;
            self->End(removal);
            Entry &entry = self->m_entries[key];
            self->Note(ok, QStringLiteral("A removed password stays in the keyring"), error);
            if (entry.writes != writes)
                return;
            entry.forgetting = false;
            if (ok)
                entry.value.clear();
        });
    });
}

KeyringPasswords::Keyring KeyringPasswords::KeyringState()
{
    SecretStore *store = InstalledSecretStore();
    if (!store)
        return Keyring::None;
    if (!m_answered) {
        if (m_unanswered.isEmpty()) {
            const int call = Begin();
            store->Read(ProxyKey(),
                        [self = QPointer(this), call](Answer answer, const QString &, const QString &error) {
                            if (!self)
                                return;
                            self->End(call);
                            self->Note(answer != Answer::Failed, QStringLiteral("The keyring does not answer"), error);
                            emit self->stateChanged();
                        });
        }
        return Keyring::Unknown;
    }
    return *m_answered ? Keyring::Answers : Keyring::Fails;
}

// Every call is watched: one left unanswered past the bound makes the keyring count as failing until
// an answer comes.
int KeyringPasswords::Begin()
{
    const int call = ++m_calls;
    m_unanswered.insert(call);
    QTimer::singleShot(m_boundMs, this, [this, call] {
        if (!m_unanswered.contains(call))
            return;
        for (Entry &entry : m_entries) {
            if (entry.reading)
                entry.overdue = true;
        }
        Note(false, QStringLiteral("The keyring does not answer"),
             QStringLiteral("no answer within %1 ms").arg(m_boundMs));
        emit stateChanged();
    });
    return call;
}

bool KeyringPasswords::End(int call)
{
    return m_unanswered.remove(call);
}

// A keyring that keeps failing is logged once, not at every call.
void KeyringPasswords::Note(bool ok, const QString &what, const QString &error)
{
    if (!ok && m_answered.value_or(true))
        AddLogLine(what + QStringLiteral(": keyring: ") + error);
    const bool changed = m_answered != ok;
    m_answered = ok;
    if (changed)
        emit stateChanged();
}
