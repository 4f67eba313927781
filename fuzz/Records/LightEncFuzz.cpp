// Listed records from outside, through light decryption under every gate mode and source
// kind, then the list reader. The device, the Safe and the Account Key are fixed, so the
// corpus holds records whose metadata really opens and mutations reach the trust rules.
//
// Input: one byte choosing the source kind (low two bits) and the gate (next two bits:
// unsealed, sealed with "n1" owned and "old" legacy, unreadable state, unloaded), then a
// MessagePack map: one record, or {"list": [records]}.

#include "FuzzSetup.h"

#include "Core/MsgPack.h"
#include "Records/DecCache.h"
#include "Records/FileParser.h"
#include "Records/LightEnc.h"
#include "Records/TrustGate.h"

#include <QCoreApplication>

#include <cstdint>

namespace {

class MemoryTrustStore final : public TrustStateStore {
public:
    ReadResult read() override { return {failReads, bytes}; }
    bool write(const QByteArray& b) override
    {
        bytes = b;
        return true;
    }
    bool clear() override
    {
        bytes.reset();
        return true;
    }
    std::optional<QByteArray> bytes;
    bool failReads = false;
};

std::shared_ptr<MemoryTrustStore> g_store;
QByteArray g_sealedState;

void setUp()
{
    static bool done = [] {
        recordsfuzz::setUpPairedDevice();
        DecCache::shared().store(QStringLiteral("n1"), {{QStringLiteral("fk"), recordsfuzz::cachedFileKey()},
                                                        {QStringLiteral("nd"), QByteArray(24, '\x01')}});
        TrustState s;
        s.sealedSince = 1;
        s.ownedVerifiedIds = {QStringLiteral("n1")};
        s.legacyAllowedIds = {{QStringLiteral("old"), QString(64, QLatin1Char('0'))}};
        g_sealedState = *s.encodeJSON();
        g_store = std::make_shared<MemoryTrustStore>();
        TrustGate::shared().store = g_store;
        return true;
    }();
    (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    setUp();
    if (size < 1) return 0;
    const quint8 kind = data[0] & 3;
    const int gateChoice = (data[0] >> 2) & 3;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), int(size - 1));
    const auto map = MsgPack::unpack(bytes, true);
    if (!map) return 0;

    TrustGate& gate = TrustGate::shared();
    gate.unload();
    g_store->failReads = false;
    g_store->bytes.reset();
    gate.store = g_store;
    if (gateChoice == 1) g_store->bytes = g_sealedState;
    if (gateChoice == 2) g_store->failReads = true;
    if (gateChoice == 3) gate.store.reset();

    PlainRows rows;
    if (const PlainArray* list = plainArray(*map, QStringLiteral("list"))) {
        for (const PlainValue& v : *list)
            if (const PlainMap* m = v.mapPtr()) rows.push_back(*m);
    } else {
        rows.push_back(*map);
    }
    const LightEnc::ListResult r = LightEnc::decryptList(rows, kind);
    for (const PlainMap& row : r.rows) {
        (void)FileParser::parse(row);
        (void)FileParser::noteItem(row);
        (void)FileParser::pswdItem(row);
    }
    if (!rows.empty()) (void)FileParser::parse(LightEnc::decryptRecord(rows.front(), QStringLiteral("n1")), QString());
    mvfuzz::drain();
    return 0;
}
