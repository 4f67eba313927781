/*
 * Lists shares that await an answer, with an accept and a reject button for each, and a short text
 * when there are none. SharePendingVM holds the items and the state of running requests; the
 * buttons only call it, and the view changes when it signals back. A changed list rebuilds the
 * rows, while a changed request state touches only the buttons of the one row, found through
 * m_rows by share id. After a rebuild the view fits its own height and that of the window around
 * it to the rows.
 */
#include "Sharing/Views/SharePendingV.h"

#include "Sharing/Views/ShareViewParts.h"
#include "Tags/Views/TagLook.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

QString sharePendingVUiText(const char* text)
{
    return QCoreApplication::translate("Sharing", text);
}

}  // namespace

// Creates the fixed frame of header, empty text and scroll area once; the rows come from
// rebuild(). That call has to stay last, since it uses the count label, the empty widget and the
// list layout made above it.
SharePendingV::SharePendingV(SharePendingSource source, QWidget* parent)
    : QWidget(parent), m_vm(new SharePendingVM(std::move(source), this))
{
    setFixedWidth(fixedWidth);
    setAccessibleName(sharePendingVUiText("Pending Shares"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(14, 10, 14, 10);
    headerRow->addWidget(ShareParts::label(sharePendingVUiText("Pending Shares"), 13, header, QFont::DemiBold));
    headerRow->addStretch(1);
    m_count = ShareParts::label(QString(), 12, header, QFont::Normal, true);
    headerRow->addWidget(m_count);
    column->addWidget(header);
    column->addWidget(ShareParts::divider(this));

    m_empty = new QWidget(this);
    m_empty->setFixedHeight(80);
    auto* emptyColumn = new QVBoxLayout(m_empty);
    m_emptyText = ShareParts::label(sharePendingVUiText("No pending shares"), 13, m_empty, QFont::Normal, true);
    m_emptyText->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(m_emptyText);
    column->addWidget(m_empty);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setMaximumHeight(360);
    // The list scrolls by the wheel and by the keyboard reaching its rows' buttons: the frame
    // around them is no stop of its own, which would show no mark.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    // Created without a parent because setWidget() hands it to the scroll area, which then owns
    // it.
    m_list = new QWidget;
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(0);
    m_scroll->setWidget(m_list);
    column->addWidget(m_scroll);

    connect(m_vm, &SharePendingVM::itemsChanged, this, &SharePendingV::rebuild);
    connect(m_vm, &SharePendingVM::rowStateChanged, this, &SharePendingV::refreshRow);
    rebuild();
}

// Finds a button by share id. value() doesn't insert an entry for an unknown id but returns a
// default Row.
ShareIconButton* SharePendingV::acceptButton(const QString& shareId) const
{
    return m_rows.value(shareId).accept;
}

ShareIconButton* SharePendingV::rejectButton(const QString& shareId) const
{
    return m_rows.value(shareId).reject;
}

// The rows and the dividers between them, from top to bottom. The closing stretch is a layout item
// without a widget and is skipped.
QList<QWidget*> SharePendingV::listWidgets() const
{
    QList<QWidget*> out;
    for (int i = 0; i < m_listLayout->count(); ++i)
        if (QWidget* w = m_listLayout->itemAt(i)->widget()) out << w;
    return out;
}

// Replaces all rows, so button pointers obtained earlier must not be kept across a change of the
// list.
void SharePendingV::rebuild()
{
    while (QLayoutItem* item = m_listLayout->takeAt(0)) {
        // The widgets are deleted later, not at once: accept and reject are called from a row
        // button's clicked signal, and if the model changes its list during that call, the button
        // is still in use.
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    m_rows.clear();
    const QList<SharePendingItem>& items = m_vm->items();
    m_count->setText(QString::number(items.size()));
    m_count->setAccessibleName(sharePendingVUiText("%1 pending").arg(items.size()));
    for (qsizetype i = 0; i < items.size(); ++i) {
        const SharePendingItem& item = items.at(i);
        auto* row = new QWidget(m_list);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(12, 8, 12, 8);
        line->setSpacing(10);
        auto* symbol = new ShareSymbol(SharePendingVM::symbolFor(item.fileType), 26, 15, row);
        symbol->setDimmed(true);
        line->addWidget(symbol);

        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* title = ShareParts::label(item.displayTitle(), 13, row, QFont::Medium);
        title->setTextFormat(Qt::PlainText);
        texts->addWidget(title);
        auto* meta = new QHBoxLayout;
        meta->setSpacing(4);
        auto* owner = ShareParts::label(item.ownerNickname, 11, row, QFont::Normal, true);
        owner->setTextFormat(Qt::PlainText);
        meta->addWidget(owner);
        meta->addWidget(ShareParts::label(QStringLiteral("·"), 11, row, QFont::Normal, true));
        auto* perm = ShareParts::label(item.permLabel(), 11, row);
        // Taking the colour from a palette role lets the text follow a change of appearance.
        perm->setForegroundRole(QPalette::Highlight);
        meta->addWidget(perm);
        meta->addStretch(1);
        texts->addLayout(meta);
        line->addLayout(texts, 1);

        Row r{row, new ShareIconButton(QStringLiteral("checkmark"), ShareIconButton::Look::bordered, row),
              new ShareIconButton(QStringLiteral("xmark"), ShareIconButton::Look::destructive, row)};
        r.reject->setToolTip(sharePendingVUiText("Reject"));
        r.reject->setAccessibleName(sharePendingVUiText("Reject"));
        r.accept->setToolTip(sharePendingVUiText("Accept"));
        r.accept->setAccessibleName(sharePendingVUiText("Accept"));
        line->addWidget(r.reject);
        line->addWidget(r.accept);
        // The id is copied into the handler, because `item` refers to the model's list, which may
        // change before the click.
        connect(r.reject, &QAbstractButton::clicked, this, [this, id = item.shareId] { m_vm->reject(id); });
        connect(r.accept, &QAbstractButton::clicked, this, [this, id = item.shareId] { m_vm->accept(id); });
        row->setAccessibleName(item.displayTitle() + QStringLiteral(", ") + item.ownerNickname + QStringLiteral(", ")
                               + item.permLabel());
        m_listLayout->addWidget(row);
        // The last row is the one whose share id is the list's last.
        if (item.shareId != items.last().shareId) m_listLayout->addWidget(ShareParts::divider(m_list, 46));
        // The row has to be registered before refreshRow() looks it up. The refresh gives a row
        // rebuilt during a running request its busy state back.
        m_rows.insert(item.shareId, r);
        refreshRow(item.shareId);
    }
    m_listLayout->addStretch(1);
    // Either the empty text or the list is visible, never both.
    m_empty->setVisible(items.isEmpty());
    m_scroll->setVisible(!items.isEmpty());
    // The list grows with its rows up to the scroll area's limit.
    m_list->adjustSize();
    // Rows that need 150 pixels get 150; rows that need 600 get 360, the maximum set in the
    // constructor, and scroll.
    m_scroll->setMinimumHeight(std::min(360, m_list->sizeHint().height()));
    adjustSize();
    // The popover holding the list follows its height.
    if (QWidget* holder = window(); holder != this) holder->adjustSize();
}

// A signal for a share that has no row any more is ignored. The button whose request is running
// shows as busy, and both are disabled meanwhile, so a share can't be accepted and rejected at
// once from here.
void SharePendingV::refreshRow(const QString& shareId)
{
    const Row r = m_rows.value(shareId);
    if (!r.widget) return;
    const bool busy = m_vm->isBusy(shareId);
    r.accept->setBusy(m_vm->isAccepting(shareId));
    r.reject->setBusy(m_vm->isRejecting(shareId));
    r.accept->setEnabled(!busy);
    r.reject->setEnabled(!busy);
}

#include "moc_SharePendingV.cpp"
