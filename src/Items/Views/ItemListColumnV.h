#pragma once

// The list column of an item section: a toolbar (the section's New button, room for more, and
// Refresh), the search box with its clear button and the tag filter, a divider, and a stack that
// shows the loading view, the empty view or the section's own list. The section screens decide
// what each control does and which state shows; this widget only builds and lays them out, so
// the note and password screens look and behave alike.

#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class SymbolView;
class TagsMgr;

class ItemListColumnV : public QWidget {
    Q_OBJECT
public:
    struct Config {
        QString prefix;           // object names: "<prefix>SearchField", "<prefix>LoadingView", ...
        QString newLabel;         // "New Note"
        QString newButtonName;    // object name of the New button
        bool hintOnNewButton = false;  // the New button's label also shows its chord
        QString loadingText;      // "Loading notes..."
        QString emptySymbol;      // the empty view's symbol
        QString loadFailedTitle;  // "Failed to load notes": nothing is listed, the load failed
        QString refreshFailedText;  // over a list that could not be refreshed
        std::function<void()> onNew;
        std::function<void()> onRefresh;
        std::function<void(const QString&)> onSearchChanged;
        std::function<void()> onSearchReturn;
        std::function<void()> onClearFilter;
    };

    ItemListColumnV(Config config, TagsMgr& tags, QWidget* parent = nullptr);

    // Adds a control to the toolbar after the New button.
    void addToolbarWidget(QWidget* w);
    // The section's list, shown in the list state.
    void setList(QWidget* list);

    void showLoading();
    void showEmpty(const QString& symbol, const QString& title, const QString& subtitle, bool showsClearFilter);
    void showList();
    // Nothing is listed because the list could not be loaded.
    void showLoadFailed();
    // The list could not be refreshed: a note above it says that it shows what was loaded before.
    void setRefreshFailed(bool failed);
    void setRefreshEnabled(bool enabled);
    // The field follows the view model's search text; the clear button shows while there is one.
    void setSearchText(const QString& text);

    QLineEdit* searchField() const { return m_search; }
    QPushButton* newButton() const { return m_new; }
    QToolButton* refreshButton() const { return m_refresh; }
    QToolButton* clearSearchButton() const { return m_clear; }
    QWidget* loadingView() const { return m_loading; }
    QWidget* emptyView() const { return m_empty; }
    QLabel* emptyTitle() const { return m_emptyTitle; }
    QLabel* emptySubtitle() const { return m_emptySubtitle; }
    QPushButton* clearFilterButton() const { return m_clearFilter; }
    QLabel* refreshFailedNote() const { return m_refreshFailed; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void restyle();
    // Chooses the New button's and the search field's texts for the width they have: with the
    // chord when it fits, else without (the tooltip keeps it).
    void fitTexts();

    Config m_config;
    QPushButton* m_new = nullptr;
    QWidget* m_toolbarExtras = nullptr;
    QToolButton* m_refresh = nullptr;
    QLineEdit* m_search = nullptr;
    QToolButton* m_clear = nullptr;
    QLabel* m_refreshFailed = nullptr;
    QStackedWidget* m_stack = nullptr;
    QWidget* m_loading = nullptr;
    QLabel* m_loadingText = nullptr;
    QWidget* m_empty = nullptr;
    SymbolView* m_emptySymbol = nullptr;
    QLabel* m_emptyTitle = nullptr;
    QLabel* m_emptySubtitle = nullptr;
    QPushButton* m_clearFilter = nullptr;
    QWidget* m_list = nullptr;
};
