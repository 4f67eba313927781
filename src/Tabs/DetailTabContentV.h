#pragma once

// The screens a detail pane shows for its selected tab.
//
// A pane asks the registered screen factory of the tab's kind for a screen, handing it the tab,
// the pane, the view models and the actions wired back to the pane. The note, password, sheet and
// revision screens register their factories at start-up; a kind without a factory (or whose
// factory declines) is shown by the pane's own placeholder content.

#include "Tabs/DetailSearchState.h"
#include "Tabs/DetailTabType.h"

#include <QWidget>

#include <functional>

class NotesTabsVM;
class PswdsTabsVM;

// What a screen receives from its pane. Actions the pane wires none for are empty.
struct DetailContentContext {
    explicit DetailContentContext(DetailTabType t) : tab(std::move(t)) {}

    DetailTabType tab;
    PaneId paneId = PaneId::left;
    QString detailTabId;
    NotesTabsVM* notesVM = nullptr;
    PswdsTabsVM* pswdsVM = nullptr;
    UnlockState unlockState;
    DetailSearchInputs search;

    std::function<void()> onEdit;
    std::function<void()> onDelete;
    std::function<void()> onClose;     // closes this tab (recorded for reopening)
    std::function<void()> onDismiss;   // an editor's close: the same as onClose
    std::function<void()> onShowRevisions;
    std::function<void()> onAddSameDomain;
    // Search results: a rendered view reports a count, an editor a count and the current index.
    std::function<void(int count)> onDetailSearchCount;
    std::function<void(int count, int index)> onDetailSearchResult;
    // A new-item form saved its item and closes: the saved item's tab.
    std::function<void(const DetailTabType& saved)> onSavedAndClose;
    std::function<void(int lineIndex, bool checked)> onCheckboxToggle;
    std::function<void(const QString& content)> onNoteRestore;
    std::function<void(const QString& username, const QString& password, const QString& notes)> onPswdRestore;
};

// Base of every tab screen.
class DetailTabContentV : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    // The search inputs of the tab changed (only for tabs with in-detail search).
    virtual void setSearchInputs(const DetailSearchInputs& inputs) { (void)inputs; }
    // The tab changed while keeping its id and kind (for example refreshed data). Return false to
    // have the pane build a fresh screen instead.
    virtual bool updateTab(const DetailTabType& tab) { (void)tab; return false; }
    // The tab was selected (or its screen replaced while it had the keyboard): the keyboard goes
    // into the screen, to the control named `lastFocused` (the one that had it when the tab was
    // last shown) while there is one that takes it, else where the screen starts.
    virtual void takeKeyboard(const QString& lastFocused);
    // Edit was asked for while the tab's item was still on its way: a view of an item that can be
    // edited starts its edit as its Edit would; false when it cannot (a read-only share, an item
    // that could not be read, a screen without an edit).
    virtual bool startEditAskedEarly() { return false; }
    // Whether what was typed for the screen before it was up has a place to go once the screen
    // takes the keyboard where it starts (a sheet's grid needs a current cell).
    virtual bool placesKeysTypedEarly() const { return true; }

    // The name by which takeKeyboard() finds `focus` again in `screen`: its own object name, else
    // that of its nearest named ancestor inside the screen (a control made of unnamed parts, like
    // a web view); empty when none is named.
    static QString keyboardName(const QWidget* screen, const QWidget* focus);

protected:
    // Where the keyboard starts in the screen: the screen itself by default (a read-only view,
    // whose page keys then act); an editor's first field or its body.
    virtual void takeKeyboardFirst();
    // The visible, enabled control of the screen named `name` that takes the keyboard.
    QWidget* keyboardControl(const QString& name) const;

Q_SIGNALS:
    // The screen stood in until something it waited for became known (whether the note editor's
    // engine starts, say): the pane builds a fresh screen for the same tab from the kind's factory.
    void replaceRequested();
};

using DetailScreenFactory = std::function<DetailTabContentV*(const DetailContentContext&)>;

namespace DetailScreens {
// Registers the factory of a tab kind (replacing any earlier one); an empty function removes it.
void setFactory(DetailTabType::Kind kind, DetailScreenFactory factory);
// The screen for the context from the kind's factory; nullptr when there is none or it declines.
DetailTabContentV* make(const DetailContentContext& context);
// True when a factory is registered for the kind.
bool hasFactory(DetailTabType::Kind kind);
void reset();
}  // namespace DetailScreens
