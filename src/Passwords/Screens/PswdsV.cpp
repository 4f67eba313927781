/*
 * Builds the passwords section by joining one view model to its widgets. The constructor makes the
 * screen view model over the detail area's panes, describes the list column through texts and
 * callbacks, places the grouped list in it and binds the section's keys. Input reaches the view
 * model through those callbacks and bindings, and its changed signal comes back to refresh(),
 * which shows the new column state.
 */
#include "Passwords/Screens/PswdsV.h"

#include "Passwords/PswdsVM.h"
#include "Passwords/Screens/PswdGroupList.h"
#include "Passwords/Screens/PswdsScreenVM.h"
#include "Tabs/DetailPanes.h"
#include "Tabs/ScreenKeys.h"
#include "Tags/TagsMgr.h"

#include <QApplication>
#include <QLineEdit>

PswdsV::PswdsV(PswdsVM& vm, DetailAreaV::Inputs detail, API* api, TagsMgr* tags, QWidget* parent)
    : ItemSectionV(std::move(detail), &vm.lists(), nullptr, &vm, parent)
{
    setObjectName(QStringLiteral("passwordsScreen"));
    setAccessibleName(tr("Passwords"));
    // This has to come before the column is made, because makeColumn() and the list below both
    // take something from the view model.
    m_screen = new PswdsScreenVM(vm, *detailArea()->panes(), api, tags, this);
    ItemListColumnV::Config column;
    column.prefix = QStringLiteral("pswds");
    column.newLabel = tr("New Password");
    column.newButtonName = QStringLiteral("newPswdButton");
    column.hintOnNewButton = true;
    column.loadingText = tr("Loading passwords...");
    column.emptySymbol = QStringLiteral("key.fill");
    column.loadFailedTitle = tr("Failed to load passwords");
    column.refreshFailedText = tr("Could not refresh. Showing passwords as last loaded.");
    column.onNew = [this] { m_screen->openNewPswdTab(); };
    column.onRefresh = [this] { m_screen->refresh(); };
    column.onSearchChanged = [this](const QString& text) { m_screen->setSearchText(text); };
    column.onSearchReturn = [this] { m_screen->openFirstResult(); };
    column.onClearFilter = [this] { m_screen->tags().setActiveFilter(std::nullopt); };
    ItemListColumnV* listColumn = makeColumn(std::move(column), m_screen->tags());
    m_list = new PswdGroupList(*m_screen, listColumn);
    setList(m_list);

    bindSectionKeys({[this] { m_screen->openNewPswdTab(); }, [this] { m_screen->refresh(); },
                     [this] { return m_screen->isLoading(); }, [this](int i) { m_screen->openGroupAt(i); },
                     [this] { return m_screen->showShortcuts(); }});
    // The list's keyboard selection answers only while the list column has the focus, so the
    // arrows and Return keep their meaning inside the detail panes.
    keys()->bind(QKeySequence(Qt::Key_Up), [this] { m_screen->selectPrevious(); }, [this] { return listHasFocus(); });
    keys()->bind(QKeySequence(Qt::Key_Down), [this] { m_screen->selectNext(); }, [this] { return listHasFocus(); });
    // Return in the search field is left to onSearchReturn, which opens the first result. Without
    // the second test this binding would claim it for the keyboard selection.
    keys()->bind(QKeySequence(Qt::Key_Return), [this] { m_screen->openSelection(); },
                 [this] { return listHasFocus() && QApplication::focusWidget() != searchField(); });

    connect(m_screen, &PswdsScreenVM::changed, this, &PswdsV::refresh);
    // The signal reports later changes only, so the first state is drawn here.
    refresh();
}

PswdsV::~PswdsV() = default;

bool PswdsV::listHasFocus() const
{
    const QWidget* f = QApplication::focusWidget();
    // isAncestorOf() is false for the widget itself, so focus on the column is tested separately.
    // With no focused widget at all the answer is false.
    return f && (f == column() || column()->isAncestorOf(f));
}

QPushButton* PswdsV::newPswdButton() const { return column()->newButton(); }

void PswdsV::refresh()
{
    showColumnState(*m_screen, [this] { return m_screen->currentEmptyTexts(); });
}

void PswdsV::screenAppears()
{
    m_screen->appear();
}

#include "moc_PswdsV.cpp"
