// glib headers first: they use names that Qt defines as macros.
#include <libsecret/secret.h>

#include "Platform/SecretStore.h"


#include <atomic>

// ---------------------------------------------------------------------------------------------
// Shared store

namespace {
std::atomic<SecretStore*> g_sharedStore{nullptr};
}

// The installed store is looked up on each call. The libsecret store is built on the first call
// that finds none installed.
SecretStore& SecretStore::shared()
{
    if (SecretStore* s = g_sharedStore.load())
        return *s;
    static LibsecretStore libsecretStore;
    return libsecretStore;
}

// The pointer is kept raw and is not owned here, so the store must outlive its use through
// shared(). Passing null brings back the libsecret store.
void SecretStore::setShared(SecretStore* store)
{
    g_sharedStore.store(store);
}

// ---------------------------------------------------------------------------------------------
// libsecret

namespace {

// The attribute names must agree with those set by fill(), removeAll() and list(), because
// libsecret checks attributes against the schema. The schema is static, so the returned pointer
// stays valid.
const SecretSchema* schema()
{
    // SECRET_SCHEMA_NONE: the schema name is matched too, so items of other programs that use
    // the same attribute names are never touched.
    static const SecretSchema s = {
        LibsecretStore::schemaName(),
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"access_group", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SecretSchemaAttributeType(0)},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

// Owns a GHashTable of attribute strings; the strings are owned by the table.
class Attributes {
public:
    Attributes() : m_table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free)) {}
    ~Attributes() { g_hash_table_unref(m_table); }
    // A copied wrapper would unref the same table a second time in its destructor.
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    void set(const char* name, const QString& value)
    {
        // Both strings are duplicated because the table releases them with g_free, and the buffer
        // from toUtf8() is gone after this statement.
        g_hash_table_insert(m_table, g_strdup(name), g_strdup(value.toUtf8().constData()));
    }
    GHashTable* get() const { return m_table; }

private:
    GHashTable* m_table;
};

// Sets all three attributes so that the match is one exact item. removeAll() and list() set their
// own two instead, to match a whole group.
void fill(Attributes& a, const SecretAttributes& item)
{
    a.set("service", item.service);
    a.set("account", item.account);
    a.set("access_group", item.accessGroup);
}

// Takes ownership of the error and frees it, so a caller must not touch it afterwards. Errors from
// outside the three domains below become failed, which keeps "the service refused" apart from "no
// service answers".
qint32 statusOf(GError* error)
{
    if (!error)
        return SecretStatus::success;
    // A missing bus, or no owner of the Secret Service name on it: nothing answers.
    const bool unavailable = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR
        || error->domain == G_SPAWN_ERROR;
    g_error_free(error);
    return unavailable ? SecretStatus::notAvailable : SecretStatus::failed;
}

// Lets unique_ptr drop the libsecret reference on each return path of read() and add().
struct ValueDeleter {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};

}  // namespace

const char* LibsecretStore::schemaName()
{
    return "app.mirvanta.SecretItem";
}

SecretReadResult LibsecretStore::read(const SecretAttributes& item)
{
    Attributes attrs;
    fill(attrs, item);
    GError* error = nullptr;
    std::unique_ptr<SecretValue, ValueDeleter> value(
        secret_password_lookupv_binary_sync(schema(), attrs.get(), nullptr, &error));
    // The error has to be tested before the value: a null value means "no such item" only when no
    // error was set.
    if (error)
        return {statusOf(error), {}};
    if (!value)
        return {SecretStatus::itemNotFound, {}};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // A null pointer with length 0 counts as an empty secret and goes on to success; null with a
    // non-zero length is a failure.
    if (!bytes && length > 0)
        return {SecretStatus::failed, {}};
    // The explicit length keeps zero bytes inside a binary secret. QByteArray copies the bytes,
    // which is needed because value is released on return.
    return {SecretStatus::success, QByteArray(bytes, qsizetype(length))};
}

// Creates the item or replaces the one with equal attributes; an existing item is not reported as
// a duplicate.
qint32 LibsecretStore::add(const SecretAttributes& item, const QByteArray& secret)
{
    Attributes attrs;
    fill(attrs, item);
    std::unique_ptr<SecretValue, ValueDeleter> value(
        secret_value_new(secret.constData(), secret.size(), "application/octet-stream"));
    // The label is for people looking through their keyring. Lookups go by the attributes, so its
    // wording has no effect on them. The QByteArray must stay alive until the store call has used
    // its pointer.
    const QByteArray label = QStringLiteral("Mirvanta (%1)").arg(item.account).toUtf8();
    GError* error = nullptr;
    const gboolean ok = secret_password_storev_binary_sync(schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                                                           label.constData(), value.get(), nullptr, &error);
    if (error)
        return statusOf(error);
    return ok ? SecretStatus::success : SecretStatus::failed;
}

qint32 LibsecretStore::update(const SecretAttributes& item, const QByteArray& secret)
{
    // The Secret Service has no "update only" call: check that the item exists, then store over
    // it (storing with equal attributes replaces the item's secret). The check must not read the
    // stored secret: it holds the device keys, and a copy would only linger in memory.
    if (const qint32 status = exists(item); status != SecretStatus::success)
        return status;
    return add(item, secret);
}

qint32 LibsecretStore::exists(const SecretAttributes& item)
{
    Attributes attrs;
    fill(attrs, item);
    GError* error = nullptr;
    // SECRET_SEARCH_NONE asks for one match at most and, having no load flag, does not fetch the
    // secret itself.
    GList* items = secret_password_searchv_sync(schema(), attrs.get(), SECRET_SEARCH_NONE, nullptr, &error);
    if (error)
        return statusOf(error);
    const bool found = items != nullptr;
    // The caller owns both the list and a reference to each element. found is worked out first
    // because the pointer is no longer usable after this.
    g_list_free_full(items, g_object_unref);
    return found ? SecretStatus::success : SecretStatus::itemNotFound;
}

qint32 LibsecretStore::remove(const SecretAttributes& item)
{
    Attributes attrs;
    fill(attrs, item);
    GError* error = nullptr;
    const gboolean removed = secret_password_clearv_sync(schema(), attrs.get(), nullptr, &error);
    if (error)
        return statusOf(error);
    // False without an error means that nothing matched.
    return removed ? SecretStatus::success : SecretStatus::itemNotFound;
}

// Leaving out the account widens the match to the service and access group, so accounts "a" and
// "b" stored under the same pair are both covered by one call.
qint32 LibsecretStore::removeAll(const QString& service, const QString& accessGroup)
{
    Attributes attrs;
    attrs.set("service", service);
    attrs.set("access_group", accessGroup);
    GError* error = nullptr;
    const gboolean removed = secret_password_clearv_sync(schema(), attrs.get(), nullptr, &error);
    if (error)
        return statusOf(error);
    return removed ? SecretStatus::success : SecretStatus::itemNotFound;
}

SecretListResult LibsecretStore::list(const QString& service, const QString& accessGroup)
{
    Attributes attrs;
    attrs.set("service", service);
    attrs.set("access_group", accessGroup);
    GError* error = nullptr;
    // SECRET_SEARCH_ALL is needed here, as the search would otherwise return just the first match.
    // Secrets are not loaded, since only the account names are wanted.
    GList* items = secret_password_searchv_sync(schema(), attrs.get(), SECRET_SEARCH_ALL, nullptr, &error);
    if (error)
        return {statusOf(error), {}};
    SecretListResult result;
    for (GList* l = items; l; l = l->next) {
        // This returns a table reference of our own, released at the end of the pass. The account
        // string belongs to the table, so it must be copied into the result before that.
        GHashTable* found = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(l->data));
        if (!found)
            continue;
        const auto* account = static_cast<const char*>(g_hash_table_lookup(found, "account"));
        // An item without an account is listed with an empty one; the caller decides about it.
        result.accounts << (account ? QString::fromUtf8(account) : QString());
        g_hash_table_unref(found);
    }
    g_list_free_full(items, g_object_unref);
    // An empty result is reported as itemNotFound, the same answer the in-memory store gives.
    if (result.accounts.isEmpty())
        result.status = SecretStatus::itemNotFound;
    return result;
}

// Makes a real lookup, because "no such item" also proves that a service answered. Both
// notAvailable and failed give false.
bool LibsecretStore::isServiceAvailable()
{
    LibsecretStore probe;
    const SecretReadResult r =
        probe.read({QStringLiteral("app.mirvanta.probe"), QStringLiteral("probe"), QStringLiteral("probe")});
    return r.status == SecretStatus::success || r.status == SecretStatus::itemNotFound;
}

// ---------------------------------------------------------------------------------------------
// In-memory store

qint32 MemorySecretStore::fault(Op op)
{
    // The caller must hold m_mutex. The count goes up before the planted fault is looked up, so a
    // call that is made to fail is counted too.
    ++m_calls[op];
    auto it = m_faults.find(op);
    return it == m_faults.end() ? SecretStatus::success : it->second;
}

SecretReadResult MemorySecretStore::read(const SecretAttributes& item)
{
    std::lock_guard lock(m_mutex);
    // Relies on SecretStatus::success being 0, so that only a planted failure returns early.
    if (qint32 f = fault(Op::read))
        return {f, {}};
    auto it = m_items.find(item);
    if (it == m_items.end())
        return {SecretStatus::itemNotFound, {}};
    return {SecretStatus::success, it->second};
}

// Counts as a single update call. Unlike the libsecret version it does not go through add(), so a
// fault planted on add does not affect it.
qint32 MemorySecretStore::update(const SecretAttributes& item, const QByteArray& secret)
{
    std::lock_guard lock(m_mutex);
    if (qint32 f = fault(Op::update))
        return f;
    auto it = m_items.find(item);
    if (it == m_items.end())
        return SecretStatus::itemNotFound;
    it->second = secret;
    return SecretStatus::success;
}

qint32 MemorySecretStore::add(const SecretAttributes& item, const QByteArray& secret)
{
    std::lock_guard lock(m_mutex);
    if (qint32 f = fault(Op::add))
        return f;
    // Overwrites an existing entry without complaint, as the libsecret store does.
    m_items[item] = secret;
    return SecretStatus::success;
}

qint32 MemorySecretStore::remove(const SecretAttributes& item)
{
    std::lock_guard lock(m_mutex);
    if (qint32 f = fault(Op::remove))
        return f;
    return m_items.erase(item) ? SecretStatus::success : SecretStatus::itemNotFound;
}

qint32 MemorySecretStore::removeAll(const QString& service, const QString& accessGroup)
{
    std::lock_guard lock(m_mutex);
    if (qint32 f = fault(Op::removeAll))
        return f;
    bool any = false;
    for (auto it = m_items.begin(); it != m_items.end();) {
        if (it->first.service == service && it->first.accessGroup == accessGroup) {
            any = true;
            // In this mode matching items stay in place while the call still returns success, so
            // only a later list() or peek() shows that they remain.
            if (m_removeAllNoOp) {
                ++it;
                continue;
            }
            // erase() returns the next element, so this branch must not advance the iterator
            // again.
            it = m_items.erase(it);
        } else {
            ++it;
        }
    }
    return any ? SecretStatus::success : SecretStatus::itemNotFound;
}

SecretListResult MemorySecretStore::list(const QString& service, const QString& accessGroup)
{
    std::lock_guard lock(m_mutex);
    if (qint32 f = fault(Op::list))
        return {f, {}};
    SecretListResult r;
    for (const auto& [attrs, secret] : m_items)
        if (attrs.service == service && attrs.accessGroup == accessGroup)
            r.accounts << attrs.account;
    if (r.accounts.isEmpty())
        r.status = SecretStatus::itemNotFound;
    return r;
}

// A planted status applies to each later call of that operation until success is planted for it,
// which removes the entry.
void MemorySecretStore::failOn(Op op, qint32 status)
{
    std::lock_guard lock(m_mutex);
    if (status == SecretStatus::success)
        m_faults.erase(op);
    else
        m_faults[op] = status;
}

void MemorySecretStore::setRemoveAllIsNoOp(bool noOp)
{
    std::lock_guard lock(m_mutex);
    m_removeAllNoOp = noOp;
}

int MemorySecretStore::calls(Op op) const
{
    std::lock_guard lock(m_mutex);
    // Uses find() because operator[] would insert an entry and cannot be called on a const map.
    auto it = m_calls.find(op);
    return it == m_calls.end() ? 0 : it->second;
}

// Adds up the counts of all operations, failed ones included: two reads and one add that was made
// to fail give 3.
int MemorySecretStore::totalCalls() const
{
    std::lock_guard lock(m_mutex);
    int n = 0;
    for (const auto& [op, count] : m_calls)
        n += count;
    return n;
}

// Takes no lock of its own because calls() locks each time. The four counts are therefore read one
// after another, not as one snapshot.
int MemorySecretStore::writeCalls() const
{
    return calls(Op::update) + calls(Op::add) + calls(Op::remove) + calls(Op::removeAll);
}

// Clears the counts only; stored items, planted faults and the no-op mode stay.
void MemorySecretStore::resetCounts()
{
    std::lock_guard lock(m_mutex);
    m_calls.clear();
}

// Goes round fault(), so filling the store is not counted and succeeds even while a fault is
// planted on add.
void MemorySecretStore::put(const SecretAttributes& item, const QByteArray& secret)
{
    std::lock_guard lock(m_mutex);
    m_items[item] = secret;
}

// Also uncounted and unaffected by faults. nullopt means the item is missing, whereas a stored
// empty secret comes back as an empty array.
std::optional<QByteArray> MemorySecretStore::peek(const SecretAttributes& item) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_items.find(item);
    if (it == m_items.end())
        return std::nullopt;
    return it->second;
}

int MemorySecretStore::itemCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_items.size());
}
