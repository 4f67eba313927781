// The KeePass import road end to end against the stand-in server, beside its floor, in one run:
//   import:  the import view model from the opened file and its master password, through the
//            read, the duplicate check and the preview, to the end of the batched upload (and
//            the passwords list reloaded after it, which the road does before it reports);
//   floor:   the same file read with our reader, then the same 10,000 records sealed exactly as
//            the upload seals them and sent in the same batches of 100 straight through the
//            server client.
// Target: import time at most 2x the floor; the import's peak memory at most 3x the size of the
// file's decrypted XML.
//
// The file (10,000 entries in 20 groups, AES-KDF with 1 round: the lightest key derivation the
// reader accepts) is made at start-up by make_import_file.py with pykeepass, which also gives the
// size of its decrypted XML. Both roads run on the client's real device keys, codecs, server
// client and sealing against the stand-in and its Safe, on the virtual clock: the upload's
// half-second pause between batches is a deliberate wait of the road, not work, and is skipped.
// The stand-in runs in its own process, so its memory is not counted. Memory is the growth of
// this process's peak resident size (VmHWM, reset through /proc/self/clear_refs) over its
// resident size when the run starts, freed heap handed back first; the import's peak is also
// read at the end of each of its phases, and the list reload's own growth apart, over what is
// resident when the upload ends. One untimed floor run comes first, so that neither road
// carries the start of the worker threads and their heaps.
//
// Run: bench_import_screens [--benchmark_filter=...]; the figures and ratios print at the end.

#include "ImportFixture.h"

#include "Core/CryptoMgr.h"
#include "Core/FileKeyMgr.h"
#include "Import/ImportLimits.h"
#include "Import/KdbxParser.h"
#include "Items/ItemVMCore.h"
#include "Packages/Tervin/Tervin.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

using namespace importtest;

constexpr qsizetype importBenchEntries = 10'000;
const QString importBenchPassword = QStringLiteral("bench");

// ---- process memory ---------------------------------------------------------------------------

qint64 importBenchStatusKiB(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ':';
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stoll(line.substr(key.size()));
    return -1;
}

// Starts a peak window: freed heap goes back to the system and the peak restarts at the current
// resident size, which is returned (KiB).
qint64 importBenchStartPeak()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
    std::ofstream("/proc/self/clear_refs") << "5";
    return importBenchStatusKiB("VmRSS");
}

// ---- the figures of the run -------------------------------------------------------------------

struct ImportBenchFigures {
    std::map<std::string, std::vector<double>> seconds;
    std::map<std::string, std::vector<qint64>> peakKiB;
    qint64 xmlBytes = 0;
    qint64 fileBytes = 0;
    std::vector<qint64> reloadOwnKiB;
    std::vector<qint64> residentAtUploadEndKiB;  // growth over the run's start
};
ImportBenchFigures g_importBench;

double importBenchMedian(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

qint64 importBenchMedianPeak(const std::string& key)
{
    std::vector<qint64> v = g_importBench.peakKiB[key];
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// ---- the world both roads run in --------------------------------------------------------------

class ImportBenchWorld : public ImportFixture {
public:
    void TestBody() override {}
    void up() { SetUp(); }
    void down() { TearDown(); }
    bool failed() const { return HasFatalFailure() || HasNonfatalFailure(); }

    // The peak resident size (VmHWM, KiB) at the end of each phase of the last import run.
    std::map<std::string, qint64> phasePeakKiB;
    // The list reload's own peak growth over the resident size when the upload ended (KiB).
    qint64 reloadOwnKiB = -1;
    qint64 residentAtUploadEndKiB = -1;  // absolute VmRSS (KiB)

    // An empty server and an empty passwords list, so that every run imports every entry.
    bool emptyServer()
    {
        // The Safe stays paired with this device; only the records go.
        peer().control({{"cmd", "records_clear"}});
        peer().control({{"cmd", "set"},
                        {"clock_ts", clock->nowMs() / 1000},
                        {"records", QJsonArray()},
                        {"share_pending", QJsonArray()},
                        {"revisions", QJsonObject()},
                        {"list_ver", "1"}});
        if (imp) imp->reset();
        driveUntil([] { return false; }, 0, 50);
        load();
        return vm->pswds().isEmpty();
    }

    // The import road; phase times in `phases` (read to preview, upload, list reload).
    bool runImport(const QString& path, std::map<std::string, double>& phases)
    {
        std::map<std::string, qint64>& peaks = phasePeakKiB;
        QElapsedTimer t;
        qint64 uploadedAt = -1;
        qint64 reloadBaseKiB = -1;
        reloadOwnKiB = -1;
        QObject::connect(imp.get(), &ImportVM::importProgressChanged, &ctx, [&] {
            if (imp->importProgress() >= 1.0 && uploadedAt < 0) {
                uploadedAt = t.nsecsElapsed();
                peaks["upload"] = importBenchStatusKiB("VmHWM");
                // The list reload that follows belongs to the passwords list: its own growth is
                // measured apart, from what is resident when the upload ends.
                std::ofstream("/proc/self/clear_refs") << "5";
                reloadBaseKiB = importBenchStatusKiB("VmRSS");
            }
        });
        t.start();
        imp->setSelectedSource(ImportSource::keepass);
        imp->selectKdbxFile(path);
        imp->setMasterPswd(importBenchPassword);
        imp->unlockKdbx(vm->pswds());
        const bool previewed = driveUntil(
            [&] {
                const Kind k = kind();
                return !imp->isParsingKdbx() && k != Kind::selectSource && k != Kind::checkingDuplicates &&
                       k != Kind::importing;
            },
            2'000, 600'000);
        const qint64 previewAt = t.nsecsElapsed();
        peaks["read to preview"] = importBenchStatusKiB("VmHWM");
        if (!previewed || kind() != Kind::preview || imp->items().size() != importBenchEntries) {
            std::fprintf(stderr, "import: no preview of every entry: %s\n", stateText().c_str());
            QObject::disconnect(imp.get(), nullptr, &ctx, nullptr);
            return false;
        }
        imp->startImport(vm.get());
        const bool ended = driveUntil([&] { return kind() != Kind::importing; }, 1'000, 600'000);
        const qint64 endAt = t.nsecsElapsed();
        peaks["list reload"] = std::max(importBenchStatusKiB("VmHWM"), peaks["upload"]);
        if (reloadBaseKiB >= 0) {
            reloadOwnKiB = importBenchStatusKiB("VmHWM") - reloadBaseKiB;
            residentAtUploadEndKiB = reloadBaseKiB;
        }
        QObject::disconnect(imp.get(), nullptr, &ctx, nullptr);
        if (!ended || kind() != Kind::complete || imp->importState().report.importedCount != importBenchEntries) {
            std::fprintf(stderr, "import: did not store every entry: %s\n", stateText().c_str());
            return false;
        }
        if (uploadedAt < 0) uploadedAt = endAt;
        phases["read to preview"] = double(previewAt) / 1e9;
        phases["upload"] = double(uploadedAt - previewAt) / 1e9;
        phases["list reload"] = double(endAt - uploadedAt) / 1e9;
        return true;
    }

    // The floor: our reader, then the records sealed as the upload seals them and sent in the
    // same batches straight through the server client.
    bool runFloor(const QString& path, std::map<std::string, double>& phases)
    {
        QElapsedTimer t;
        t.start();
        const QByteArray data = readFileCapped(path, ImportLimits::kdbxFileCap);
        std::optional<QList<KdbxEntry>> entries =
            drive(KdbxParser::parseEntries(data, importBenchPassword), 0, 600'000);
        const qint64 readAt = t.nsecsElapsed();
        if (!entries || entries->size() != importBenchEntries) {
            std::fprintf(stderr, "floor: the reader did not give every entry\n");
            return false;
        }
        qsizetype stored = 0;
        for (qsizetype start = 0; start < entries->size(); start += ImportVM::importBatchSize) {
            const qsizetype end = std::min(start + ImportVM::importBatchSize, entries->size());
            PlainArray records;
            PlainArray raw;
            for (qsizetype i = start; i < end; ++i) {
                std::optional<PlainMap> r = sealedRecord((*entries)[i], raw);
                if (!r) {
                    std::fprintf(stderr, "floor: sealing failed\n");
                    return false;
                }
                records.emplace_back(std::move(*r));
            }
            API::RequestOptions options;
            options.action = QStringLiteral("file_add");
            options.params = PlainMap{{QStringLiteral("list"), std::move(records)}};
            options.raw = std::move(raw);
            std::optional<API::RequestOutcome> outcome = drive(api->sendLocked(std::move(options)), 0, 60'000);
            if (!outcome || !outcome->ok()) {
                std::fprintf(stderr, "floor: a batch failed\n");
                return false;
            }
            if (const PlainArray* metas = plainArray(outcome->value(), QStringLiteral("file_metas_added")))
                stored += qsizetype(metas->size());
        }
        const qint64 endAt = t.nsecsElapsed();
        if (stored != importBenchEntries) {
            std::fprintf(stderr, "floor: %lld of %lld stored\n", static_cast<long long>(stored),
                         static_cast<long long>(importBenchEntries));
            return false;
        }
        phases["read"] = double(readAt) / 1e9;
        phases["seal and upload"] = double(endAt - readAt) / 1e9;
        return true;
    }

private:
    // One entry as a new password record: its own file key wrapped by the device, title and link
    // sealed under the Account Key, the secret fields sealed with the file key.
    static std::optional<PlainMap> sealedRecord(const KdbxEntry& e, PlainArray& raw)
    {
        QByteArray fileKey(crypto_secretbox_KEYBYTES, '\0');
        crypto_secretbox_keygen(reinterpret_cast<unsigned char*>(fileKey.data()));
        const auto wipe = qScopeGuard([&] { sodium_memzero(fileKey.data(), size_t(fileKey.size())); });
        const std::optional<PlainMap> wrapped = FileKeyMgr::shared().wrapFileKey(fileKey);
        if (!wrapped) return std::nullopt;
        PlainArray tags{PlainValue(e.group)};
        const std::optional<QByteArray> visible =
            Tervin::pack(PlainMap{{QStringLiteral("title"), e.title}, {QStringLiteral("url"), e.url},
                                  {QStringLiteral("tags"), std::move(tags)}});
        const std::optional<QByteArray> packedKey = Tervin::pack(*wrapped);
        const std::optional<QByteArray> body = itemcore::sealedWithFileKey(
            PlainMap{{QStringLiteral("username"), e.username},
                     {QStringLiteral("password"), e.password},
                     {QStringLiteral("note"), e.notes}},
            fileKey);
        if (!visible || !packedKey || !body) return std::nullopt;
        const UploadPlain sealed = CryptoMgr::shared().encDataPlainForUpload(false, *visible, {}, {});
        if (sealed.failure || !sealed.includeDataPlain || !sealed.isAkSealed) return std::nullopt;
        PlainMap record{{QStringLiteral("type"), QStringLiteral("password")},
                        {QStringLiteral("data_plain"), sealed.dataPlain},
                        {QStringLiteral("data_filekey"), *packedKey},
                        {QStringLiteral("data_enc__"), qint64(raw.size())},
                        {QStringLiteral("flags"), PlainArray{PlainValue(QStringLiteral("ak")), PlainValue(QStringLiteral("encv2"))}}};
        raw.emplace_back(*body);
        return record;
    }
};

ImportBenchWorld* g_world = nullptr;
QString g_kdbxPath;

// One road per iteration on an emptied server; its wall time, phases and peak memory recorded.
template <bool (ImportBenchWorld::*Road)(const QString&, std::map<std::string, double>&)>
void importBenchRoad(benchmark::State& state, const std::string& key)
{
    for (auto _ : state) {
        if (!g_world->emptyServer()) {
            state.SkipWithError("the server could not be emptied");
            return;
        }
        std::map<std::string, double> phases;
        const qint64 baseKiB = importBenchStartPeak();
        QElapsedTimer t;
        t.start();
        const bool ok = (g_world->*Road)(g_kdbxPath, phases);
        const double s = double(t.nsecsElapsed()) / 1e9;
        // A phase may have restarted the peak window: the run's peak is the largest of them all.
        qint64 peakKiB = importBenchStatusKiB("VmHWM");
        for (const auto& [phase, kib] : g_world->phasePeakKiB) peakKiB = std::max(peakKiB, kib);
        peakKiB -= baseKiB;
        if (!ok) {
            state.SkipWithError((key + " failed").c_str());
            return;
        }
        state.SetIterationTime(s);
        g_importBench.seconds[key].push_back(s);
        for (const auto& [phase, secs] : phases) g_importBench.seconds[key + ": " + phase].push_back(secs);
        g_importBench.peakKiB[key].push_back(peakKiB);
        for (const auto& [phase, kib] : g_world->phasePeakKiB)
            g_importBench.peakKiB[key + ": peak after " + phase].push_back(kib - baseKiB);
        g_world->phasePeakKiB.clear();
        if (g_world->reloadOwnKiB >= 0) {
            g_importBench.reloadOwnKiB.push_back(g_world->reloadOwnKiB);
            g_importBench.residentAtUploadEndKiB.push_back(g_world->residentAtUploadEndKiB - baseKiB);
        }
        g_world->reloadOwnKiB = -1;
    }
    state.counters["peak_MiB"] = double(importBenchMedianPeak(key)) / 1024.0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Headless, and never the user's real settings or data folders.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
#if defined(__GLIBC__)
    // Large blocks always map and unmap on their own: with the allocator's moving threshold, a
    // later run reuses pages an earlier one left resident and its growth reads low.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
    QApplication app(argc, argv);
    // The stand-in the world starts ends with the program, on every way out.
    struct StopStandIn {
        ~StopStandIn() { Peer::stopShared(); }
    } stopStandIn;
    benchmark::Initialize(&argc, argv);

    QTemporaryDir dir;
    g_kdbxPath = dir.filePath(QStringLiteral("entries-10k.kdbx"));
    QProcess gen;
    gen.start(QStringLiteral(MV_ORACLE_PYTHON), {QStringLiteral(MV_SOURCE_DIR "/bench/Import/Screens/make_import_file.py"),
                                                 g_kdbxPath, QString::number(importBenchEntries)});
    if (!gen.waitForFinished(600'000) || gen.exitCode() != 0) {
        std::fprintf(stderr, "making the benchmark file failed: %s\n", gen.readAllStandardError().constData());
        return 1;
    }
    g_importBench.xmlBytes = gen.readAllStandardOutput().trimmed().toLongLong();
    g_importBench.fileBytes = QFileInfo(g_kdbxPath).size();

    ImportBenchWorld world;
    world.up();
    if (world.failed()) {
        std::fprintf(stderr, "the stand-in world did not come up\n");
        return 1;
    }
    g_world = &world;
    // One untimed read first: the worker threads and their heaps come up once per process, and
    // neither road should carry them in its figures.
    {
        std::map<std::string, double> ignored;
        if (!world.emptyServer() || !world.runFloor(g_kdbxPath, ignored) || !world.emptyServer()) {
            std::fprintf(stderr, "the warm-up run failed\n");
            return 1;
        }
    }

    const int iterations = 3;
    benchmark::RegisterBenchmark("ImportRoad/kdbx10k/import", [](benchmark::State& s) {
        importBenchRoad<&ImportBenchWorld::runImport>(s, "import");
    })->UseManualTime()->Iterations(iterations)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ImportRoad/kdbx10k/floor", [](benchmark::State& s) {
        importBenchRoad<&ImportBenchWorld::runFloor>(s, "floor");
    })->UseManualTime()->Iterations(iterations)->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    world.down();
    g_world = nullptr;

    std::printf("\n%lld entries; file %lld bytes; decrypted XML %lld bytes (%.2f MiB)\n",
                static_cast<long long>(importBenchEntries), static_cast<long long>(g_importBench.fileBytes),
                static_cast<long long>(g_importBench.xmlBytes), double(g_importBench.xmlBytes) / 1048576.0);
    std::printf("%-34s %10s\n", "median wall time", "seconds");
    for (const auto& [key, v] : g_importBench.seconds) std::printf("  %-32s %10.3f\n", key.c_str(), importBenchMedian(v));
    const double imp = importBenchMedian(g_importBench.seconds["import"]);
    const double floor = importBenchMedian(g_importBench.seconds["floor"]);
    if (imp > 0 && floor > 0)
        std::printf("time: import / floor = %.2fx (target <= 2.00x)\n", imp / floor);
    for (const auto& [key, v] : g_importBench.peakKiB)
        if (key.find(": peak after ") != std::string::npos)
            std::printf("  %-40s %8.1f MiB (largest)\n", key.c_str(),
                        double(*std::max_element(v.begin(), v.end())) / 1024.0);
    if (!g_importBench.residentAtUploadEndKiB.empty())
        std::printf("  %-40s %8.1f MiB (largest)\n", "import: resident at the upload's end",
                    double(*std::max_element(g_importBench.residentAtUploadEndKiB.begin(),
                                             g_importBench.residentAtUploadEndKiB.end())) /
                        1024.0);
    if (!g_importBench.reloadOwnKiB.empty())
        std::printf("  %-40s %8.1f MiB (largest; over the resident size when the upload ended)\n",
                    "import: list reload's own growth",
                    double(*std::max_element(g_importBench.reloadOwnKiB.begin(), g_importBench.reloadOwnKiB.end())) /
                        1024.0);
    for (const char* key : {"import", "import: peak after upload", "floor"}) {
        const std::vector<qint64>& v = g_importBench.peakKiB[key];
        if (v.empty() || g_importBench.xmlBytes <= 0) continue;
        const qint64 worst = *std::max_element(v.begin(), v.end());
        std::printf("memory %-26s: largest peak growth %.1f MiB = %.2fx decrypted XML%s\n", key, double(worst) / 1024.0,
                    double(worst) * 1024.0 / double(g_importBench.xmlBytes),
                    std::string(key) == "floor" ? "" : " (target <= 3.00x)");
    }
    return 0;
}
