// Sheet note bodies come from the server and from other devices. Any body that reads must
// write back and read again to the same sheet, and the structural operations must keep every
// limit of the tab they change.

#include "Sheets/FormulaEngine.h"
#include "Sheets/SheetMergeMap.h"
#include "Sheets/SheetModel.h"

#include <cstdint>
#include <cstdlib>

namespace {

void require(bool ok)
{
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto sheet = SheetData::fromJSONBytes(bytes);
    if (!sheet) return 0;

    const auto json = SheetData::toJSONBytes(*sheet);
    require(json.has_value());
    const auto again = SheetData::fromJSONBytes(*json);
    require(again.has_value() && *again == *sheet);

    const SheetMergeMap map = SheetMergeMap::build(*sheet);
    for (auto it = map._covered.cbegin(); it != map._covered.cend(); ++it) require(map._spans.contains(it.value()));

    using Op = void (SheetData::*)(int);
    const Op ops[] = {&SheetData::insertRowAdjustingMerges, &SheetData::deleteRowAdjustingMerges,
                      &SheetData::insertColAdjustingMerges, &SheetData::deleteColAdjustingMerges,
                      &SheetData::archiveRow};
    const int at = size > 0 ? int(data[size - 1] % 8) : 0;
    for (Op op : ops) {
        SheetData copy = *sheet;
        (copy.*op)(at);
        require(SheetTab::isWithinLimits(copy.activeTab()));
    }

    const FormulaSheetSnapshot snap(*sheet);
    const auto results = FormulaEngine::evaluateSheet(snap, {}, 2'000, 20'000);
    for (const auto& r : results) {
        require(!(r.isError() && (r.str == FormulaEngine::errDefer || r.str == FormulaEngine::errCancelled)));
    }
    return 0;
}
