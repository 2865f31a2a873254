/*
 * Keeps one process-wide pointer, null until set; the setter never deletes it.
 */
#include "core/secretstore.h"

namespace {
SecretStore *g_secretStore = nullptr;
} // namespace

SecretStore *InstalledSecretStore()
{
    return g_secretStore;
}

void SetSecretStore(SecretStore *store)
{
    g_secretStore = store;
}
