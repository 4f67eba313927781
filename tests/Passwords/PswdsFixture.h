#pragma once

// The passwords view model against the stand-in server and its Safe: the client's real device
// keys, server client, push channel, unlock key, sealed local cache and drafts, on the virtual
// clock. The tag list (not built yet) is a small stand-in that records what it is handed.

#include "ItemVMFixture.h"

#include "Passwords/PswdsVM.h"
#include "Records/DecCache.h"

namespace pswdstest {

using namespace itemvmtest;

// A password record as the Safe writes it.
inline QJsonObject pswdSpec(const QString& id, const QString& title, const QString& url = {},
                            const QString& username = QStringLiteral("olive"), const QString& password = QStringLiteral("s3cret"),
                            const QString& note = {})
{
    QJsonObject s{{"id", id}, {"form", "ak"}, {"title", title}, {"type", "password"}, {"tags", QJsonArray{}},
                  {"body", QJsonObject{{"username", username}, {"password", password}, {"note", note}}}};
    if (!url.isNull()) s.insert("url", url);
    return s;
}

// A listed password row as the server client hands it over after light decryption.
inline PlainMap listedRow(const QString& id, const QString& title, const QString& url = {}, double tsM = 1'000,
                          qint64 ver = 1, const QStringList& tags = {})
{
    PlainMap meta{{QStringLiteral("title"), title}};
    if (!url.isEmpty()) meta[QStringLiteral("url")] = url;
    PlainArray t;
    for (const QString& tag : tags) t.emplace_back(tag);
    meta[QStringLiteral("tags")] = t;
    return {{QStringLiteral("id"), id},
            {QStringLiteral("type"), QStringLiteral("password")},
            {QStringLiteral("status"), QStringLiteral("active")},
            {QStringLiteral("ver"), ver},
            {QStringLiteral("ts_a"), tsM},
            {QStringLiteral("ts_m"), tsM},
            {QStringLiteral("data_plain"), *Tervin::pack(meta)},
            {QStringLiteral("_md_trust"), QStringLiteral("verified")}};
}

class PswdsFixture : public ItemVMFixture<PswdsVM> {
protected:
    // A password opened in its tab and loaded.
    PswdData openInTab(const QString& id)
    {
        vm->openPswd(id, false);
        driveUntil([&] { return !vm->hasPendingFetchTask(id); }, 2'000);
        const std::optional<PswdData> d = vm->tabData(id);
        EXPECT_TRUE(d) << "no detail tab for " << id.toStdString();
        return d.value_or(PswdData{});
    }
    int bannerCount(const QStringList& list, const QString& text) const { return int(list.count(text)); }
};

}  // namespace pswdstest
