// A whole KDBX read on arbitrary files with a fixed password (the corpus holds cheap AES-KDF
// files that open with it): entries or a KdbxErr. Files whose key derivation would take long are
// skipped, so each input stays fast.

#include "FuzzQtApp.h"
#include "Import/KdbxParser.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::setUpQtApp();
    const QByteArray in(reinterpret_cast<const char*>(data), qsizetype(size));
    // Keep derivations cheap: look at the parameters first, as the reader itself would.
    KdbxParser probe(in);
    try {
        probe.checkSignature();
        probe.readVersion();
        probe.readOuterHeader();
        if (probe.majorVer() < 4 && probe.transformRounds() > 10'000) return 0;
        const auto& p = probe.kdfParams();
        const auto num = [&](const char* key) -> quint64 {
            const auto it = p.constFind(QLatin1String(key));
            if (it == p.constEnd()) return 0;
            if (const auto* v = std::get_if<quint64>(&*it)) return *v;
            if (const auto* v = std::get_if<quint32>(&*it)) return *v;
            return 0;
        };
        if (num("R") > 10'000 || num("M") > (1 << 20) || num("I") > 4 || num("P") > 4) return 0;
    } catch (const KdbxErr&) {
    }
    try {
        KdbxParser::parseEntriesDirect(in, QStringLiteral("pw"));
    } catch (const KdbxErr&) {
    }
    mvfuzz::drain();
    return 0;
}
