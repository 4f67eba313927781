#pragma once

// The two item kinds as the shared tests run them.

#include "ItemVMFixture.h"

#include "Notes/NotesVM.h"
#include "Passwords/PswdsVM.h"

namespace itemvmtest {

// What a test needs to know of a kind: a record the Safe writes and the banner of a loaded list.
struct NoteCase {
    using VM = NotesVM;
    static QJsonObject spec(const QString& id, const QString& title)
    {
        return {{"id", id},  {"form", "ak"},     {"title", title}, {"type", "note"},
                {"ver", 1},  {"tags", QJsonArray{}}, {"body", QJsonObject{{"note", "body"}}}};
    }
    static QString loadedOne() { return QStringLiteral("Loaded 1 notes"); }
    // Creates an item as its editor does; its new id, or nothing.
    static QCoro::Task<std::optional<QString>> create(VM& vm, QString title)
    {
        const std::optional<NoteData> d = co_await vm.createNote(title, QStringLiteral("body"), std::nullopt, {});
        co_return d ? std::optional<QString>(d->item.id) : std::nullopt;
    }
    static const QList<NoteItem>& listed(const VM& vm) { return vm.notes(); }
};

struct PswdCase {
    using VM = PswdsVM;
    static QJsonObject spec(const QString& id, const QString& title)
    {
        return {{"id", id},
                {"form", "ak"},
                {"title", title},
                {"type", "password"},
                {"tags", QJsonArray{}},
                {"body", QJsonObject{{"username", "olive"}, {"password", "s3cret"}, {"note", ""}}}};
    }
    static QString loadedOne() { return QStringLiteral("Loaded 1 passwords"); }
    static QCoro::Task<std::optional<QString>> create(VM& vm, QString title)
    {
        const std::optional<PswdData> d =
            co_await vm.createPswd(title, QStringLiteral("https://shop.example"), QStringLiteral("olive"),
                                   QStringLiteral("s3cret"), QString(), {});
        co_return d ? std::optional<QString>(d->item.id) : std::nullopt;
    }
    static const QList<PswdItem>& listed(const VM& vm) { return vm.pswds(); }
};

using ItemKinds = ::testing::Types<NoteCase, PswdCase>;

}  // namespace itemvmtest
