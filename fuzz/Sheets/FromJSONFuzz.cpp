// Sheet note bodies come from the server and from other devices. Any body that reads must
// write back and read again to the same sheet and the same text, and the structural operations
// must keep every limit of the tab they change.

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

// Every number of the sheet with its sign turned, so that each zero read becomes a negative one.
SheetData negated(SheetData sheet)
{
    auto negate = [](QList<SheetRow>& rows) {
        for (SheetRow& row : rows) {
            for (SheetCellVal& cell : row) {
                if (cell.inner().kind() == SheetCellVal::Kind::number)
                    cell = cell.withValue(SheetCellVal::number(-cell.inner().num()));
            }
        }
    };
    for (SheetTab& tab : sheet.tabs) {
        negate(tab.data);
        if (tab.archive) negate(*tab.archive);
        for (double& w : tab.meta.colW) w = -w;
    }
    return sheet;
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
    // Numbers compare equal whatever the sign of a zero; the text written again shows it.
    require(SheetData::toJSONBytes(*again) == json);
    const auto turned = SheetData::toJSONBytes(negated(*sheet));
    require(turned.has_value());
    const auto turnedBack = SheetData::fromJSONBytes(*turned);
    require(turnedBack.has_value() && SheetData::toJSONBytes(*turnedBack) == turned);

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
