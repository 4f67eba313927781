#pragma once

// The import view model against the stand-in server and its Safe, beside the passwords view model
// whose list it matches against: the client's real device keys, readers, server client and push
// channel, on the virtual clock.

#include "PswdsFixture.h"

#include "Import/Screens/ImportVM.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>

namespace importtest {

using namespace pswdstest;
using Kind = ImportState::Kind;

inline QString kindName(Kind k)
{
    static const char* names[] = {"selectSource", "enterPassword", "checkingDuplicates", "preview",
                                  "importing",    "complete",      "error"};
    return QString::fromLatin1(names[int(k)]);
}

// A fixture of this folder.
inline QString dataFile(const char* name)
{
    return QStringLiteral(MV_SOURCE_DIR "/tests/Import/Screens/data/") + QString::fromUtf8(name);
}

// The shared KDBX fixtures beside the checkout (or beside the folder of worktrees), or nothing.
inline QString sharedKdbx(const char* name)
{
    for (const char* base : {MV_SOURCE_DIR "/../shared/fixtures/kdbx/", MV_SOURCE_DIR "/../../shared/fixtures/kdbx/"}) {
        const QString path = QString::fromUtf8(base) + QString::fromUtf8(name);
        if (QFile::exists(path)) return QDir::cleanPath(path);
    }
    return {};
}

inline QStringList titlesOf(const QList<ImportItem>& items)
{
    QStringList out;
    for (const ImportItem& i : items) out << i.title;
    return out;
}

class ImportFixture : public PswdsFixture {
protected:
    void SetUp() override
    {
        PswdsFixture::SetUp();
        if (HasFatalFailure()) return;
        imp = std::make_unique<ImportVM>(ImportVMDeps{api.get(), ws.get(), tags.get()});
    }
    void TearDown() override
    {
        // The run is stopped, and what it still had under way (its requests, its work on the
        // thread pool) ends before it goes.
        if (imp) imp->reset();
        EXPECT_TRUE(requestsSettled()) << "a request of the test never ended";
        QThreadPool::globalInstance()->waitForDone();
        EXPECT_TRUE(requestsSettled()) << "a request of the test never ended";
        imp.reset();
        PswdsFixture::TearDown();
    }

    // A file of this test with the given bytes.
    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = files.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    Kind kind() const { return imp->importState().kind; }
    // Runs until the run rests in a state the user acts in (the CSV road keeps the source choice
    // while it reads), with no file read under way.
    bool settle(qint64 maxAdvanceMs = 2'000)
    {
        return driveUntil(
            [&] {
                const Kind k = kind();
                return !imp->isParsingKdbx() && k != Kind::selectSource && k != Kind::checkingDuplicates &&
                       k != Kind::importing;
            },
            maxAdvanceMs, 30'000);
    }
    // A CSV export of `source` read to its resting state.
    void importCsv(ImportSource source, const QString& path)
    {
        imp->setSelectedSource(source);
        imp->handleSelectedFile(path, vm->pswds());
        settle();
    }
    void importKdbx(const QString& path, const QString& password)
    {
        imp->setSelectedSource(ImportSource::keepass);
        imp->selectKdbxFile(path);
        imp->setMasterPswd(password);
        imp->unlockKdbx(vm->pswds());
        settle();
    }
    // Uploads the preview's selection and runs to the end.
    void upload(qint64 maxAdvanceMs = 1'000)
    {
        imp->startImport(vm.get());
        ASSERT_TRUE(driveUntil([&] { return kind() != Kind::importing; }, maxAdvanceMs, 60'000))
            << logs.lines().join('\n').toStdString();
    }
    // Serves existing passwords and loads them into the passwords list.
    void existing(const QJsonArray& specs)
    {
        serve(specs);
        ASSERT_EQ(vm->pswds().size(), specs.size());
    }
    // The ids the stand-in was asked to release, request by request.
    static QList<QStringList> releaseRequests()
    {
        QList<QStringList> out;
        for (const QJsonValue& r : peer().requestsFor(QStringLiteral("file_req_enc_data"))) {
            QStringList ids;
            for (const QJsonValue& id : r.toObject().value("params").toObject().value("ids").toArray()) ids << id.toString();
            out << ids;
        }
        return out;
    }
    std::string stateText() const
    {
        return (kindName(kind()) + u' ' + imp->importState().text + u'\n' + logs.lines().join('\n')).toStdString();
    }

    std::unique_ptr<ImportVM> imp;
    QTemporaryDir files;
};

}  // namespace importtest
