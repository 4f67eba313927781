// applyPatch replays patches from the server on stored bodies. The input is a patch and a base
// separated by the first zero byte. Applying must never crash; a patch that applies forward
// must turn a non-empty result back into the base when applied in reverse. The two halves also serve
// as an old and a new text for makePatch, whose patch must reproduce the new text exactly.

#include "FuzzQtApp.h"
#include "Revisions/LineDiff.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    const void* zero = std::memchr(bytes, 0, size);
    const size_t split = zero ? size_t(static_cast<const char*>(zero) - bytes) : size;
    const QString first = QString::fromUtf8(bytes, qsizetype(split));
    const QString second =
        split < size ? QString::fromUtf8(bytes + split + 1, qsizetype(size - split - 1)) : QString();

    for (bool reverse : {false, true}) {
        const std::optional<QString> applied = LineDiff::applyPatch(first, second, reverse);
        // A patch may remove every line; the empty text that stands for no lines reads back as
        // one empty line, so only non-empty results must travel back exactly.
        if (applied && !applied->isEmpty()) {
            const std::optional<QString> back = LineDiff::applyPatch(first, *applied, !reverse);
            if (!back || *back != second) mvfuzz::fail("reverse application did not give the base back", data, size);
        }
    }

    const std::optional<QString> patch = LineDiff::makePatch(first, second);
    if (!patch) {
        if (first != second) mvfuzz::fail("changed texts gave no patch", data, size);
        return 0;
    }
    const std::optional<QString> forward = LineDiff::applyPatch(*patch, first);
    const std::optional<QString> backward = LineDiff::applyPatch(*patch, second, true);
    if (!forward || *forward != second || !backward || *backward != first) mvfuzz::fail("written patch did not reproduce the texts", data, size);
    return 0;
}
