// The outgoing backlog of one link: a backlog of many sends drained in link-sized segments
// through a stream that takes a few kilobytes at a time. Queueing per send with a head offset
// keeps the cost per byte flat as the backlog grows (compare the per-byte times of the sizes).

#include "Nearby/NearbyPeripheral.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {

// Only write() does real work here: it spends `room` as the stream's credit, which the benchmark
// refills before each writable event. The other overrides do nothing or return a fixed answer.
class DrainAdapter final : public NearbyBleAdapter {
public:
    void publish(const NearbyBleIdentifiers&) override {}
    void startAdvertising(const QString&) override {}
    void stopAdvertising() override {}
    bool isAdvertising() const override { return false; }
    bool notify(const QByteArray&, const NearbyBlePeer&) override { return true; }
    std::optional<QByteArray> read(int, int) override { return QByteArray(); }
    // Returning 0 means the stream is full for now, which is distinct from an empty optional. With
    // `room` at 65,536 and enough bytes offered, sixteen calls take 4,096 each and the seventeenth
    // returns 0.
    std::optional<qint64> write(int, const QByteArray& bytes) override
    {
        if (room <= 0) return 0;
        const qint64 n = std::min<qint64>({bytes.size(), room, 4'096});
        room -= n;
        return n;
    }
    void closeChannel(int) override {}
    void forget(const NearbyBlePeer&) override {}
    void withdrawL2cap() override {}
    void shutdown() override {}
    qint64 room = 0;
};

// Keeps the pipe handed over on opening, because the benchmark sends through it and polls its
// backlog.
struct NoSink final : NearbyPipeSink {
    void pipeOpened(const NearbyPipePtr& p, quint64) override { pipe = p; }
    void pipeReceived(const NearbyPipePtr&, const QByteArray&) override {}
    void pipeClosed(const NearbyPipePtr&) override {}
    NearbyPipePtr pipe;
};

// Each iteration builds a fresh peripheral with the clock paused, then times queueing and
// draining. The locals are destroyed after the clock resumes, so their teardown counts too.
void BM_DrainBacklog(benchmark::State& state)
{
    const qint64 total = state.range(0);
    const QByteArray record(16'408, 'r');
    for (auto _ : state) {
        state.PauseTiming();
        // Borrowed pointer: the factory below sets it and gives ownership away with the returned
        // unique_ptr, so it may be used only while that adapter lives.
        DrainAdapter* adapter = nullptr;
        // `sink` and `life` are declared before `p`, so they are destroyed after the peripheral
        // that was given their addresses.
        NoSink sink;
        QObject life;
        NearbyPeripheral p(std::make_shared<NearbyGeneration>(), [] { return quint64(1); },
                           [&adapter](quint64, quint64, NearbyBleAdapter::Handler) {
                               auto a = std::make_unique<DrainAdapter>();
                               adapter = a.get();
                               return a;
                           });
        p.setSink(&sink, &life);
        NearbyBleIdentifiers ids;
        for (NearbyBleLabel l : nearbyBleAllLabels()) ids.insert(l, nearbyBleLabelRaw(l));
        p.start(ids);
        // The token is read at each call, not captured once, so every event carries the generation
        // and serial current at that moment.
        const auto raise = [&p](const NearbyBleEvent& e) { p.handle(e, p.token()->generation, p.token()->serial); };
        raise(NearbyBleEvent::ofPower(NearbyBlePower::poweredOn));
        raise(NearbyBleEvent::ofServiceAdded(true));
        raise(NearbyBleEvent::ofChannel(NearbyBleEvent::Kind::l2capOpened, 1));
        state.ResumeTiming();
        // Whole records are queued until `total` is reached: 1 << 20 takes 64 records (1,050,112
        // bytes), and 9,040,808 is exactly 551. `room` is still 0 here, so write() accepts nothing
        // before the drain starts.
        for (qint64 queued = 0; queued < total; queued += record.size()) sink.pipe->send(record);
        while (sink.pipe->buffered() > 0) {
            // Without this refill write() would keep returning 0 and the loop would never see the
            // backlog shrink.
            adapter->room = 65'536;
            raise(NearbyBleEvent::ofChannel(NearbyBleEvent::Kind::l2capWritable, 1));
        }
    }
    state.SetBytesProcessed(state.iterations() * total);
}
BENCHMARK(BM_DrainBacklog)->Arg(1 << 20)->Arg(9'040'808)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Drops Qt's log messages, so that printing them neither costs time nor mixes with the
    // results.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
