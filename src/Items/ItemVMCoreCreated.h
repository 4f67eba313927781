#pragma once

// Finding the item a new-item tab created when the answer of its creation never came, and turning
// the tab into that item's tab. Included by ItemVMCore.h only.

#include "Core/MsgPack.h"
#include "Items/ItemVMCore.h"

template <class VM, class Kind>
QCoro::Task<typename ItemVMCore<VM, Kind>::CreatedMatch> ItemVMCore<VM, Kind>::findCreated(QString token)
{
    QPointer<VM> self(&vm());
    const std::optional<QString> safeId = currSafeId();
    const qint64 epoch = m_sessionEpoch;
    if (token.isEmpty()) co_return CreatedMatch{CreatedLookup::absent, std::nullopt};
    // A full list from the server, not the one kept: the creation may have landed after it.
    APIResult<API::FileListResp> result = co_await api().fileList(true);
    if (!self || !isSessionCurrent(safeId, epoch) || !result.ok()) co_return CreatedMatch{};
    // The client's list state moved on with that full list: the list takes it in as well, so that
    // nothing listed between the two is skipped by the next incremental load.
    startReload(true);
    for (const PlainMap& row : result.value().list) {
        if (plainText(row, QStringLiteral("type")) != QString::fromLatin1(Kind::recordType)) continue;
        const std::optional<QByteArray> plain = plainBytes(row, QStringLiteral("data_plain"));
        if (!plain) continue;
        const std::optional<PlainMap> metadata = MsgPack::unpack(*plain, true);
        if (!metadata || plainText(*metadata, createTokenKey) != token) continue;
        if (std::optional<Item> item = vm().listItem(row)) {
            info(QStringLiteral("先前送出的新增已在伺服器上：") + item->id);
            co_return CreatedMatch{CreatedLookup::found, std::move(item)};
        }
    }
    co_return CreatedMatch{CreatedLookup::absent, std::nullopt};
}

template <class VM, class Kind>
void ItemVMCore<VM, Kind>::adoptCreated(const QString& uuid, const Item& item,
                                        const std::optional<QVariantMap>& editDraft)
{
    const QString& fileId = item.id;
    if (editDraft) {
        if (const std::optional<QString> key = editDraftKey(fileId)) {
            drafts().stageDraft(*key, *editDraft);
            drafts().persistNow(*key);
        }
        if (!m_restoringEditFileIds.contains(fileId)) m_restoringEditFileIds.insert(fileId);
    }
    const auto at = findNewTab(uuid);
    if (!at) {
        openItem(fileId, editDraft.has_value());
    } else {
        const auto [pane, i] = *at;
        DetailTabList tabs = m_lists.tabs(pane);
        const DetailTabType tab = Kind::loadingTab(item);
        tabs[i] = tab;
        setPaneTabs(pane, std::move(tabs));
        setPaneSelection(pane, tab.id());
        vm().newTabClosed(uuid);
        startTabLoad(fileId, item);
    }
    Q_EMIT this->tabStateChanged();
    postTabStateChanged();
}
