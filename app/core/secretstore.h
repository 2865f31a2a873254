#pragma once

#include <QString>

#include <functional>

// Passwords kept outside the settings file, in the desktop's keyring. The platform layer installs one at
// start (platform/keyring.h); without one every password stays in the file. Every call returns at once
// and reports its answer later, in the calling thread's event loop, however late the keyring answers;
// a keyring that never answers never calls back. Answers come in the order the calls were made.
class SecretStore
{
public:
    enum class Answer
    {
        Found,
        Missing,
        Failed, // refused, or no keyring on the bus
    };
    // error: why the call failed, without any secret.
    using ReadDone = std::function<void(Answer answer, const QString &secret, const QString &error)>;
    using Done = std::function<void(bool ok, const QString &error)>;

    virtual ~SecretStore() = default;
    virtual void Read(const QString &key, ReadDone done) = 0;
    // ok once the keyring has confirmed that it holds the secret.
    virtual void Write(const QString &key, const QString &secret, Done done) = 0;
    // ok when the keyring holds no such entry afterwards.
    virtual void Remove(const QString &key, Done done) = 0;
};

// Null: none installed.
SecretStore *InstalledSecretStore();
void SetSecretStore(SecretStore *store);
