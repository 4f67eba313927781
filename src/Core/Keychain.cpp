/*
 * Reduces secure-storage results to plain answers. An error is logged through report() and then
 * becomes nothing or false, so a caller of the getters cannot tell a failed read from an absent
 * entry. getString builds on getData and so reports a storage error once.
 */
#include "Core/Keychain.h"

#include "Core/Utf8.h"
#include "Platform/AppLogger.h"

#include <atomic>

namespace {
std::atomic<Keychain*> g_shared{nullptr};
}

Keychain& Keychain::shared()
{
    // An installed instance takes precedence; passing nullptr to setShared brings back the static
    // one, which is built when first needed.
    if (Keychain* k = g_shared.load())
        return *k;
    static Keychain instance(SecureStorage::shared());
    return instance;
}

void Keychain::setShared(Keychain* keychain)
{
    g_shared.store(keychain);
}

void Keychain::report(const SecureStorageErr& error)
{
    logError(QStringLiteral("[Keychain] 操作失敗：") + error.description());
}

StorageResult Keychain::prepare()
{
    StorageResult r = m_storage.prepare();
    if (r.error)
        report(*r.error);
    return r;
}

std::optional<QByteArray> Keychain::getData(const QString& name)
{
    StorageReadResult r = m_storage.read(name);
    if (r.error) {
        report(*r.error);
        return std::nullopt;
    }
    return r.value;
}

std::optional<QString> Keychain::getString(const QString& name)
{
    std::optional<QByteArray> bytes = getData(name);
    if (!bytes)
        return std::nullopt;
    return decodeUtf8Strict(*bytes);
}

bool Keychain::checkWrite(const StorageResult& result)
{
    if (result.error) {
        report(*result.error);
        return false;
    }
    return true;
}
