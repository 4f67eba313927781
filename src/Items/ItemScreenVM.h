#pragma once

// The view state the notes and passwords screens share around their item view model: the search
// text handed to the view model's debounced query, the item id of the tab the user looks at,
// where an item opens (its open tab in either pane, else the left pane or the right one), the
// list state and the position shortcuts, the first load on coming on screen, and refresh. A
// screen derives from ItemScreenVMOf<its view model> and adds its own list's selection and
// commands.
//
// Headless and GUI-thread only.

#include "Tabs/DetailTabType.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <optional>

class API;
class DetailPanes;
class DetailTabLists;
class TagsMgr;

class ItemScreenVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)

public:
    // What the list shows below the search field; `failed`: nothing is listed because the list
    // could not be loaded.
    enum class ListState { loading, failed, empty, list };

    DetailPanes& panes() const { return m_panes; }
    TagsMgr& tags() const { return *m_tags; }

    const QString& searchText() const { return m_searchText; }
    // The field's text: kept here and handed to the view model's debounced query.
    void setSearchText(const QString& text);
    void clearSearch() { setSearchText(QString()); }

    // The item id of the selected tab of the focused pane (the right pane's only while it is
    // focused and has a selection).
    std::optional<QString> selectedTabFileId() const;
    // The lower-cased tokens of the debounced query, which the rows highlight.
    QStringList searchTokens() const;
    ListState listState() const;
    // The list the user asked to refresh could not be: what shows is the list as last loaded.
    bool refreshFailed() const { return listRefreshFailed(); }
    // The position shortcuts exist while neither pane has a tab.
    bool showShortcuts() const;
    bool isLoading() const { return isListLoading(); }

    // ---- actions
    void appear();
    // Reloads the whole list (not while it loads).
    void refresh();

Q_SIGNALS:
    void searchTextChanged();
    void selectionChanged();
    // The list, its load state, the tabs or the focused pane changed: what is drawn may change.
    void changed();

protected:
    // `api` and `tags` default to the shared ones.
    ItemScreenVM(DetailPanes& panes, API* api, TagsMgr* tags, QObject* parent);

    // Opens an item: its open tab in either pane is selected (and loaded again when its load had
    // failed); otherwise it opens in the right pane when asked (or when the right pane is shown
    // and focused), else in the left one, and opening on the right leaves the left pane's
    // selection as it was.
    void openItem(const QString& fileId, bool inSplit);

    // ---- what the item view model supplies (ItemScreenVMOf)
    virtual QString searchQuery() const = 0;
    virtual void sendSearchText(const QString& text) = 0;
    virtual bool isListLoading() const = 0;
    virtual bool listRefreshFailed() const = 0;
    // Not one item is listed (whatever the filters).
    virtual bool listHoldsNothing() const = 0;
    virtual DetailTabLists& itemLists() const = 0;
    virtual void initialLoadIfNeeded() = 0;
    // The view model opens the listed item in the left pane.
    virtual void openListed(const QString& fileId) = 0;
    // The view model loads the item of a tab whose load failed again.
    virtual void retryFailedLoad(const QString& fileId) = 0;
    // The view model loads the whole list again.
    virtual void reloadList() = 0;
    // ---- and the screen's own kind
    virtual bool filteredListIsEmpty() const = 0;

private:
    DetailPanes& m_panes;
    API* m_api;
    TagsMgr* m_tags;
    QString m_searchText;
};

// The chosen row `index` kept in range of the filtered list `list` (the last row when it fell
// off the end), and `chosen` its item.
template <class Item>
void keepRowInRange(const QList<Item>& list, int& index, std::optional<Item>& chosen)
{
    const int n = int(list.size());
    if (index >= n) index = n > 0 ? n - 1 : 0;
    if (n > 0) chosen = list[index];
}

template <class VM>
class ItemScreenVMOf : public ItemScreenVM {
protected:
    ItemScreenVMOf(VM& vm, DetailPanes& panes, API* api, TagsMgr* tags, QObject* parent)
        : ItemScreenVM(panes, api, tags, parent), m_vm(vm)
    {
        QObject::connect(&m_vm, &VM::isLoadingChanged, this, &ItemScreenVM::changed);
        QObject::connect(&m_vm, &VM::listRefreshFailedChanged, this, &ItemScreenVM::changed);
        QObject::connect(&m_vm, &VM::searchQueryChanged, this, &ItemScreenVM::changed);
    }

    QString searchQuery() const override { return m_vm.searchQuery(); }
    void sendSearchText(const QString& text) override { m_vm.sendSearchText(text); }
    bool isListLoading() const override { return m_vm.isLoading(); }
    bool listRefreshFailed() const override { return m_vm.listRefreshFailed(); }
    bool listHoldsNothing() const override { return m_vm.allItems().isEmpty(); }
    DetailTabLists& itemLists() const override { return m_vm.lists(); }
    void initialLoadIfNeeded() override { m_vm.initialLoadIfNeeded(); }
    void openListed(const QString& fileId) override { m_vm.openItem(fileId, false); }
    void retryFailedLoad(const QString& fileId) override { m_vm.retryTab(fileId); }
    void reloadList() override
    {
        [](QPointer<VM> vm) -> QCoro::Task<void> {
            if (vm) co_await vm->loadList(false);
        }(QPointer<VM>(&m_vm));
    }

    VM& m_vm;
};
