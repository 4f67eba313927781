#pragma once

// Edit (⌘E) asked for on a tab whose item is still on its way (the Safe has not released its key
// yet; with a phone that takes seconds): the pane remembers the edit for that tab and keeps what
// is typed meanwhile, in order, for the editor the edit opens once the item is there.
//
// Headless: it decides which key presses it takes and keeps them; the pane starts the edit and
// hands the keys on.

#include <QKeyEvent>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class EditAskedWhileLoading {
public:
    // What becomes of a key press while the tab `tabId` is the pane's selected tab (`loading`: its
    // item is still on its way; `editing`: its editor is shown).
    enum class Take {
        pass,    // not the edit's: the key goes on as usual
        ask,     // the edit is asked for (or asked for again)
        keep,    // typed for the edit: kept
        cancel,  // the edit asked for is given up
    };
    Take take(const QKeyEvent& key, const QString& tabId, bool loading, bool editing) const;
    void apply(Take take, const QKeyEvent& key, const QString& tabId);

    // The tab the edit was asked for, while it waits.
    const std::optional<QString>& tabId() const { return m_tabId; }
    // The edit is over, started or given up: the keys kept for it, in the order typed.
    std::vector<std::unique_ptr<QKeyEvent>> finish();

private:
    std::optional<QString> m_tabId;
    std::vector<std::unique_ptr<QKeyEvent>> m_keys;
};
