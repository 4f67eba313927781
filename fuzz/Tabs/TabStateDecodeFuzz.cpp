// The saved-tabs reader on arbitrary stored bytes: it must refuse or accept without crashing,
// and whatever it accepts must survive our writer: writing the state and reading it back gives
// the same state. The stored bytes are also read as the app reads them at start (the state of
// another Safe is not taken), and an accepted state drops the note tabs of files that went away
// (every note tab whose file id ends in a digit, here) with their selections.

#include "FuzzQtApp.h"
#include "Platform/UserDefaults.h"
#include "Tabs/TabStateMgr.h"

#include <cstdint>
#include <algorithm>
#include <cstdlib>

namespace {

bool gone(const QString& fileId)
{
    return !fileId.isEmpty() && fileId.back().isDigit();
}

bool holdsGone(const QList<TabStateMgr::SavedTab>& tabs)
{
    return std::any_of(tabs.cbegin(), tabs.cend(), [](const TabStateMgr::SavedTab& t) { return gone(t.fileId); });
}

bool selectsGone(const std::optional<QString>& selection)
{
    return selection && selection->startsWith(QLatin1String("note_")) && gone(selection->mid(5));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::setUpQtAppWithDefaults();
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<TabStateMgr::TabState> state = TabStateMgr::decode(input);

    TabStateMgr mgr(&UserDefaults::shared());
    UserDefaults::shared().set(TabStateMgr::stateKey, QByteArray(input));
    const QString safe = state && state->safeId ? *state->safeId : QStringLiteral("S1");
    const std::optional<TabStateMgr::TabState> loaded = mgr.load(safe);
    if (loaded != state) mvfuzz::fail("the stored state loads other than it reads", data, size);
    if (state && state->safeId && mgr.load(*state->safeId + u'x')) mvfuzz::fail("another Safe's state loaded", data, size);
    mgr.clear();
    mvfuzz::drain();
    if (!state) return 0;

    const std::optional<TabStateMgr::TabState> again = TabStateMgr::decode(TabStateMgr::encode(*state));
    if (!again || !(*again == *state)) mvfuzz::fail("the written state reads back otherwise", data, size);

    const TabStateMgr::TabState kept = state->removingNoteTabs(gone);
    if (holdsGone(kept.noteTabs) || holdsGone(kept.splitNoteTabs) || selectsGone(kept.selectedNoteTabId)
        || selectsGone(kept.splitSelectedNoteTabId) || kept.pswdTabs != state->pswdTabs) {
        mvfuzz::fail("dropping note tabs kept one or touched another", data, size);
    }
    if (TabStateMgr::decode(TabStateMgr::encode(kept)) != kept) mvfuzz::fail("the state without the tabs reads back otherwise", data, size);
    return 0;
}
