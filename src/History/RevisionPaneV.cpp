/*
 * Shows one view model's version history as a header plus a body that is swapped as the model's
 * state changes. The first show builds the body and starts the load; from then on the model's
 * changed signal runs refresh, which picks a state, rebuilds the body when that state differs, and
 * lets the subclass fill its columns. The splitter, list and edge pointers are set only while the
 * columns are shown, so a null m_split means there is nothing to arrange. The width of the pane
 * decides how list and columns are placed, and a palette change leads to a queued refresh because
 * drawn icons hold fixed colours.
 */
#include "History/RevisionPaneV.h"

#include "Notes/Markdown/SearchableTextView.h"
#include "History/RevisionListV.h"
#include "History/RevisionLook.h"
#include "History/RevisionStateViews.h"
#include "Tabs/DetailScrollBridge.h"
#include "Tabs/SecretText.h"
#include "Tabs/TabLook.h"

#include <QBoxLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QWidget* divider(QWidget* parent)
{
    return new RevisionDivider(parent);
}

// The control background behind a widget, from whatever palette it is shown in.
void fillControlBackground(QWidget* w)
{
    w->setAutoFillBackground(true);
    w->setBackgroundRole(QPalette::Base);
}

// Empties a layout but keeps the layout object itself, so it can be filled again. takeAt(0)
// returns null once nothing is left, which ends the loop.
void clearLayout(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        // Hidden at once: until it is deleted it would still be drawn (and read) in its place.
        if (QWidget* w = item->widget()) {
            w->hide();
            // Deleted later rather than now, so a widget that is still delivering a signal is not
            // destroyed under its own handler.
            w->deleteLater();
        }
        // A nested layout is itself the item deleted below. Deleting a layout does not delete the
        // widgets it arranges, so they have to be cleared out first.
        if (QLayout* l = item->layout()) clearLayout(l);
        delete item;
    }
}

}  // namespace

// Draws at twice the density and marks the pixmap so: size 12 gives 24 by 24 pixels, while the
// painter still works in a 12 by 12 square. The colour is baked in, so a new palette needs a new
// icon.
QIcon revisionSymbolIcon(const QString& name, int size, const QColor& color)
{
    QPixmap pm(size * 2, size * 2);
    pm.setDevicePixelRatio(2);
    // A new pixmap starts with undefined content, so it is cleared before the symbol is painted
    // over it.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    RevisionLook::paintSymbol(p, QRectF(0, 0, size, size), name, color);
    return QIcon(pm);
}

// ---- column -----------------------------------------------------------------------------------

RevisionColumn::RevisionColumn(QWidget* parent) : QWidget(parent), m_header(new QWidget(this))
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    auto* h = new QHBoxLayout(m_header);
    h->setContentsMargins(12, 8, 12, 8);
    m_layout->addWidget(m_header);
    m_layout->addWidget(divider(this));
}

QHBoxLayout* RevisionColumn::resetHeader()
{
    // The cast holds because the constructor gives the private m_header a QHBoxLayout and nothing
    // here replaces it. The margins set there survive the clearing.
    auto* h = static_cast<QHBoxLayout*>(m_header->layout());
    clearLayout(h);
    return h;
}

// Takes ownership of the body through its parent. Each call needs a new, non-null widget: passing
// the one already set would schedule it for deletion and then put it back in the layout.
void RevisionColumn::setBody(QWidget* body)
{
    if (m_body) {
        m_layout->removeWidget(m_body);
        m_body->hide();
        m_body->deleteLater();
    }
    m_body = body;
    body->setParent(this);
    m_layout->addWidget(body, 1);
    // Changing a widget's parent hides it, so it has to be shown explicitly.
    body->show();
}

// ---- pane -------------------------------------------------------------------------------------

RevisionPaneV::RevisionPaneV(RevisionPaneVM* vm, PaneId paneId, QString detailTabId, std::function<void()> onClose,
                             QWidget* parent)
    : DetailTabContentV(parent), m_paneId(paneId), m_detailTabId(std::move(detailTabId)), m_vm(vm),
      m_onClose(std::move(onClose))
{
    // The pane owns the model from here on, so the caller must not delete it. m_vm is a guarded
    // pointer, hence the null checks before its use. No body is built yet; that waits for the
    // first show.
    vm->setParent(this);
    m_root = new QVBoxLayout(this);
    m_root->setContentsMargins(0, 0, 0, 0);
    m_root->setSpacing(0);

    auto* header = new QWidget(this);
    fillControlBackground(header);
    auto* h = new QHBoxLayout(header);
    h->setContentsMargins(16, 12, 16, 12);
    auto* icon = new RevisionSymbol(QStringLiteral("clock.arrow.circlepath"), 14, header);
    h->addWidget(icon);
    auto* title = new QLabel(revisionText("Revision History"), header);
    title->setFont(TabLook::font(this, 14, true));
    h->addWidget(title);
    auto* item = new RevisionLabel(QStringLiteral("- ") + vm->title(), RevisionLabel::Tone::secondary, 1.0, header);
    item->setFont(TabLook::font(this, 14));
    // With the horizontal policy ignored, a long item title is cut short instead of raising the
    // minimum width of the whole pane. The stretch of 1 gives it what the icon, title and close
    // button leave.
    item->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    h->addWidget(item, 1);
    m_close = new QToolButton(header);
    m_close->setAutoRaise(true);
    m_close->setToolTip(revisionText("Close"));
    m_close->setAccessibleName(revisionText("Close"));
    m_close->setCursor(Qt::PointingHandCursor);
    connect(m_close, &QToolButton::clicked, this, [this] {
        if (m_onClose) m_onClose();
    });
    h->addWidget(m_close);
    m_root->addWidget(header);
    m_root->addWidget(divider(this));

    connect(vm, &RevisionPaneVM::changed, this, &RevisionPaneV::refresh);
    connect(vm, &RevisionPaneVM::restoreQuestionAsked, this, &RevisionPaneV::askRestoreQuestion);
    updateIcons();
}

// Becomes null again after the question closes, since the box deletes itself on close and
// m_question is a guarded pointer.
QMessageBox* RevisionPaneV::restoreQuestionBox() const
{
    return m_question;
}

void RevisionPaneV::askRestoreQuestion()
{
    // One question at a time: a further request while the box is open is dropped.
    if (!m_vm || m_question) return;
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(revisionText("A Newer Version Arrived"));
    box->setText(revisionText("A Newer Version Arrived"));
    box->setInformativeText(m_vm->restoreQuestion());
    // Qt creates this label only when informative text is set, so the lookup has to follow
    // setInformativeText. Plain text makes the model's wording appear literally, without being
    // read as markup.
    if (auto* info = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        info->setTextFormat(Qt::PlainText);
    QPushButton* restore = box->addButton(revisionText("Restore Anyway"), QMessageBox::DestructiveRole);
    restore->setObjectName(QStringLiteral("confirmButton"));
    restore->setAccessibleName(restore->text());
    QPushButton* cancel = box->addButton(revisionText("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setAccessibleName(cancel->text());
    box->setDefaultButton(cancel);
    TabLook::fitQuestion(box);
    QPointer<RevisionPaneVM> vm = m_vm;
    // The box reports a clicked button before it finishes, so "Restore Anyway" answers true first.
    // The false sent afterwards by finished finds no pending question in the model and does
    // nothing.
    connect(box, &QMessageBox::buttonClicked, this, [vm, restore](QAbstractButton* b) {
        if (vm) vm->answerRestoreQuestion(b == restore);
    });
    // Closed without a button: nothing is restored.
    connect(box, &QDialog::finished, this, [vm] {
        if (vm) vm->answerRestoreQuestion(false);
    });
    m_question = box;
    // Returns at once, so the answer arrives through the two connections above and not as a result
    // here.
    box->open();
}

void RevisionPaneV::updateIcons()
{
    m_close->setIcon(revisionSymbolIcon(QStringLiteral("xmark"), 12, TabLook::secondary(this)));
}

void RevisionPaneV::changeEvent(QEvent* e)
{
    DetailTabContentV::changeEvent(e);
    // Drawn icons carry their colours: they are drawn again for the new palette.
    if (e->type() != QEvent::PaletteChange) return;
    // The close button stands in the header, outside the body, so refresh does not redraw its
    // icon.
    updateIcons();
    // The pane hears of a new palette before the widgets inside it do, and the application's
    // per-class palettes (labels among them) follow after that: what is rebuilt now would take
    // its colours from the old look. It is rebuilt once everything has the new one.
    if (m_refreshQueued) return;
    m_refreshQueued = true;
    // Runs from the event loop, after the palette events now being delivered. Several palette
    // changes before that collapse into one refresh through m_refreshQueued, and the call is
    // dropped if the pane is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_refreshQueued = false;
            refresh();
        },
        Qt::QueuedConnection);
}

void RevisionPaneV::showEvent(QShowEvent* e)
{
    DetailTabContentV::showEvent(e);
    // refresh does nothing until m_built is set, so model changes before the first show build no
    // widgets. This call catches up with whatever state the model has by then.
    if (!m_built) {
        m_built = true;
        refresh();
    }
    // Showing the pane again, for instance after switching tabs, does not load the list a second
    // time.
    if (m_started || !m_vm) return;
    m_started = true;
    m_vm->startLoad();
}

void RevisionPaneV::refresh()
{
    if (!m_vm || !m_built) return;
    // The order of the tests is the priority: loading hides an old error, and an error hides an
    // empty list. A follow load leaves the loading flag alone, so the columns stay up during it.
    BodyState state = BodyState::columns;
    if (m_vm->isLoading()) {
        state = BodyState::loading;
    } else if (m_vm->errorMsg()) {
        state = BodyState::error;
    } else if (m_vm->revisions().isEmpty()) {
        state = BodyState::empty;
    }
    // The error view is rebuilt for each failure: its text may differ.
    if (state != m_state || !m_body || state == BodyState::error) rebuildBody(state);
    // Runs after a rebuild as well as without one, so freshly made columns are filled in the same
    // pass.
    if (state == BodyState::columns) refreshColumns();
}

void RevisionPaneV::rebuildBody(BodyState state)
{
    m_state = state;
    if (m_body) {
        m_root->removeWidget(m_body);
        m_body->hide();
        // The error view's retry callback starts a load, whose changed signal leads back here
        // while that callback is still running. Deleting the view at once would pull it away from
        // under the call.
        m_body->deleteLater();
    }
    // These all point into the body that is going away. Clearing m_arranged also forces
    // arrangeColumns to lay out the new widgets, even when the arrangement equals the previous
    // one.
    m_split = nullptr;
    m_list = nullptr;
    m_rowLayout = nullptr;
    m_listColumn = nullptr;
    m_edge = nullptr;
    m_arranged = false;
    switch (state) {
    case BodyState::loading: m_body = new RevisionLoadingView(this); break;
    case BodyState::empty: m_body = new RevisionEmptyView(this); break;
    case BodyState::error: {
        QPointer<RevisionPaneVM> vm = m_vm;
        m_body = new RevisionErrView(m_vm->errorText(), [vm] {
            if (vm) vm->startLoad();
        }, this);
        break;
    }
    case BodyState::columns: {
        // The list column keeps its width; only the divider between the other columns drags.
        auto* row = new QWidget(this);
        auto* rowLayout = new QBoxLayout(QBoxLayout::LeftToRight, row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(0);
        auto* listColumn = new QWidget(row);
        fillControlBackground(listColumn);
        auto* v = new QVBoxLayout(listColumn);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(0);
        auto* titleRow = new QWidget(listColumn);
        auto* h = new QHBoxLayout(titleRow);
        h->setContentsMargins(12, 8, 12, 8);
        auto* versions = new RevisionLabel(revisionText("Versions"), RevisionLabel::Tone::secondary, 1.0, titleRow);
        versions->setFont(TabLook::font(this, 12, true));
        h->addWidget(versions);
        h->addStretch(1);
        v->addWidget(titleRow);
        v->addWidget(divider(listColumn));
        m_list = new RevisionListV(m_vm, listColumn);
        new DetailScrollBridge(m_detailTabId, m_paneId, QStringLiteral("revision-list"), true, m_list->viewport());
        v->addWidget(m_list, 1);
        rowLayout->addWidget(listColumn);
        auto* edge = new RevisionDivider(row);
        rowLayout->addWidget(edge);
        m_split = new QSplitter(Qt::Horizontal, row);
        // Dragging the handle stops at a column's minimum size instead of folding the column away.
        m_split->setChildrenCollapsible(false);
        int i = 0;
        for (RevisionColumn* c : makeColumns()) {
            m_split->addWidget(c);
            m_split->setStretchFactor(i++, 1);
        }
        rowLayout->addWidget(m_split, 1);
        m_rowLayout = rowLayout;
        m_listColumn = listColumn;
        m_edge = edge;
        // A pane narrower than its columns' minimums scrolls them sideways inside itself rather
        // than pushing the last column past the window's edge.
        auto* scroller = new QScrollArea(this);
        scroller->setFrameShape(QFrame::NoFrame);
        // The row grows with the viewport but is not squeezed below its own minimum width; past
        // that point the horizontal scroll bar appears.
        scroller->setWidgetResizable(true);
        scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Only a frame for the columns, no stop of its own: Tab goes from the versions straight
        // to what the columns hold, which it scrolls into view.
        scroller->setFocusPolicy(Qt::NoFocus);
        scroller->setWidget(row);
        scroller->viewport()->setAutoFillBackground(false);
        // Has to follow setWidget, which switches background filling on for the widget it is
        // given.
        row->setAutoFillBackground(false);
        m_body = scroller;
        break;
    }
    }
    m_root->addWidget(m_body, 1);
    if (m_split) arrangeColumns();
    m_body->show();
}

void RevisionPaneV::resizeEvent(QResizeEvent* e)
{
    DetailTabContentV::resizeEvent(e);
    if (m_split) arrangeColumns();
}

// Chooses by the width left beside the 200 point list and its 1 point edge. With two columns a
// pane of 756 leaves 555, at least 2 × 180, so they stand side by side; 520 leaves 319, short of
// 360 but at least 300, so they are stacked; 480 leaves 279, so the list goes on top.
void RevisionPaneV::arrangeColumns()
{
    // At least one column is assumed, so an empty splitter does not bring the side-by-side
    // threshold down to zero.
    const int columns = std::max(1, m_split->count());
    const int beside = width() - listWidth - 1;
    Arrangement a = Arrangement::listAbove;
    if (beside >= columns * minColumnWidth) {
        a = Arrangement::sideBySide;
    } else if (beside >= readableColumnWidth) {
        a = Arrangement::stacked;
    }
    // Resizing within one arrangement stops here, which keeps the column sizes the user has
    // dragged.
    if (a == m_arrangement && m_arranged) return;
    m_arranged = true;
    m_arrangement = a;
    const bool above = a == Arrangement::listAbove;
    m_rowLayout->setDirection(above ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    // A fixed size sets both minimum and maximum. Each branch therefore first releases the axis
    // the other one fixed; otherwise the list would stay 200 wide when placed on top, or 140 high
    // when placed at the side.
    if (above) {
        m_listColumn->setMinimumWidth(0);
        m_listColumn->setMaximumWidth(QWIDGETSIZE_MAX);
        m_listColumn->setFixedHeight(topListHeight);
        m_edge->setMinimumWidth(0);
        m_edge->setMaximumWidth(QWIDGETSIZE_MAX);
        m_edge->setFixedHeight(1);
        m_edge->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        m_listColumn->setMinimumHeight(0);
        m_listColumn->setMaximumHeight(QWIDGETSIZE_MAX);
        m_listColumn->setFixedWidth(listWidth);
        m_edge->setMinimumHeight(0);
        m_edge->setMaximumHeight(QWIDGETSIZE_MAX);
        m_edge->setFixedWidth(1);
        m_edge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
    m_split->setOrientation(a == Arrangement::sideBySide ? Qt::Horizontal : Qt::Vertical);
    for (int i = 0; i < m_split->count(); ++i) {
        QWidget* c = m_split->widget(i);
        c->setMinimumWidth(a == Arrangement::sideBySide ? minColumnWidth : 0);
        c->setMinimumHeight(a == Arrangement::sideBySide ? 0 : 120);
    }
    // Equal shares after a change of direction.
    QList<int> sizes(m_split->count(), 1000);
    // The splitter scales these values to the space it has, so only their ratio counts: two
    // columns at 1000 each get half. Sizes dragged before the change are given up.
    m_split->setSizes(sizes);
}

QLabel* RevisionPaneV::headerLabel(const QString& text, double size, bool medium, double opacity)
{
    // Made without a parent; the layout the caller adds it to takes it over.
    auto* l = new RevisionLabel(text, RevisionLabel::Tone::secondary, opacity);
    l->setFont(TabLook::font(this, size, medium));
    return l;
}

// Returns a widget without a parent, for the caller to place, or null when there is nothing to
// show, so callers must check before adding it. Without a model the answer is also null.
QWidget* RevisionPaneV::restoreArea(const std::function<void()>& restore)
{
    switch (m_vm ? m_vm->restoreArea() : RevisionPaneVM::RestoreArea::none) {
    case RevisionPaneVM::RestoreArea::none: return nullptr;
    case RevisionPaneVM::RestoreArea::unverifiedHint: return new RevisionUnverifiedHint;
    case RevisionPaneVM::RestoreArea::button: break;
    }
    auto* button = new QPushButton(revisionText("Restore"));
    button->setIcon(revisionSymbolIcon(QStringLiteral("arrow.uturn.backward"), 12, TabLook::primary(this)));
    button->setToolTip(revisionText("Restore to this version"));
    button->setAccessibleName(revisionText("Restore"));
    button->setCursor(Qt::PointingHandCursor);
    // The connection stores its own copy of the callback, so the reference passed in need not
    // outlive this call.
    connect(button, &QPushButton::clicked, this, restore);
    return button;
}

QWidget* RevisionPaneV::textView(const QString& text, const QString& slot)
{
    // The source of a note: a selection that holds hidden text copies only through the concealed
    // copy and never reaches the primary selection.
    auto* edit = new SecretPlainTextEdit([](const QString& t) { SecretText::copyConcealed(t); });
    edit->setSecretTest(markdownSelectionHoldsHiddenText);
    edit->setReadOnly(true);
    // Set after setReadOnly, which installs interaction flags of its own. The keyboard flag lets
    // text be selected without a mouse.
    edit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    edit->setFont(RevisionLook::mono(this, 13));
    edit->setFrameShape(QFrame::NoFrame);
    edit->document()->setDocumentMargin(12);
    edit->setPlainText(text);
    edit->setAccessibleName(revisionText("Version content"));
    new DetailScrollBridge(m_detailTabId, m_paneId, slot, true, edit->viewport());
    return edit;
}

#include "moc_RevisionPaneV.cpp"
