#pragma once

#include "core/secretstore.h"

#include <memory>

// The desktop's keyring through QtKeychain: the Secret Service (GNOME Keyring, KeePassXC) or KWallet.
// Entries go under the service name "Vidobrana Uploader", one per key. A call waits at most timeoutMs;
// while a request that ran out of time is still pending, further calls fail at once.
std::unique_ptr<SecretStore> CreateKeyring(int timeoutMs = 5000);
// Makes the settings keep their passwords in the keyring from now on.
void InstallKeyring();
