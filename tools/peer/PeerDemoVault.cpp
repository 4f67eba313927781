#include "PeerDemoVault.h"

#include <QJsonDocument>

#include <sodium.h>

using namespace peer;

namespace {

QString str(const char* s)
{
    return QString::fromLatin1(s);
}

QString b64tag(const QByteArray& b)
{
    return str("b64:") + QString::fromLatin1(b.toBase64());
}

// A small spreadsheet as its JSON body: one tab, two columns, three rows.
QString demoSheet()
{
    const QJsonObject sheet{
        {str("tabs"), QJsonArray{QJsonObject{
                          {str("name"), str("Budget")},
                          {str("cols"), QJsonArray{QJsonObject{{str("name"), str("Item")}, {str("type"), str("text")}},
                                                   QJsonObject{{str("name"), str("Amount")}, {str("type"), str("number")}}}},
                          {str("rows"), QJsonArray{QJsonArray{str("Rent"), 1200}, QJsonArray{str("Food"), 420},
                                                   QJsonArray{str("Total"), str("=SUM(B1:B2)")}}}}}}};
    return QString::fromUtf8(QJsonDocument(sheet).toJson(QJsonDocument::Compact));
}

}  // namespace

QByteArray PeerDemoVault::secretboxSeal(const QByteArray& plain, const QByteArray& key)
{
    QByteArray out(int(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) + plain.size(), '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    randombytes_buf(o, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(o + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.constData()),
                          quint64(plain.size()), o, reinterpret_cast<const unsigned char*>(key.constData()));
    return out;
}

PeerDemoVault::PeerDemoVault(const BoxKeys& safeUser, const QByteArray& accountKey, qint64 nowSec)
    : m_user(safeUser), m_accountKey(accountKey)
{
    add(str("101"), str("note"), {{str("title"), str("Welcome to Mirvanta")}, {str("tags"), QJsonArray()}},
        {{str("content"), str("# Welcome\n\nThis demo vault lives on the local stand-in server.\n")}}, nowSec);
    add(str("102"), str("note"), {{str("title"), str("Shopping list")}, {str("tags"), QJsonArray()}},
        {{str("content"), str("- [ ] Milk\n- [x] Bread\n- [ ] Coffee\n")}}, nowSec);
    add(str("103"), str("note"), {{str("title"), str("Monthly budget")}, {str("st"), str("sheet")}, {str("tags"), QJsonArray()}},
        {{str("content"), demoSheet()}}, nowSec);
    add(str("201"), str("password"), {{str("title"), str("Example mail")}, {str("url"), str("https://mail.example.com")}},
        {{str("username"), str("demo@example.com")}, {str("password"), str("correct-horse-battery")}, {str("note"), str("")}},
        nowSec);
    add(str("202"), str("password"), {{str("title"), str("Example bank")}, {str("url"), str("https://bank.example.org")}},
        {{str("username"), str("demo")}, {str("password"), str("Tr0ub4dor&3")}, {str("note"), str("Demo only")}}, nowSec);
}

void PeerDemoVault::add(const QString& id, const QString& type, QJsonObject meta, QJsonObject body, qint64 nowSec)
{
    Item item;
    item.id = id;
    item.type = type;
    item.meta = meta;
    item.body = body;
    item.fileKey = QByteArray(32, '\0');
    randombytes_buf(item.fileKey.data(), 32);
    item.dataEnc = secretboxSeal(packJson(body), item.fileKey);

    // The file key boxed by the Safe user to itself, as the Safe keeps its own records.
    auto [encFileKey, nonceForKey] = box(item.fileKey, m_user.pk, m_user.sk);
    QByteArray nonceForData(24, '\0');
    randombytes_buf(nonceForData.data(), 24);
    const QJsonObject fileKeyMap{{str("encFileKey"), b64tag(encFileKey)},
                                 {str("nonceForKey"), b64tag(nonceForKey)},
                                 {str("nonceForData"), b64tag(nonceForData)},
                                 {str("apEncPk"), b64tag(m_user.pk)}};
    item.record = {
        {str("id"), id},
        {str("file_id"), id},
        {str("type"), type},
        {str("status"), str("active")},
        {str("ver"), 1},
        {str("flags"), QJsonArray{str("ak")}},
        {str("ts_a"), nowSec},
        {str("ts_m"), nowSec},
        {str("data_plain"), b64tag(secretboxSeal(packJson(meta), m_accountKey))},
        {str("data_filekey"), b64tag(packJson(fileKeyMap))},
    };
    m_items[id] = std::move(item);
}

QJsonArray PeerDemoVault::records() const
{
    QJsonArray out;
    for (const auto& [id, item] : m_items) out.append(item.record);
    return out;
}
