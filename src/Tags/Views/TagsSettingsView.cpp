/*
 * Builds the page on which tags are added, renamed, recoloured, deleted and reordered. Edits go to
 * the view model, whose tagsChanged signal leads to syncRows(), where the row widgets are matched
 * to the new list by tag id. syncRows() also gives each row its offset, which both the keyboard
 * move and the drag payload use. A drag starts in the row's event filter and ends in the view's
 * filter on m_content, which turns the pointer position into a gap between rows. A request to
 * focus a new tag waits in the model until its row exists.
 */
#include "Tags/Views/TagsSettingsView.h"

#include "Platform/Clock.h"
#include "Platform/KeyMap.h"
#include "Tags/TagsMgr.h"
#include "Tags/TagsSettingsVM.h"
#include "Tags/Views/TagLook.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QString tagsSettingsUiText(const char* text)
{
    return QCoreApplication::translate("Tags", text);
}

// The shortcut and the button's tooltip both take their keys from here, so they cannot differ.
QKeySequence addTagChord()
{
    return KeyMap::foldedSequence(KeyMap::parse(u"⌘N"));
}

// The pixmap has twice the size in pixels and a device pixel ratio of 2, so painting still uses
// logical units: size 12 gives 24 by 24 pixels, drawn into a 12 by 12 rectangle.
QIcon symbolIcon(const QString& name, const QColor& color, int size)
{
    QPixmap pm(size * 2, size * 2);
    pm.setDevicePixelRatio(2);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    TagLook::paintSymbol(p, QRectF(0, 0, size, size), name, color);
    // The painter must let go of the pixmap before the icon takes it.
    p.end();
    return QIcon(pm);
}

QColor dimText(const QWidget* w)
{
    return TagLook::dimmed(w->palette().color(QPalette::WindowText));
}

// A tool button that draws only its symbol (no bezel), dimmed, brighter under the pointer.
class SymbolButton : public QToolButton {
public:
    SymbolButton(QString symbol, int size, QWidget* parent) : QToolButton(parent), m_symbol(std::move(symbol)), m_size(size)
    {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
    }
    // Leaves 4 units around the symbol, matching the rectangle in paintEvent(): a size of 14 gives
    // a 22 by 22 button with the symbol at (4, 4).
    QSize sizeHint() const override { return {m_size + 8, m_size + 8}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QColor c = underMouse() ? palette().color(QPalette::WindowText) : dimText(this);
        if (isDown()) c.setAlphaF(c.alphaF() * 0.6f);
        TagLook::paintSymbol(p, QRectF(4, 4, m_size, m_size), m_symbol, c);
        // The base class's painting is replaced as a whole, so the keyboard focus has to be drawn
        // here.
        if (hasFocus()) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
        }
    }

private:
    QString m_symbol;
    int m_size;
};

// The colour menu's face: a circle in the tag's colour with a faint outline.
class ColorButton : public QToolButton {
public:
    explicit ColorButton(QWidget* parent) : QToolButton(parent)
    {
        // A press opens the menu at once; the button has no click action of its own.
        setPopupMode(QToolButton::InstantPopup);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
    }
    void setColorText(const QString& c)
    {
        m_color = TagLook::color(c);
        update();
    }
    QSize sizeHint() const override { return {24, 24}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF circle(3, 3, 18, 18);
        QColor edge = palette().color(QPalette::WindowText);
        edge.setAlphaF(0.15f);
        p.setBrush(m_color);
        p.setPen(QPen(edge, 0.5));
        p.drawEllipse(circle);
        if (hasFocus()) {
            // Without clearing the brush, the focus ring would be filled and cover the colour
            // circle. The inset of 0.75 is half the pen's width, which keeps the stroke inside the
            // widget.
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
            p.drawEllipse(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75));
        }
    }

private:
    QColor m_color;
};

// The row's drag handle: three short lines.
class DragHandle : public QWidget {
public:
    explicit DragHandle(QWidget* parent) : QWidget(parent)
    {
        setCursor(Qt::OpenHandCursor);
        setFixedSize(14, 24);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(dimText(this), 1.2, Qt::SolidLine, Qt::RoundCap));
        // The lines lie at y = 8, 12 and 16, centred in the fixed height of 24.
        for (int i = -1; i <= 1; ++i) p.drawLine(QPointF(2, 12 + i * 4), QPointF(12, 12 + i * 4));
    }
};

}  // namespace

QWidget* createTagsSettingsPage(QWidget* parent, std::function<void()> refresher)
{
    auto* page = new QWidget(parent);
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    auto* view = new TagsSettingsView(nullptr, page);
    // The refresher must be in place before the page is first shown, because showEvent() calls
    // appeared() on the model.
    if (refresher) view->viewModel().setRefresher(std::move(refresher));
    view->setMaximumWidth(TagsSettingsView::maxPageWidth);
    // The view takes the width up to its maximum and the stretch takes what is left: on a page 800
    // wide, the view gets 560 and 240 stay empty beside it.
    row->addWidget(view, 1);
    row->addStretch(0);
    page->setAccessibleName(tagsSettingsUiText("Tags"));
    return page;
}

// ---- TagsSettingsView ------------------------------------------------------------------------

TagsSettingsView::TagsSettingsView(TagsMgr* tags, QWidget* parent)
    : QWidget(parent), m_vm(new TagsSettingsVM(tags, this)), m_add(new QPushButton(this)), m_saving(new QLabel(this)),
      m_empty(new QLabel(this)), m_scroll(new QScrollArea(this)), m_content(new QWidget), m_rowsLayout(new QVBoxLayout(m_content)),
      m_dropLine(new QWidget(m_content))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(tagsSettingsUiText("Tags"), this);
    title->setFont(TagLook::font(font(), 17, QFont::Bold));
    title->setAccessibleName(tagsSettingsUiText("Tags"));
    header->addWidget(title);
    header->addStretch(1);
    m_saving->setText(tagsSettingsUiText("Saving…"));
    m_saving->setAccessibleName(tagsSettingsUiText("Saving…"));
    m_saving->setVisible(false);
    // Secondary texts take the palette's role, so they follow a switch between light and dark.
    m_saving->setForegroundRole(QPalette::PlaceholderText);
    header->addWidget(m_saving);
    m_add->setText(tagsSettingsUiText("Add Tag"));
    m_add->setIcon(symbolIcon(QStringLiteral("plus"), palette().color(QPalette::ButtonText), 12));
    m_add->setToolTip(tagsSettingsUiText("Add Tag") + QStringLiteral(" (") + KeyMap::hint(addTagChord()) + QLatin1Char(')'));
    m_add->setAccessibleName(tagsSettingsUiText("Add Tag"));
    header->addWidget(m_add);
    column->addLayout(header);

    auto* caption = new QLabel(tagsSettingsUiText("Drag to reorder. Order sets the %1..9 shortcut.").arg(KeyMap::hint("window.tagFilter1")), this);
    caption->setFont(TagLook::font(font(), 10));
    caption->setForegroundRole(QPalette::PlaceholderText);
    caption->setWordWrap(true);
    column->addWidget(caption);

    m_empty->setText(tagsSettingsUiText("No tags yet."));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(m_empty, 1);

    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::StyledPanel);
    m_scroll->setAccessibleName(tagsSettingsUiText("Tags"));
    // The scroll area takes ownership of m_content, which was created without a parent.
    m_scroll->setWidget(m_content);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    // This stretch stays the last item and keeps a short list at the top; syncRows() inserts the
    // rows before it.
    m_rowsLayout->addStretch(1);
    m_content->setAcceptDrops(true);
    // Row drags are handled in eventFilter() on the content widget, so drop positions are in the
    // same coordinates as the rows' geometry.
    m_content->installEventFilter(this);
    m_content->setAutoFillBackground(true);
    m_content->setBackgroundRole(QPalette::Base);
    // The drop line is a child of the content but not in its layout, so it can lie over the rows
    // without moving them.
    m_dropLine->setFixedHeight(2);
    m_dropLine->setAutoFillBackground(true);
    m_dropLine->setBackgroundRole(QPalette::Highlight);
    m_dropLine->hide();
    column->addWidget(m_scroll, 1);

    connect(m_add, &QPushButton::clicked, this, [this] { m_vm->addTag(); });
    auto* shortcut = new QShortcut(addTagChord(), this);
    // The chord works only while the focus is in this view or one of its children, so it does not
    // take the keys from the rest of the window.
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] { m_vm->addTag(); });

    connect(m_vm, &TagsSettingsVM::tagsChanged, this, &TagsSettingsView::syncRows);
    connect(m_vm, &TagsSettingsVM::focusTagIdChanged, this, &TagsSettingsView::focusNewRow);
    connect(m_vm, &TagsSettingsVM::savingChanged, m_saving, &QWidget::setVisible);
    // The signals report later changes only, so the saving state and the list that exist already
    // are read once here.
    m_saving->setVisible(m_vm->saving());
    syncRows();
}

TagsSettingsView::~TagsSettingsView()
{
    // Closing the window takes the focus from a field being edited, and its commit changes the
    // list: this view no longer follows it.
    m_vm->disconnect(this);
}

QList<TagRowEditView*> TagsSettingsView::rows() const
{
    return m_order;
}

void TagsSettingsView::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // Spontaneous show events come from the window system, such as restoring a minimised window,
    // and do not count as opening the page.
    if (!e->spontaneous()) m_vm->appeared();
}

// Rows are reused by tag id, so a field being edited keeps its widget, text and cursor when the
// list changes around it.
void TagsSettingsView::syncRows()
{
    const QList<Tag>& tags = m_vm->tags();
    QHash<QString, TagRowEditView*> kept;
    QList<TagRowEditView*> order;
    for (qsizetype i = 0; i < tags.size(); ++i) {
        const Tag& tag = tags.at(i);
        // m_rows holds one row per id, so a repeated id gets a row only at its first place.
        if (kept.contains(tag.id)) continue;
        // Taking the row out of m_rows means that what remains after the loop are the rows whose
        // tags are gone.
        TagRowEditView* row = m_rows.take(tag.id);
        if (!row) row = new TagRowEditView(*m_vm, tag, m_content);
        else row->setTag(tag);
        row->setOffset(int(order.size()));
        row->setAlternate(order.size() % 2 == 1);
        kept.insert(tag.id, row);
        order << row;
    }
    // A removed row may be the one whose delete button is still sending its click, so it is hidden
    // now and destroyed from the event loop.
    for (TagRowEditView* gone : std::as_const(m_rows)) {
        gone->hide();
        gone->deleteLater();
    }
    m_rows = kept;
    m_order = order;
    // All kept rows leave the layout first; inserting them from index 0 then gives exactly the
    // list's order, with the stretch still behind them.
    for (TagRowEditView* row : std::as_const(order)) m_rowsLayout->removeWidget(row);
    for (qsizetype i = 0; i < order.size(); ++i) {
        m_rowsLayout->insertWidget(int(i), order.at(i));
        order.at(i)->show();
    }
    m_empty->setVisible(order.isEmpty());
    m_scroll->setVisible(!order.isEmpty());
    // The focus request can arrive before the tag has a row. focusNewRow() then leaves it
    // untouched, and this call serves it once the row is there.
    if (m_vm->focusTagId() && m_rows.contains(*m_vm->focusTagId())) focusNewRow();
}

// Scrolls to the requested row and puts the cursor in its name field, in two steps queued on the
// clock. Both early returns come before takeFocus(), so a request without a row stays pending for
// syncRows().
void TagsSettingsView::focusNewRow()
{
    const auto id = m_vm->focusTagId();
    if (!id) return;
    // The queued steps run later, when the row or the view may have been destroyed; the guarded
    // pointers are null then and the steps do nothing.
    QPointer<TagRowEditView> row = m_rows.value(*id);
    if (!row) return;
    QPointer<TagsSettingsView> self(this);
    // After the list has laid out the new row: scroll to it, then give its field the focus.
    Clock::shared().schedule(0, [self, row] {
        if (!self || !row) return;
        // The scroll area learns the content's new height from a posted layout request.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        self->m_scroll->ensureWidgetVisible(row, 0, 0);
    });
    if (!m_vm->takeFocus(*id)) return;
    // The placeholder name is selected: what the user types replaces it.
    Clock::shared().schedule(0, [row] {
        if (!row) return;
        row->nameField()->setFocus(Qt::OtherFocusReason);
        row->nameField()->selectAll();
    });
}

// Counts the rows whose centre lies above `y`, which gives a gap from 0 (before the first row) to
// the row count (after the last). With three rows of height 30 the centres are at 14, 44 and 74,
// so y = 50 gives 2, the gap before the third row.
int TagsSettingsView::dropOffsetAt(int y) const
{
    int offset = 0;
    for (TagRowEditView* row : m_order)
        if (row->geometry().center().y() < y) ++offset;
    return offset;
}

// Takes a gap as dropOffsetAt() counts it; a negative value hides the line.
void TagsSettingsView::showDropLine(int offset)
{
    if (offset < 0 || m_order.isEmpty()) {
        m_dropLine->hide();
        return;
    }
    // The gap after the last row has no row below it, so the last row's bottom edge is used.
    const int y = offset < m_order.size() ? m_order.at(offset)->geometry().top() : m_order.last()->geometry().bottom();
    // Moving up by one puts the 2 unit line across the border: a row top at 30 gives y = 29. The
    // first gap is held at 0 so the line is not cut off.
    m_dropLine->setGeometry(0, std::max(0, y - 1), m_content->width(), 2);
    // Rows created after the line are stacked above it and would hide it.
    m_dropLine->raise();
    m_dropLine->show();
}

bool TagsSettingsView::eventFilter(QObject* watched, QEvent* e)
{
    if (watched != m_content) return QWidget::eventFilter(watched, e);
    // Rows just added or moved may not have their final geometry yet, and the drop position is
    // worked out from it.
    if (e->type() == QEvent::DragEnter) m_rowsLayout->activate();
    switch (e->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both events.
        auto* drag = static_cast<QDragMoveEvent*>(e);
        // Drags of other kinds are left to the normal handling and show no drop line.
        if (!drag->mimeData()->hasFormat(QString::fromLatin1(TagRowEditView::dragMime))) return false;
        drag->acceptProposedAction();
        showDropLine(dropOffsetAt(drag->position().toPoint().y()));
        return true;
    }
    case QEvent::DragLeave:
        showDropLine(-1);
        return true;
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(e);
        showDropLine(-1);
        bool ok = false;
        // The payload is the dragged row's offset as decimal text, written by
        // TagRowEditView::eventFilter(). Empty or non-numeric data clears `ok` and nothing is
        // moved.
        const int from = drop->mimeData()->data(QString::fromLatin1(TagRowEditView::dragMime)).toInt(&ok);
        if (!ok) return false;
        drop->acceptProposedAction();
        // The target is a gap counted with the dragged row still in its old place: dragging row 0
        // to just below row 1 passes 0 and 2.
        m_vm->moveTags({from}, dropOffsetAt(drop->position().toPoint().y()));
        return true;
    }
    default:
        return QWidget::eventFilter(watched, e);
    }
}

// ---- TagRowEditView ----------------------------------------------------------------------------

TagRowEditView::TagRowEditView(TagsSettingsVM& vm, const Tag& tag, QWidget* parent)
    : QWidget(parent), m_vm(vm), m_id(tag.id), m_handle(new DragHandle(this)), m_color(new ColorButton(this)),
      m_name(new QLineEdit(this)), m_delete(new SymbolButton(QStringLiteral("trash"), 14, this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 2, 8, 2);
    row->setSpacing(10);
    row->addWidget(m_handle);
    row->addWidget(m_color);
    row->addWidget(m_name, 1);
    row->addWidget(m_delete);

    m_handle->setAccessibleName(tagsSettingsUiText("Reorder"));
    m_handle->setToolTip(tagsSettingsUiText("Drag to reorder"));
    m_color->setAccessibleName(tagsSettingsUiText("Tag Color"));
    m_color->setToolTip(tagsSettingsUiText("Tag Color"));
    m_color->setMenu(new QMenu(m_color));
    connect(m_color->menu(), &QMenu::aboutToShow, this, &TagRowEditView::rebuildColorMenu);
    m_name->setPlaceholderText(tagsSettingsUiText("Tag name"));
    m_name->setAccessibleName(tagsSettingsUiText("Tag name"));
    m_name->setClearButtonEnabled(false);
    m_delete->setAccessibleName(tagsSettingsUiText("Delete Tag"));
    m_delete->setToolTip(tagsSettingsUiText("Delete Tag"));

    connect(m_name, &QLineEdit::editingFinished, this, &TagRowEditView::commitName);
    connect(m_delete, &QToolButton::clicked, this, [this] { m_vm.deleteTag(m_id); });
    // Key presses go to the focused child and mouse presses to the handle, not to the row, so the
    // row watches its children to see them first.
    for (QWidget* w : {static_cast<QWidget*>(m_handle), static_cast<QWidget*>(m_color), static_cast<QWidget*>(m_name),
                       static_cast<QWidget*>(m_delete)})
        w->installEventFilter(this);

    m_name->setText(tag.name);
    setTag(tag);
    rebuildColorMenu();
}

void TagRowEditView::setTag(const Tag& tag)
{
    // Compared with the last name from the list, not with the field, so a change of colour or
    // position leaves the field's text alone.
    const bool renamed = tag.name != m_tagName;
    m_tagName = tag.name;
    m_colorText = tag.color;
    static_cast<ColorButton*>(m_color)->setColorText(tag.color);
    m_color->setAccessibleDescription(tag.color);
    // A field being edited is never overwritten; its commit compares with the new name.
    if (renamed && !m_name->hasFocus()) m_name->setText(tag.name);
    setAccessibleName(tag.name);
}

void TagRowEditView::setAlternate(bool alternate)
{
    m_alternate = alternate;
    update();
}

// The model decides what the field shows afterwards, so a refused name is replaced by the one it
// returns. The text is set only if it differs, which otherwise leaves the cursor where it was.
void TagRowEditView::commitName()
{
    const QString shown = m_vm.commitName(m_id, m_name->text());
    if (shown != m_name->text()) m_name->setText(shown);
}

// Runs again each time the menu is about to open, so the check mark follows m_colorText. clear()
// deletes the old actions, which the menu owns, and their connections go with them.
void TagRowEditView::rebuildColorMenu()
{
    QMenu* menu = m_color->menu();
    menu->clear();
    for (const QString& c : TagsSettingsVM::palette()) {
        // Colours are compared as text; a tag whose colour text is not in the palette has no entry
        // marked.
        const bool current = c == m_colorText;
        QAction* a = menu->addAction(
            symbolIcon(current ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle.fill"), TagLook::color(c), 14), c);
        a->setData(c);
        connect(a, &QAction::triggered, this, [this, c] { m_vm.setColor(m_id, c); });
    }
}

void TagRowEditView::paintEvent(QPaintEvent*)
{
    // Other rows paint nothing and let the list's base colour show through.
    if (!m_alternate) return;
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::AlternateBase));
}

bool TagRowEditView::eventFilter(QObject* watched, QEvent* e)
{
    if (e->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(e);
        const int count = int(m_vm.tags().size());
        // The keys are consumed even at the ends of the list, so the name field does not act on
        // them there. m_offset is not changed here; syncRows() sets it from the new list.
        if (KeyMap::matches(*key, KeyMap::foldedSequence(KeyMap::parse(u"⌥↑")))) {
            if (m_offset > 0) m_vm.moveTags({m_offset}, m_offset - 1);
            return true;
        }
        if (KeyMap::matches(*key, KeyMap::foldedSequence(KeyMap::parse(u"⌥↓")))) {
            // Targets are gaps, as for a drop. For row 1, gap 2 is directly below the row itself,
            // so moving down by one place needs gap 3, while moving up needs gap 0.
            if (m_offset < count - 1) m_vm.moveTags({m_offset}, m_offset + 2);
            return true;
        }
    }
    if (watched == m_handle) {
        if (e->type() == QEvent::MouseButtonPress) {
            // Kept in the handle's coordinates, for the distance test below and for the drag
            // picture's hot spot.
            m_pressAt = static_cast<QMouseEvent*>(e)->position().toPoint();
            return true;
        }
        if (e->type() == QEvent::MouseMove) {
            const auto* move = static_cast<QMouseEvent*>(e);
            if (!(move->buttons() & Qt::LeftButton)) return false;
            // Small movements are consumed without starting a drag, so an unsteady press does not
            // pick up the row.
            if ((move->position().toPoint() - m_pressAt).manhattanLength() < QApplication::startDragDistance()) return true;
            auto* mime = new QMimeData;
            mime->setData(QString::fromLatin1(dragMime), QByteArray::number(m_offset));
            auto* drag = new QDrag(this);
            drag->setMimeData(mime);
            drag->setPixmap(grab());
            // The picture shows the whole row, so the press is converted to row coordinates: a
            // handle at (8, 2) pressed at (5, 10) gives (13, 12), and the picture stays under the
            // pointer where it was grabbed.
            drag->setHotSpot(m_handle->geometry().topLeft() + m_pressAt);
            // Returns when the drag has ended. The move itself is made by the view's drop
            // handling, so the result is not needed here.
            drag->exec(Qt::MoveAction);
            return true;
        }
    }
    return QWidget::eventFilter(watched, e);
}

#include "moc_TagsSettingsView.cpp"
