/*
 * Runs the parser's coroutine entry to its end from plain test code and turns the result into
 * something a test can compare. readKdbx starts readInto, which stores either entries or an
 * exception in a ReadOutcome, and runs until `done` is set; describe then reduces the outcome to
 * one line of text. Beside this it loads fixture files and asks pykeepass for reference entries.
 */
#pragma once

#include "Import/ImportGates.h"
#include "Import/KdbxParser.h"

#include "TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <exception>
#include <variant>

namespace kdbxtest {

// The outcome of one read: the entries or the error it threw.
struct ReadOutcome {
    // Set last, after entries or error, because readKdbx stops waiting as soon as it sees it.
    bool done = false;
    QList<KdbxEntry> entries;
    std::exception_ptr error;

    // Rethrows the stored exception to learn its type; nullopt means success or an error of
    // another type.
    std::optional<KdbxErr> kdbxError() const
    {
        if (!error) return std::nullopt;
        try {
            std::rethrow_exception(error);
        } catch (const KdbxErr& e) {
            return e;
        } catch (...) {
        }
        return std::nullopt;
    }
    bool cancelled() const
    {
        if (!error) return false;
        try {
            std::rethrow_exception(error);
        } catch (const ImportCancelled&) {
            return true;
        } catch (...) {
        }
        return false;
    }
};

// Data and password are taken by value, so the coroutine owns them across suspensions; `out` is a
// bare pointer and has to outlive the run.
inline QCoro::Task<void> readInto(QByteArray data, QString password, CancelToken token, ReadOutcome* out)
{
    try {
        out->entries = co_await KdbxParser::parseEntries(std::move(data), std::move(password), token);
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
}

// Runs the real entry (gate, worker threads) to its end.
inline ReadOutcome readKdbx(const QByteArray& data, const QString& password, CancelToken token = {})
{
    ReadOutcome out;
    readInto(data, password, token, &out);
    EXPECT_TRUE(mvtest::runUntil([&] { return out.done; }, 120000));
    return out;
}

// Zero entries without an error still read as "0 entries", not as a failure.
inline QString describe(const ReadOutcome& o)
{
    if (!o.error) return QStringLiteral("%1 entries").arg(o.entries.size());
    if (auto e = o.kdbxError()) return e->errorDescription();
    if (o.cancelled()) return QStringLiteral("cancelled");
    return QStringLiteral("other error");
}

// An unopenable file gives the same empty array as an empty one, so callers check for that.
inline QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

inline QString sharedFixtures()
{
    return QStringLiteral(MV_SOURCE_DIR "/../shared/fixtures/kdbx");
}
inline QString ownFixtures()
{
    return QStringLiteral(MV_SOURCE_DIR "/tests/Import/data");
}

// The entries as pykeepass reads them, in document order, history versions left out.
inline QList<KdbxEntry> oracleEntries(const QString& path, const QString& password)
{
    // The password goes in through standard input, the path as an argument. Entries directly in
    // the root group get an empty group name.
    const QString script = QStringLiteral(R"PY(
import json, sys
from pykeepass import PyKeePass
kp = PyKeePass(sys.argv[1], password=sys.stdin.read())
out = []
for e in kp.entries:
    g = e.group
    name = '' if (g is None or g.parentgroup is None) else (g.name or '').strip()
    out.append({'title': e.title or '', 'username': e.username or '', 'password': e.password or '',
                'url': e.url or '', 'notes': e.notes or '', 'group': name})
print(json.dumps(out))
)PY");
    const QByteArray json = mvtest::runPython(script, password.toUtf8(), {path});
    QList<KdbxEntry> entries;
    // Output that is not JSON yields an empty list.
    for (const auto& v : QJsonDocument::fromJson(json).array()) {
        const auto o = v.toObject();
        entries.append({o[QStringLiteral("title")].toString(), o[QStringLiteral("username")].toString(),
                        o[QStringLiteral("password")].toString(), o[QStringLiteral("url")].toString(),
                        o[QStringLiteral("notes")].toString(), o[QStringLiteral("group")].toString()});
    }
    return entries;
}

}  // namespace kdbxtest
