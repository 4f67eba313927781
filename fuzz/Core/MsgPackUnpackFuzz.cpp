// MsgPack::unpack on arbitrary bytes. Whatever passes the structural pre-check can only fail in
// the decoder on invalid text: never on truncation or nesting.

#include "Core/MsgPack.h"
#include "Packages/Tervin/Tervin.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        Tervin::setLogSink([](const char*, const QString&) {});
        return true;
    }();
    (void)quiet;

    const QByteArray in = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const bool large = size > 0 && (data[size - 1] & 1);
    const bool passed = MsgPack::precheck(in, large);
    if (passed) {
        Tervin::DecodeResult r = Tervin::decode(in);
        if (!r.ok() && r.error() != Tervin::MessagePackError::invalidData) std::abort();
        if (r.ok() && (!r.remaining().isEmpty() || !r.value().mapPtr())) std::abort();
    }
    auto m = MsgPack::unpack(in, large);
    if (m && !passed) std::abort();
    if (m) {
        // Every integer that fits is signed now.
        auto check = [](auto&& self, const PlainValue& v) -> void {
            if (auto u = v.uintPtr(); u && *u <= quint64(INT64_MAX)) std::abort();
            if (auto a = v.arrayPtr()) for (const auto& e : *a) self(self, e);
            if (auto mp = v.mapPtr()) for (const auto& [k, e] : *mp) self(self, e);
        };
        check(check, PlainValue(*m));
    }
    return 0;
}
