/*
 * Shows a section's entries as a searchable list beside its detail area. Typed text passes through
 * the debouncer to applyQuery, which stores it and rebuilds the rows; the section's itemsChanged
 * signal rebuilds them too, with the stored query. Choosing a row hands its id to the section,
 * which opens the tab. The first load of the list is started by showing the screen, not by
 * building it.
 */
#include "App/SectionScreenV.h"

#include "App/ChromeLook.h"
#include "App/ListSearchHighlightedTextV.h"
#include "App/MenuItem.h"
#include "App/ShellSectionVM.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QVBoxLayout>

namespace {

constexpr int kListWidth = 260;
// Holds the item id on each row, so that a row can be traced back to its entry whatever the filter
// has left out.
const int kIdRole = Qt::UserRole + 1;

// One row: the title with its search hits and, for passwords, the site below.
QWidget* rowWidget(const ShellSectionCore::Entry& e, const QStringList& tokens, QWidget* parent)
{
    auto* w = new QWidget(parent);
    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(10, 6, 10, 6);
    col->setSpacing(2);
    auto* title = new ListSearchHighlightedTextV(e.title, tokens, w);
    title->setFont(ChromeLook::font(w, 13, QFont::Medium));
    col->addWidget(title);
    if (!e.detail.isEmpty()) {
        auto* detail = new ListSearchHighlightedTextV(e.detail, tokens, w);
        detail->setFont(ChromeLook::font(w, 11));
        // Starts from the label's own palette and changes the text colour alone, so the other
        // colours stay as they were.
        QPalette p = detail->palette();
        p.setColor(QPalette::WindowText, ChromeLook::secondary(p));
        detail->setPalette(p);
        col->addWidget(detail);
    }
    return w;
}

}  // namespace

ItemListV::ItemListV(ShellSectionCore& section, QWidget* parent)
    : QWidget(parent), m_section(section), m_debouncer(150, nullptr, this)
{
    setObjectName(QStringLiteral("ItemListV"));
    setFixedWidth(kListWidth);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(8, 8, 8, 8);
    col->setSpacing(6);
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("listSearch"));
    m_search->setPlaceholderText(tr("Search"));
    m_search->setAccessibleName(tr("Search"));
    m_search->setClearButtonEnabled(true);
    col->addWidget(m_search);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("itemList"));
    m_list->setAccessibleName(menuItemTitle(section.family() == WindowSection::Family::notes ? MenuItem::notes
                                                                                              : MenuItem::passwords));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    col->addWidget(m_list, 1);

    // Keystrokes do not rebuild directly: each rebuild recreates every row widget, so the
    // debouncer stands in between.
    connect(m_search, &QLineEdit::textChanged, &m_debouncer, &SearchQueryDebouncer::send);
    connect(&m_debouncer, &SearchQueryDebouncer::valueDelivered, this, &ItemListV::applyQuery);
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { openRow(m_list->row(item)); });
    // Activation covers the keyboard. A mouse action may raise both signals; the second openRow
    // then finds the tab already open and merely selects it again.
    connect(m_list, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) { openRow(m_list->row(item)); });
    connect(&m_section.events(), &WindowSectionEvents::itemsChanged, this, &ItemListV::rebuild);
    // The section may already hold entries, and no itemsChanged would announce those, so the list
    // is filled once here.
    rebuild();
}

QStringList ItemListV::shownIds() const
{
    QStringList ids;
    for (int i = 0; i < m_list->count(); ++i) ids << m_list->item(i)->data(kIdRole).toString();
    return ids;
}

void ItemListV::openRow(int row)
{
    // The method is public and QListWidget::row() gives -1 for an item it does not hold, so the
    // range is checked before item() is dereferenced.
    if (row < 0 || row >= m_list->count()) return;
    m_section.openItem(m_list->item(row)->data(kIdRole).toString());
}

void ItemListV::applyQuery(const QString& query)
{
    m_query = query;
    rebuild();
}

// Builds the rows afresh from the section's entries and the stored query. Clearing the list also
// drops its selection and the old row widgets.
void ItemListV::rebuild()
{
    // A query recognised as an id matches that one id exactly and leaves no tokens, so nothing is
    // highlighted. Other queries are split into tokens that are matched against title and detail.
    const std::optional<QString> id = searchIdQuery(m_query);
    m_tokens = id ? QStringList() : searchTokens(m_query);
    m_list->clear();
    for (const ShellSectionCore::Entry& e : m_section.entries()) {
        const bool shown = id ? e.id == *id : searchMatches(m_tokens, {e.title, e.detail}, {});
        if (!shown) continue;
        auto* item = new QListWidgetItem(m_list);
        item->setData(kIdRole, e.id);
        // The row draws its own widget; assistive technology reads the title and the site here.
        item->setData(Qt::AccessibleTextRole, e.title);
        if (!e.detail.isEmpty()) item->setData(Qt::AccessibleDescriptionRole, e.detail);
        QWidget* w = rowWidget(e, m_tokens, m_list);
        // An item does not take its height from the widget set on it; without this hint the
        // two-line password rows would be cut off.
        item->setSizeHint(w->sizeHint());
        m_list->setItemWidget(item, w);
    }
}

SectionScreenV::SectionScreenV(ShellSectionCore& section, const DetailAreaV::Inputs& detail, QWidget* parent)
    : QWidget(parent), m_section(section)
{
    setObjectName(section.family() == WindowSection::Family::notes ? QStringLiteral("notesScreen")
                                                                   : QStringLiteral("passwordsScreen"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_list = new ItemListV(section, this);
    row->addWidget(m_list);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Plain);
    QPalette dp = divider->palette();
    dp.setColor(QPalette::WindowText, ChromeLook::withAlpha(ChromeLook::primary(dp), 0.12));
    divider->setPalette(dp);
    row->addWidget(divider);
    m_detail = new DetailAreaV(detail, this);
    // The list has a fixed width, so the stretch gives the detail area all the width that remains.
    row->addWidget(m_detail, 1);
}

void SectionScreenV::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // On the next turn: the screen shows as soon as the session is signed in, while the session
    // restore is still filling in the rest of the identity that requests are checked against.
    QPointer<SectionScreenV> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            // The screen may be gone or hidden again by the time this runs; a hidden one leaves
            // the load to its next showing. Repeated showings cost nothing, since the section
            // ignores the call once a load has been started.
            if (self && self->isVisible()) self->m_section.initialLoadIfNeeded();
        },
        Qt::QueuedConnection);
}

#include "moc_SectionScreenV.cpp"
