/*
 * Builds a narrow column with a toolbar and a search row above a stack that shows a loading page,
 * an empty page or the list handed to setList(). What the user does leaves through the callbacks
 * in m_config, each of which may be unset. The owner answers by calling the show and set methods,
 * since the column does not decide for itself which page is right. Button and placeholder texts
 * are fitted again on each resize, and the derived colours are taken again when the palette
 * changes.
 */
#include "Items/Views/ItemListColumnV.h"

#include "Platform/KeyMap.h"
#include "Tabs/TabLook.h"
#include "Tags/Views/TagFilterBarV.h"

#include <QFontMetrics>
#include <QResizeEvent>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The platform's text for a designed chord ("⌘T" reads "Ctrl+T" on Linux).
QString itemListHint(QStringView designed)
{
    return KeyMap::hint(KeyMap::foldedSequence(KeyMap::parse(designed)));
}

QLabel* itemListLabel(const QString& text, const QFont& font, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    return l;
}

// The secondary text colour of `source`'s palette (the column's, so that a repeat does not fade
// the colour again).
void itemListSecondary(QWidget* w, const QWidget* source)
{
    // Starting from the widget's own palette leaves its other colour roles as they were.
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, TabLook::secondary(source));
    w->setPalette(p);
}

}  // namespace

ItemListColumnV::ItemListColumnV(Config config, TagsMgr& tags, QWidget* parent)
    : QWidget(parent), m_config(std::move(config))
{
    // The parameter has been moved from by now, so everything below reads m_config; this reference
    // stays valid as long as the column does.
    const QString& prefix = m_config.prefix;
    setObjectName(prefix + QStringLiteral("ListPane"));
    setMinimumWidth(160);
    setMaximumWidth(280);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    // Toolbar.
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(12, 8, 12, 8);
    bar->setSpacing(8);
    const QString newHint = itemListHint(u"⌘T");
    QString newText = QStringLiteral("+ ") + m_config.newLabel;
    // fitTexts() builds this same text again on each resize, so a change to its form has to be
    // made in both places.
    if (m_config.hintOnNewButton) newText += QStringLiteral(" ") + newHint;
    m_new = new QPushButton(newText, this);
    m_new->setObjectName(m_config.newButtonName);
    // The accessible name leaves out the plus sign and the chord, which are there for the eye
    // only.
    m_new->setAccessibleName(m_config.newLabel);
    m_new->setToolTip(tr("%1 (%2)").arg(m_config.newLabel, newHint));
    m_new->setFont(TabLook::font(this, 13, true));
    m_new->setCursor(Qt::PointingHandCursor);
    // A filled accent button with white text, the same in light and dark: concrete colours (a
    // style sheet keeps those it was given), dark enough for the text to keep its contrast.
    m_new->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:white;border:none;border-radius:6px;padding:4px 10px}"
                                        "QPushButton:pressed{background:%2}")
                             .arg(QColor(0, 100, 220).name(), QColor(0, 80, 180).name()));
    connect(m_new, &QPushButton::clicked, this, [this] {
        if (m_config.onNew) m_config.onNew();
    });
    bar->addWidget(m_new);
    m_toolbarExtras = new QWidget(this);
    auto* extras = new QHBoxLayout(m_toolbarExtras);
    extras->setContentsMargins(0, 0, 0, 0);
    extras->setSpacing(8);
    // Hidden while empty, so that it takes neither width nor spacing in the bar;
    // addToolbarWidget() shows it.
    m_toolbarExtras->hide();
    bar->addWidget(m_toolbarExtras);
    bar->addStretch(1);
    m_refresh = new QToolButton(this);
    m_refresh->setObjectName(QStringLiteral("refreshButton"));
    TabLook::setSymbolFace(m_refresh, QStringLiteral("↻"));
    m_refresh->setToolTip(tr("Refresh (%1)").arg(itemListHint(u"⌘R")));
    // The face is a bare symbol, so the tooltip's words serve as the name to be read out.
    m_refresh->setAccessibleName(m_refresh->toolTip());
    connect(m_refresh, &QToolButton::clicked, this, [this] {
        if (m_config.onRefresh) m_config.onRefresh();
    });
    bar->addWidget(m_refresh);
    col->addLayout(bar);

    // Search box.
    auto* search = new QWidget(this);
    search->setObjectName(prefix + QStringLiteral("SearchBar"));
    auto* sr = new QHBoxLayout(search);
    sr->setContentsMargins(12, 0, 12, 8);
    sr->setSpacing(6);
    auto* glass = new SymbolView(QStringLiteral("magnifyingglass"), 12, search);
    glass->setColor(TabLook::secondary(search));
    glass->setFixedSize(14, 14);
    sr->addWidget(glass);
    m_search = new QLineEdit(search);
    m_search->setObjectName(prefix + QStringLiteral("SearchField"));
    m_search->setPlaceholderText(tr("Search (%1)").arg(itemListHint(u"⇧⌘F")));
    m_search->setAccessibleName(tr("Search"));
    m_search->setFont(TabLook::font(search, 12));
    // eventFilter() sees the field's keys first and handles Escape there.
    m_search->installEventFilter(this);
    // This also fires when setSearchText() changes the field, so the callback hears of changes
    // made by the program as well as typing.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (m_config.onSearchChanged) m_config.onSearchChanged(text);
    });
    connect(m_search, &QLineEdit::returnPressed, this, [this] {
        if (m_config.onSearchReturn) m_config.onSearchReturn();
    });
    sr->addWidget(m_search, 1);
    m_clear = new QToolButton(search);
    m_clear->setObjectName(QStringLiteral("clearSearchButton"));
    TabLook::setSymbolFace(m_clear, QStringLiteral("✕"));
    m_clear->setToolTip(tr("Clear search"));
    m_clear->setAccessibleName(tr("Clear search"));
    m_clear->setAutoRaise(true);
    // Clearing goes out through textChanged like typing does. The button itself is shown or hidden
    // only in setSearchText(), so the owner has to pass the new text back for it to go away.
    connect(m_clear, &QToolButton::clicked, this, [this] { m_search->clear(); });
    sr->addWidget(m_clear);
    auto* filter = new TagFilterBarV(tags, search);
    filter->setObjectName(prefix + QStringLiteral("TagFilter"));
    sr->addWidget(filter);
    col->addWidget(search);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    col->addWidget(divider);
    m_refreshFailed = new SymbolLabel(QStringLiteral("exclamationmark.triangle"), 12, this);
    m_refreshFailed->setObjectName(prefix + QStringLiteral("RefreshFailedNote"));
    m_refreshFailed->setText(m_config.refreshFailedText);
    m_refreshFailed->setAccessibleName(m_config.refreshFailedText);
    m_refreshFailed->setFont(TabLook::font(this, 12));
    m_refreshFailed->setWordWrap(true);
    // The symbol's room and the column's margins.
    m_refreshFailed->setContentsMargins(12 + 12 + 4, 6, 12, 6);
    m_refreshFailed->hide();
    col->addWidget(m_refreshFailed);

    m_stack = new QStackedWidget(this);
    // Loading.
    m_loading = new QWidget(m_stack);
    m_loading->setObjectName(prefix + QStringLiteral("LoadingView"));
    {
        auto* lc = new QVBoxLayout(m_loading);
        lc->addStretch(1);
        auto* busy = new QProgressBar(m_loading);
        // A range of 0 to 0 turns the progress bar into a busy indicator with no percentage.
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setMaximumWidth(120);
        busy->setAccessibleName(m_config.loadingText);
        lc->addWidget(busy, 0, Qt::AlignHCenter);
        m_loadingText = itemListLabel(m_config.loadingText, TabLook::font(m_loading, 14), m_loading);
        lc->addWidget(m_loadingText);
        lc->addStretch(1);
    }
    // The first page added to a QStackedWidget becomes the current one, so the column starts out
    // on loading.
    m_stack->addWidget(m_loading);
    // Empty.
    m_empty = new QWidget(m_stack);
    m_empty->setObjectName(prefix + QStringLiteral("EmptyView"));
    {
        auto* ec = new QVBoxLayout(m_empty);
        ec->setContentsMargins(16, 60, 16, 16);
        ec->setSpacing(8);
        m_emptySymbol = new SymbolView(m_config.emptySymbol, 48, m_empty);
        m_emptySymbol->setFixedSize(56, 56);
        ec->addWidget(m_emptySymbol, 0, Qt::AlignHCenter);
        // The title and subtitle stay blank until showEmpty() fills them, which it does before it
        // brings the page up.
        m_emptyTitle = itemListLabel(QString(), TabLook::font(m_empty, 18, true), m_empty);
        m_emptyTitle->setObjectName(prefix + QStringLiteral("EmptyTitle"));
        ec->addWidget(m_emptyTitle);
        m_emptySubtitle = itemListLabel(QString(), TabLook::font(m_empty, 14), m_empty);
        ec->addWidget(m_emptySubtitle);
        m_clearFilter = new QPushButton(tr("Clear Filter"), m_empty);
        m_clearFilter->setObjectName(QStringLiteral("clearFilterButton"));
        m_clearFilter->setAccessibleName(tr("Clear Filter"));
        connect(m_clearFilter, &QPushButton::clicked, this, [this] {
            if (m_config.onClearFilter) m_config.onClearFilter();
        });
        ec->addWidget(m_clearFilter, 0, Qt::AlignHCenter);
        ec->addStretch(1);
    }
    m_stack->addWidget(m_empty);
    col->addWidget(m_stack, 1);
    // Both pages are watched so that a click on them can take the keyboard away from the search
    // field.
    for (QWidget* w : {m_loading, m_empty}) w->installEventFilter(this);
    // This has to come last: it colours m_loadingText, m_emptySubtitle and m_emptySymbol, which
    // are all created above.
    restyle();
}

void ItemListColumnV::addToolbarWidget(QWidget* w)
{
    // Tab reaches it where it stands, after the New button (and the controls added before it),
    // not after the whole column that was built before it.
    QLayout* row = m_toolbarExtras->layout();
    // The anchor is the last control added, or the New button for the first one: adding A and then
    // B gives the Tab order New, A, B.
    QWidget* before = row->count() > 0 ? row->itemAt(row->count() - 1)->widget() : m_new;
    row->addWidget(w);
    if (before) QWidget::setTabOrder(before, w);
    m_toolbarExtras->show();
}

void ItemListColumnV::setList(QWidget* list)
{
    // removeWidget() neither deletes the old list nor takes it from its parent, so it lives on as
    // a hidden child of the stack. The new list comes into view with the next showList().
    if (m_list) m_stack->removeWidget(m_list);
    m_list = list;
    m_stack->addWidget(m_list);
}

void ItemListColumnV::showLoading()
{
    m_stack->setCurrentWidget(m_loading);
}

// The texts and the button are set before the page is switched, so the page does not appear with
// the words of its last use.
void ItemListColumnV::showEmpty(const QString& symbol, const QString& title, const QString& subtitle,
                                bool showsClearFilter)
{
    m_emptySymbol->setSymbol(symbol);
    m_emptyTitle->setText(title);
    m_emptySubtitle->setText(subtitle);
    m_clearFilter->setVisible(showsClearFilter);
    m_stack->setCurrentWidget(m_empty);
}

void ItemListColumnV::showList()
{
    // Without a list the current page simply stays.
    if (m_list) m_stack->setCurrentWidget(m_list);
}

// A failed load borrows the empty page, with its own symbol and title. Clear Filter is hidden
// because a filter is not what left the page empty.
void ItemListColumnV::showLoadFailed()
{
    showEmpty(QStringLiteral("exclamationmark.triangle"), m_config.loadFailedTitle,
              tr("Refresh (%1) to try again").arg(itemListHint(u"⌘R")), false);
}

// The note stands above the stack and does not touch it, so a list that is already showing stays
// in view while its refresh is reported as failed.
void ItemListColumnV::setRefreshFailed(bool failed)
{
    m_refreshFailed->setVisible(failed);
}

void ItemListColumnV::setRefreshEnabled(bool enabled)
{
    m_refresh->setEnabled(enabled);
}

void ItemListColumnV::setSearchText(const QString& text)
{
    m_clear->setVisible(!text.isEmpty());
    // The comparison ends the round trip in which typing calls onSearchChanged and the owner hands
    // the same text back. It also keeps the caret in place, since setText() would move it to the
    // end.
    if (m_search->text() != text) m_search->setText(text);
}

void ItemListColumnV::restyle()
{
    itemListSecondary(m_loadingText, this);
    itemListSecondary(m_emptySubtitle, this);
    m_emptySymbol->setColor(TabLook::secondary(this));
}

void ItemListColumnV::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    fitTexts();
}

// Both the long and the short forms are built afresh and measured, not read from what shows now,
// so the chords come back once the column widens again.
void ItemListColumnV::fitTexts()
{
    const QString newHint = itemListHint(u"⌘T");
    const QString shortNew = QStringLiteral("+ ") + m_config.newLabel;
    const QString longNew = m_config.hintOnNewButton ? shortNew + QStringLiteral(" ") + newHint : shortNew;
    // The bar's room: the column less its margins, the refresh button and the spacing.
    const int room = width() - 12 * 2 - m_refresh->sizeHint().width() - 8 * 2
                     - (m_toolbarExtras->isVisible() ? m_toolbarExtras->sizeHint().width() + 8 : 0);
    // 20 is the 10px the button's style sheet puts on each side of the text; 4 is a little slack.
    const int padding = 20 + 4;
    const QFontMetrics fm(m_new->font());
    // With a 280px column, a 24px refresh button and no extra controls, room is 280 - 24 - 24 - 16
    // = 216, so the long text may be up to 192px wide. At 160px room falls to 96 and the limit to
    // 72.
    m_new->setText(fm.horizontalAdvance(longNew) + padding <= room ? longNew : shortNew);

    const QString longSearch = tr("Search (%1)").arg(itemListHint(u"⇧⌘F"));
    const QFontMetrics sm(m_search->font());
    const int fieldRoom = m_search->width() - 12;
    // A field that has no width yet keeps the long text, as there is nothing to measure it
    // against.
    m_search->setPlaceholderText(m_search->width() > 0 && sm.horizontalAdvance(longSearch) > fieldRoom ? tr("Search")
                                                                                                       : longSearch);
    // When the placeholder has lost its chord the tooltip carries it; otherwise the tooltip would
    // only repeat the placeholder.
    if (m_search->placeholderText() != longSearch) m_search->setToolTip(longSearch);
    else m_search->setToolTip(QString());
}

void ItemListColumnV::changeEvent(QEvent* e)
{
    // restyle() sets palettes on the child labels and not on the column, so it does not bring this
    // event back here.
    QWidget::changeEvent(e);
    // Colours derived from the palette follow a switch between light and dark.
    if (e->type() == QEvent::PaletteChange && m_emptySymbol) restyle();
}

bool ItemListColumnV::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_search && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // Escape only gives up the focus and leaves the search text as it is. Returning true stops
        // the key here, so the field does not handle it too.
        m_search->clearFocus();
        return true;
    }
    if ((watched == m_loading || watched == m_empty) && event->type() == QEvent::MouseButtonPress) {
        // Only the search field loses the focus; a press while another widget has it changes
        // nothing. The press is not consumed and goes on to the page.
        if (QWidget* f = QApplication::focusWidget(); f == m_search) f->clearFocus();
    }
    return QWidget::eventFilter(watched, event);
}

#include "moc_ItemListColumnV.cpp"
