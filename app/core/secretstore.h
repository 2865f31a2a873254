#pragma once

#include <QString>

// Passwords kept outside the settings file, in the desktop's keyring. The platform layer installs one at
// start (platform/keyring.h); without one every password stays in the file. Each call returns once the
// keyring has answered or a short time-out has passed, so a keyring that hangs never hangs the program.
class SecretStore
{
public:
    enum class Answer
    {
        Found,
        Missing,
        Failed, // no keyring, refused, or no answer in time
    };

    virtual ~SecretStore() = default;
    virtual Answer Read(const QString &key, QString *secret) = 0;
    // True once the keyring has confirmed that it holds the secret.
    virtual bool Write(const QString &key, const QString &secret) = 0;
    // True when the keyring holds no such entry afterwards.
    virtual bool Remove(const QString &key) = 0;
    // Why the last call failed, without any secret.
    virtual QString LastError() const = 0;
};

// Null: none installed.
SecretStore *InstalledSecretStore();
void SetSecretStore(SecretStore *store);
