#pragma once

#include "core/secretstore.h"

#include <memory>

// The desktop's keyring through QtKeychain: the Secret Service (GNOME Keyring, KeePassXC) or KWallet.
// Entries go under the service name "Vidobrana Uploader", one per key. Calls are QtKeychain jobs whose
// finished signal reports the answer; nothing waits for them.
std::unique_ptr<SecretStore> CreateKeyring();
// Makes the settings keep their passwords in the keyring from now on.
void InstallKeyring();
