/*
 * Builds the two-pane tab area: one DetailPanes shared by both sides, a view model and a tab view
 * for each, and a splitter around the views. The view models do not call each other; what concerns
 * the other side leaves through their hooks, which call DetailPanes. A change of the tabs comes
 * back as tabsChanged, and updateSplit then shows or hides the right view.
 */
#include "Tabs/DetailAreaV.h"

#include "Platform/KeyMap.h"
#include "Tabs/DetailPaneVM.h"
#include "Tabs/DetailPanes.h"
#include "Tabs/DetailTabView.h"

#include <QHBoxLayout>
#include <QShortcut>
#include <QSplitter>

DetailAreaV::DetailAreaV(const Inputs& in, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("DetailAreaV"));
    m_panes = new DetailPanes(in.lists, this);
    auto* left = new DetailPaneVM(m_panes, PaneId::left, in.search, this);
    auto* right = new DetailPaneVM(m_panes, PaneId::right, in.search, this);
    for (DetailPaneVM* vm : {left, right}) {
        vm->setViewModels(in.notesVM, in.pswdsVM);
        vm->setUnlockSource(in.unlock);
    }
    // A plain pointer for the hooks to copy, so that they hold DetailPanes itself and not this
    // widget.
    DetailPanes* panes = m_panes;

    DetailPaneVM::Hooks l;
    l.onClose = [panes] { panes->emptyPane(PaneId::left); };
    l.onTabClosed = in.onTabClosed;
    l.onSplitTab = [panes] { panes->moveSelectedTabToOtherPane(); };
    // The last argument of moveTab names the destination: false is the left pane, true the right
    // one. An index of -1 gives no position.
    l.onCrossPaneDrop = [panes](const QString& id, int index) { panes->moveTab(id, index, false); };
    l.onSplitDrop = [panes](const QString& id) { panes->moveTab(id, -1, true); };
    l.onOverflowNext = [panes] {
        if (panes->hasSplit()) panes->focusRightPaneFirstTab();
    };
    left->setHooks(l);

    // With no onOverflowNext here, going on from the right pane's last tab does nothing.
    DetailPaneVM::Hooks r;
    r.onClose = [panes] { panes->emptyPane(PaneId::right); };
    r.onTabClosed = in.onTabClosed;
    r.onCrossPaneDrop = [panes](const QString& id, int index) { panes->moveTab(id, index, true); };
    r.onOverflowPrev = [panes] { panes->focusLeftPaneLastTab(); };
    right->setHooks(r);

    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setChildrenCollapsible(false);
    m_left = new DetailTabView(left, m_splitter);
    m_right = new DetailTabView(right, m_splitter);
    m_left->setMinimumWidth(200);
    m_right->setMinimumWidth(200);
    m_splitter->addWidget(m_left);
    m_splitter->addWidget(m_right);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_splitter);

    auto* move = new QShortcut(KeyMap::sequence("detail.moveTabToOtherPane"), this);
    move->setContext(Qt::WindowShortcut);
    connect(move, &QShortcut::activated, m_panes, &DetailPanes::moveSelectedTabToOtherPane);

    connect(in.lists, &DetailTabLists::tabsChanged, this, &DetailAreaV::updateSplit);
    // The lists may hold tabs already, so the first state is set without waiting for a signal.
    updateSplit();
}

DetailPaneVM* DetailAreaV::paneVM(PaneId pane) const
{
    return this->pane(pane)->vm();
}

void DetailAreaV::updateSplit()
{
    const bool split = m_panes->hasSplit();
    // isVisibleTo also answers while the whole area is still hidden, where isVisible would be
    // false for both panes.
    if (m_right->isVisibleTo(this) == split) return;
    // The right pane goes with the keyboard in it (its last tab closed or moved away): the
    // keyboard goes on in the left pane, before the toolkit hands it to whatever comes next.
    if (QWidget* focus = window()->focusWidget(); !split && focus && m_right->isAncestorOf(focus))
        m_panes->requestContentKeyboard(PaneId::left);
    m_right->setVisible(split);
    // Reached only when the right pane comes up, so a divider the user has dragged stays put on
    // later tab changes.
    if (split) m_splitter->setSizes({1, 1});
}

#include "moc_DetailAreaV.cpp"
