/*
 * Shows what an import found and, later, what became of it. ImportItemsModel presents the view
 * model's items as rows, ItemDelegate paints them, and ImportItemsView turns clicks and Space into
 * toggles; the ticks live in the view model, not in the list's own selection. A toggle therefore
 * travels to ImportVM and comes back as itemsChanged, which updates the model's rows and the
 * counts of ImportPreviewPage. ImportReportPage rebuilds its count boxes and failure list from the
 * report in the import state. Both pages call refresh() once at the end of their constructors,
 * after the widgets it touches exist.
 */
#include "Import/Screens/ImportPreviewV.h"

#include "Import/Screens/ImportLook.h"
#include "Tabs/TabLook.h"
#include "Import/Screens/ImportSheetV.h"
#include "Import/Screens/ImportVM.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

using namespace importlook;

namespace {

QString importPreviewUiText(const char* text)
{
    return QCoreApplication::translate("ImportSheetV", text);
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

// One candidate: the selection mark, the title with its "Similar" badge, the user name and site,
// and the duplicate label.
class ItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // A row gets a third line under the same condition that paint() uses for drawing the duplicate
    // text; changing one without the other cuts text off or leaves a gap. With a font 16 high, two
    // lines give 20 + 32 + 6 = 58 and three give 74.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QFontMetrics fm(option.font);
        const bool third = index.data(ImportItemsModel::duplicateRole).toBool() &&
                           !index.data(ImportItemsModel::duplicateInfoRole).toString().isEmpty();
        return {300, 20 + fm.height() * (third ? 3 : 2) + 6};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The painter is shared by the rows of the list; what is set here must be undone by
        // restore() at the end, or it carries over to the next row.
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRect r = option.rect;
        const QPalette& pal = option.palette;
        const bool dup = index.data(ImportItemsModel::duplicateRole).toBool();
        // Both tints are see-through and laid one over the other, so a focused duplicate shows the
        // two; they come first because the rest is drawn on top.
        if (dup) {
            QColor tint = orange();
            tint.setAlphaF(0.05f);
            p->fillRect(r, tint);
        }
        if (option.state & QStyle::State_HasFocus) {
            QColor focus = pal.color(QPalette::Highlight);
            focus.setAlphaF(0.15f);
            p->fillRect(r, focus);
        }
        // The mark follows the item's own check state. The list's selection, State_Selected, is
        // not drawn, as it follows the click or the arrow keys and says nothing of what gets
        // imported.
        const bool selected = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        const QRectF mark(r.left() + 16, r.center().y() - 9, 18, 18);
        if (selected) {
            p->setPen(Qt::NoPen);
            p->setBrush(pal.color(QPalette::Highlight));
            p->drawEllipse(mark);
            p->setPen(QPen(pal.color(QPalette::HighlightedText), 2));
            // The tick is two strokes meeting at a low point. Measured from the top left of the
            // circle's square they run from (5, 9) to (8, 13) and on to (14, 5).
            p->drawLine(QPointF(mark.left() + 5, mark.center().y()), QPointF(mark.center().x() - 1, mark.bottom() - 5));
            p->drawLine(QPointF(mark.center().x() - 1, mark.bottom() - 5), QPointF(mark.right() - 4, mark.top() + 5));
        } else {
            p->setPen(QPen(pal.color(QPalette::PlaceholderText), 1.5));
            p->setBrush(Qt::NoBrush);
            p->drawEllipse(mark);
        }
        QFont titleFont = option.font;
        titleFont.setWeight(QFont::Medium);
        const QFontMetrics fm(titleFont);
        // Left margin, mark and gap put the text at 46 from the row's left edge. In a row 400
        // wide, right() is 399 and width comes to 337.
        int x = r.left() + 16 + 18 + 12;
        int y = r.top() + 10;
        const int width = r.right() - x - 16;
        p->setFont(titleFont);
        p->setPen(pal.color(QPalette::Text));
        // 60 pixels stay free in every row for the badge, which follows directly after the title
        // and not at the row's edge. The shortened title is kept, as its width places the badge.
        const QString title = fm.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, width - 60);
        p->drawText(QRect(x, y, width, fm.height()), Qt::AlignLeft | Qt::AlignVCenter, title);
        if (dup) {
            QFont badgeFont = option.font;
            // Never smaller than 7 points: 13 gives 10, 9 gives 7. A font sized in pixels reports
            // a point size of -1 and ends at 7 as well.
            badgeFont.setPointSizeF(std::max(7.0, option.font.pointSizeF() - 3));
            badgeFont.setWeight(QFont::Medium);
            const QFontMetrics bfm(badgeFont);
            const QString badge = importPreviewUiText("Similar");
            // Centres the badge on the title line: with a title font 18 high and a badge font 12
            // high it starts (18 - 12 - 2) / 2 = 2 below the line's top and is 14 high. The 8
            // added to its width leave 4 on either side of the word.
            const QRect br(x + fm.horizontalAdvance(title) + 6, y + (fm.height() - bfm.height() - 2) / 2,
                           bfm.horizontalAdvance(badge) + 8, bfm.height() + 2);
            QPainterPath path;
            path.addRoundedRect(br, 3, 3);
            p->fillPath(path, orange());
            p->setFont(badgeFont);
            p->setPen(Qt::white);
            p->drawText(br, Qt::AlignCenter, badge);
        }
        QFont small = option.font;
        small.setPointSizeF(std::max(7.0, option.font.pointSizeF() - 2));
        const QFontMetrics sfm(small);
        p->setFont(small);
        y += fm.height() + 2;
        int sx = x;
        const QString user = index.data(ImportItemsModel::usernameRole).toString();
        if (!user.isEmpty()) {
            p->setPen(pal.color(QPalette::PlaceholderText));
            // At most half the width goes to the user name, so a long one leaves room for the
            // site; of 337 that is 168.
            const QString shown = sfm.elidedText(user, Qt::ElideRight, width / 2);
            p->drawText(QRect(sx, y, width, sfm.height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
            // The site moves right by what the user name took. With no user name sx stays at x and
            // the site starts the line.
            sx += sfm.horizontalAdvance(shown) + 8;
        }
        const QString url = index.data(ImportItemsModel::urlRole).toString();
        if (!url.isEmpty()) {
            p->setPen(blue());
            p->drawText(QRect(sx, y, r.right() - sx - 16, sfm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                        sfm.elidedText(url, Qt::ElideRight, r.right() - sx - 16));
        }
        const QString info = index.data(ImportItemsModel::duplicateInfoRole).toString();
        if (dup && !info.isEmpty()) {
            y += sfm.height() + 2;
            p->setPen(orange());
            p->drawText(QRect(x, y, width, sfm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                        sfm.elidedText(info, Qt::ElideRight, width));
        }
        p->setPen(pal.color(QPalette::Mid));
        // Drawn on the row's last pixel line, still inside its own rectangle, so the next row does
        // not paint over it.
        p->drawLine(r.left() + 48, r.bottom(), r.right(), r.bottom());
        p->restore();
    }
};

// A count of the report: the number above its label, tinted.
QWidget* countBox(const QString& labelText, qint64 number, const QColor& colour, QWidget* parent)
{
    auto* box = new TintedBox(colour, 0.08, 0, parent);
    box->setMinimumWidth(60);
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(12, 8, 12, 8);
    col->setSpacing(2);
    QLabel* n = label(QString::number(number), 16, QFont::Bold, false, box);
    setTextColor(n, colour);
    col->addWidget(n, 0, Qt::AlignHCenter);
    col->addWidget(label(labelText, 9, QFont::Normal, true, box), 0, Qt::AlignHCenter);
    // ImportReportPage::boxTexts() reads this name back, for example "Imported 12", so a change of
    // its form reaches the callers of that method.
    box->setAccessibleName(labelText + QLatin1Char(' ') + QString::number(number));
    return box;
}

}  // namespace

// ---- model ----------------------------------------------------------------------------------------

ImportItemsModel::ImportItemsModel(ImportVM& vm, QObject* parent) : QAbstractListModel(parent), m_vm(vm)
{
    // The length last told to the views. It is kept apart from the view model's list so that
    // itemsChanged() can see whether the number of rows has changed.
    m_rows = vm.items().size();
    connect(&vm, &ImportVM::itemsChanged, this, &ImportItemsModel::itemsChanged);
}

// Compares lengths alone. A different list of equal length takes the short way too, which still
// shows the new contents because data() reads the view model each time.
void ImportItemsModel::itemsChanged()
{
    // A changed selection keeps the rows (and the keyboard's place in them); a new list resets.
    if (m_vm.items().size() == m_rows) {
        // With no rows there is no last index to name, as index(-1) is invalid.
        if (m_rows > 0) Q_EMIT dataChanged(index(0), index(int(m_rows) - 1));
        return;
    }
    beginResetModel();
    // Views may ask rowCount() once the reset ends, so the new length has to be stored between the
    // two calls.
    m_rows = m_vm.items().size();
    endResetModel();
}

int ImportItemsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows);
}

QVariant ImportItemsModel::data(const QModelIndex& index, int role) const
{
    // Tests the view model's list and not m_rows: until itemsChanged() has run, the list may
    // already be shorter than the views believe.
    if (!index.isValid() || index.row() >= m_vm.items().size()) return {};
    const ImportItem& item = m_vm.items()[index.row()];
    switch (role) {
    case Qt::DisplayRole: return item.title;
    case Qt::CheckStateRole: return item.isSelected ? Qt::Checked : Qt::Unchecked;
    case usernameRole: return item.username;
    case urlRole: return item.url;
    case duplicateRole: return item.isDuplicate;
    case duplicateInfoRole: return item.duplicateInfo;
    // Gives screen readers what the row shows by drawing alone. A similar item with a user name
    // and no site reads, for example, "Mail, user1, Similar, not selected".
    case Qt::AccessibleTextRole: {
        QStringList parts{item.title};
        if (!item.username.isEmpty()) parts << item.username;
        if (!item.url.isEmpty()) parts << item.url;
        if (item.isDuplicate) parts << (item.duplicateInfo.isEmpty() ? importPreviewUiText("Similar") : item.duplicateInfo);
        parts << (item.isSelected ? importPreviewUiText("selected") : importPreviewUiText("not selected"));
        return parts.join(QStringLiteral(", "));
    }
    default: return {};
    }
}

ImportItemsView::ImportItemsView(ImportVM& vm, QWidget* parent) : QListView(parent), m_vm(vm)
{
    setModel(new ImportItemsModel(vm, this));
    setItemDelegate(new ItemDelegate(this));
    setAccessibleName(importPreviewUiText("Passwords to import"));
    // A duplicate's row can be higher than the others; with uniform sizes the list would take one
    // row's height for all.
    setUniformItemSizes(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setMouseTracking(true);
    viewport()->setCursor(Qt::PointingHandCursor);
    // A row number is also the item's place in the view model's list, as the model neither sorts
    // nor filters.
    connect(this, &QListView::clicked, this, [this](const QModelIndex& i) { m_vm.toggleItem(i.row()); });
}

void ImportItemsView::keyPressEvent(QKeyEvent* event)
{
    // Takes Space for the current row before the base class handles it; with a modifier held, or
    // no current row, the key goes on to QListView.
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier && currentIndex().isValid()) {
        m_vm.toggleItem(currentIndex().row());
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

// ---- preview ----------------------------------------------------------------------------------------

ImportPreviewPage::ImportPreviewPage(ImportSheetV& sheet, ImportVM& vm, QWidget* parent) : QWidget(parent), m_vm(vm)
{
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto* summary = new QWidget(this);
    summary->setAutoFillBackground(true);
    summary->setBackgroundRole(QPalette::Base);
    auto* sumCol = new QVBoxLayout(summary);
    sumCol->setContentsMargins(16, 10, 16, 10);
    sumCol->setSpacing(6);
    auto* line = new QHBoxLayout;
    line->setSpacing(4);
    m_found = label({}, 10, QFont::Medium);
    m_new = label({});
    setTextColor(m_new, green());
    m_similarDot = label(QStringLiteral("·"), 0, QFont::Normal, true);
    m_similar = label({});
    setTextColor(m_similar, orange());
    m_skippedDot = label(QStringLiteral("·"), 0, QFont::Normal, true);
    m_skipped = label({}, 0, QFont::Normal, true);
    line->addWidget(m_found);
    line->addWidget(label(QStringLiteral("—"), 0, QFont::Normal, true));
    for (QLabel* l : {m_new, m_similarDot, m_similar, m_skippedDot, m_skipped}) line->addWidget(l);
    line->addStretch(1);
    // The labels made without a parent become children of summary here. That has to come before
    // refresh(), whose setVisible(true) would open a parentless label as a window.
    sumCol->addLayout(line);
    auto* selection = new QHBoxLayout;
    selection->setSpacing(12);
    for (const auto& [text, act] : std::initializer_list<std::pair<const char*, void (ImportVM::*)()>>{
             {"Select All", &ImportVM::selectAll}, {"Select New Only", &ImportVM::selectNewOnly},
             {"Deselect All", &ImportVM::deselectAll}}) {
        QPushButton* b = button(importPreviewUiText(text), ButtonKind::plain, summary);
        setPointSize(b, 9);
        connect(b, &QPushButton::clicked, &vm, act);
        selection->addWidget(b);
    }
    selection->addStretch(1);
    sumCol->addLayout(selection);
    col->addWidget(summary);
    col->addWidget(divider(this));

    m_list = new ImportItemsView(vm, this);
    m_list->setFrameShape(QFrame::NoFrame);
    col->addWidget(m_list, 1);
    m_emptyNote = label({}, 11, QFont::Normal, true, this);
    m_emptyNote->setObjectName(QStringLiteral("importNothingNew"));
    m_emptyNote->setWordWrap(true);
    m_emptyNote->setAlignment(Qt::AlignCenter);
    // The label's own margin: the style sheets of the screen's buttons reset contents margins.
    m_emptyNote->setMargin(32);
    // List and note carry the same stretch, and refresh() shows one of them at a time, so the
    // visible one fills the space between the dividers.
    col->addWidget(m_emptyNote, 1);
    col->addWidget(divider(this));

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(16, 16, 16, 16);
    m_back = button(importPreviewUiText("Back"), ButtonKind::bordered, this);
    connect(m_back, &QPushButton::clicked, &vm, &ImportVM::reset);
    footer->addWidget(m_back);
    footer->addStretch(1);
    m_selected = label({}, 9, QFont::Normal, true, this);
    footer->addWidget(m_selected);
    m_import = button(importPreviewUiText("Import"), ButtonKind::prominent, this);
    connect(m_import, &QPushButton::clicked, &sheet, &ImportSheetV::startImport);
    footer->addWidget(m_import);
    col->addLayout(footer);

    connect(&vm, &ImportVM::itemsChanged, this, &ImportPreviewPage::refresh);
    connect(&vm, &ImportVM::skippedExactDupsChanged, this, &ImportPreviewPage::refresh);
    refresh();
}

void ImportPreviewPage::refresh()
{
    const QList<ImportItem>& items = m_vm.items();
    qsizetype dupCount = 0, selected = 0;
    for (const ImportItem& i : items) {
        dupCount += i.isDuplicate ? 1 : 0;
        selected += i.isSelected ? 1 : 0;
    }
    const qint64 skipped = m_vm.skippedExactDups();
    // Skipped entries are not among the items, so they are added for the total. Ten items, three
    // of them similar, and two skipped read "12 passwords found", "7 new", "3 similar", "2
    // identical skipped".
    m_found->setText(importPreviewUiText("%1 passwords found").arg(items.size() + skipped));
    m_new->setText(importPreviewUiText("%1 new").arg(items.size() - dupCount));
    m_similar->setText(importPreviewUiText("%1 similar").arg(dupCount));
    m_skipped->setText(importPreviewUiText("%1 identical skipped").arg(skipped));
    m_similarDot->setVisible(dupCount > 0);
    m_similar->setVisible(dupCount > 0);
    m_skippedDot->setVisible(skipped > 0);
    m_skipped->setVisible(skipped > 0);
    for (QLabel* l : {m_found, m_new, m_similar, m_skipped}) l->setAccessibleName(l->text());
    // Nothing to offer: an empty list would say nothing, the note says why.
    const bool none = items.isEmpty();
    m_emptyNote->setText(skipped > 0 ? importPreviewUiText("Every entry of this file is already in your vault: there is "
                                                           "nothing new to import.")
                                     : importPreviewUiText("This file holds no entry that can be imported."));
    m_emptyNote->setAccessibleName(m_emptyNote->text());
    m_emptyNote->setVisible(none);
    m_list->setVisible(!none);
    m_selected->setText(importPreviewUiText("%1 selected").arg(selected));
    m_selected->setAccessibleName(m_selected->text());
    m_import->setEnabled(selected > 0);
}

QWidget* ImportPreviewPage::firstFocus() const
{
    // isHidden() tells what refresh() decided, whereas isVisible() would be false for both until
    // the page itself is on screen. With an empty list the focus goes to Back, since Import is
    // disabled then.
    return m_list->isHidden() ? static_cast<QWidget*>(m_back) : m_list;
}

QString ImportPreviewPage::summaryText() const
{
    QStringList parts{m_found->text(), m_new->text()};
    if (!m_similar->isHidden()) parts << m_similar->text();
    if (!m_skipped->isHidden()) parts << m_skipped->text();
    return parts.join(QStringLiteral(" | "));
}

// ---- report -----------------------------------------------------------------------------------------

ImportReportPage::ImportReportPage(ImportSheetV& sheet, ImportVM& vm, QWidget* parent) : QWidget(parent), m_vm(vm)
{
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto* result = new QVBoxLayout;
    result->setContentsMargins(0, 24, 0, 16);
    result->setSpacing(12);
    m_icon = label({}, 36);
    result->addWidget(m_icon, 0, Qt::AlignHCenter);
    m_heading = label(importPreviewUiText("Import Complete"), 14, QFont::DemiBold);
    result->addWidget(m_heading, 0, Qt::AlignHCenter);
    m_stoppedNote = label({}, 0, QFont::Normal, false, this);
    m_stoppedNote->setWordWrap(true);
    m_stoppedNote->setAlignment(Qt::AlignHCenter);
    m_stoppedNote->setContentsMargins(24, 0, 24, 0);
    result->addWidget(m_stoppedNote);
    // The boxes have a widget and layout of their own, so refresh() can empty that layout without
    // touching the icon, heading or button.
    m_boxes = new QWidget(this);
    auto* boxes = new QHBoxLayout(m_boxes);
    boxes->setContentsMargins(0, 0, 0, 0);
    boxes->setSpacing(12);
    result->addWidget(m_boxes, 0, Qt::AlignHCenter);
    m_done = button(importPreviewUiText("Done"), ButtonKind::prominent, this);
    connect(m_done, &QPushButton::clicked, &sheet, &ImportSheetV::done);
    result->addWidget(m_done, 0, Qt::AlignHCenter);
    col->addLayout(result);

    m_failedSection = new QWidget(this);
    auto* failedCol = new QVBoxLayout(m_failedSection);
    failedCol->setContentsMargins(0, 0, 0, 0);
    failedCol->setSpacing(0);
    failedCol->addWidget(divider(m_failedSection));
    QLabel* heading = label(importPreviewUiText("Failed Items"), 10, QFont::DemiBold, false, m_failedSection);
    setTextColor(heading, red());
    heading->setContentsMargins(16, 8, 16, 8);
    failedCol->addWidget(heading);
    m_failed = new QListWidget(m_failedSection);
    m_failed->setAccessibleName(importPreviewUiText("Failed Items"));
    m_failed->setMaximumHeight(200);
    m_failed->setSpacing(4);
    m_failed->setContentsMargins(12, 0, 12, 0);
    m_failed->setFrameShape(QFrame::NoFrame);
    m_failed->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // A reason is read whole: it wraps in the list's width rather than running past its edge.
    m_failed->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_failed->setWordWrap(true);
    m_failed->setTextElideMode(Qt::ElideNone);
    m_failed->setResizeMode(QListView::Adjust);
    failedCol->addWidget(m_failed);
    col->addWidget(m_failedSection);
    col->addStretch(1);
    connect(&vm, &ImportVM::importStateChanged, this, &ImportReportPage::refresh);
    refresh();
}

void ImportReportPage::refresh()
{
    const ImportReport& report = m_vm.importState().report;
    const bool anyFailed = !report.failedItems.isEmpty();
    // Drawn rather than a font's glyph, which may be missing and show as an empty box.
    m_icon->setPixmap(anyFailed ? TabLook::symbolPixmap(QStringLiteral("exclamationmark.triangle.fill"), orange(), 44)
                                : TabLook::symbolPixmap(QStringLiteral("checkmark.circle.fill"), green(), 44));
    m_icon->setAccessibleName(anyFailed ? importPreviewUiText("Some items failed") : importPreviewUiText("All items imported"));
    const QString heading = report.stopped ? importPreviewUiText("Import Stopped") : importPreviewUiText("Import Complete");
    m_heading->setText(heading);
    m_heading->setAccessibleName(heading);
    const QString note = report.stopped ? ImportVM::stoppedText(report) : QString();
    m_stoppedNote->setText(note);
    m_stoppedNote->setAccessibleName(note);
    m_stoppedNote->setVisible(report.stopped);
    QLayout* boxes = m_boxes->layout();
    // A layout item does not own its widget: deleting the item alone would leave the old box as a
    // child of m_boxes, still on show. Taking index 0 works to the end because the rest moves up.
    while (QLayoutItem* item = boxes->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    boxes->addWidget(countBox(importPreviewUiText("Imported"), report.importedCount, green(), m_boxes));
    // Failures whose outcome is unknown are counted apart. Five failed items with two unknown give
    // a Failed box of 3 and a Not confirmed box of 2; if all five are unknown, the Failed box is
    // left out.
    const qsizetype unknown = std::count_if(report.failedItems.cbegin(), report.failedItems.cend(),
                                            [](const ImportReport::FailedItem& f) { return f.outcomeUnknown; });
    if (report.failedItems.size() > unknown)
        boxes->addWidget(countBox(importPreviewUiText("Failed"), report.failedItems.size() - unknown, red(), m_boxes));
    if (unknown > 0) boxes->addWidget(countBox(importPreviewUiText("Not confirmed"), unknown, orange(), m_boxes));
    if (report.skippedExactCount > 0) boxes->addWidget(countBox(importPreviewUiText("Skipped"), report.skippedExactCount, Qt::gray, m_boxes));
    m_failed->clear();
    for (const ImportReport::FailedItem& f : report.failedItems) {
        QStringList second;
        if (!f.url.isEmpty()) second << f.url;
        // The reason stands after the address if there is one, both on the second line of the row;
        // the accessible text has commas in place of the breaks.
        second << f.reason;
        auto* row = new QListWidgetItem(TabLook::symbolIcon(QStringLiteral("xmark"), red(), 12),
                                        f.title + QLatin1Char('\n') + second.join(QStringLiteral("  ")));
        row->setData(Qt::AccessibleTextRole, f.title + QStringLiteral(", ") + second.join(QStringLiteral(", ")));
        row->setForeground(palette().color(QPalette::Text));
        m_failed->addItem(row);
    }
    m_failedSection->setVisible(anyFailed);
}

// Lists the boxes in the order refresh() added them, as in "Imported 7", "Failed 3", "Not
// confirmed 2".
QStringList ImportReportPage::boxTexts() const
{
    QStringList out;
    for (int i = 0; i < m_boxes->layout()->count(); ++i)
        if (QWidget* w = m_boxes->layout()->itemAt(i)->widget()) out << w->accessibleName();
    return out;
}

#include "moc_ImportPreviewV.cpp"
