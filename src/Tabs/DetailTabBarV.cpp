/*
 * Draws the row of tabs of one pane and turns clicks, wheel turns and drags into calls on its
 * DetailPaneVM. The bar keeps a pool of cells, each holding one tab button, and on every changed
 * signal binds them again by position; a queued pass then measures the overflow, scrolls to the
 * selected tab and places the edge marks. Buttons copy only the tab, its index and the tab count.
 * Selection, focus, unsaved state and drop target are read from the view model while painting, so
 * input takes effect through the model and comes back as a repaint.
 */
#include "Tabs/DetailTabBarV.h"

#include "Platform/KeyMap.h"
#include "Tabs/DetailPaneVM.h"
#include "Tabs/DetailPanes.h"
#include "Tabs/OutsideText.h"
#include "Tabs/TabLook.h"
#include "Tabs/TabStripAccessible.h"

#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QMenu>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QToolButton>
#include <QToolTip>

namespace {

using TabKind = DetailTabType::Kind;

QString tabBarText(const char* text)
{
    return QCoreApplication::translate("DetailTab", text);
}

// One runner is shared by all buttons. While it is empty, startDrag runs the drag itself.
DetailTabButtonV::DragRunner& dragRunner()
{
    static DetailTabButtonV::DragRunner runner;
    return runner;
}

constexpr int kPadH = 10;
constexpr int kPadV = 6;
constexpr int kSlot = 14;

// The text serves only as an admission check: the drop handlers never read it, and which tab moves
// comes from the view model, told by startDrag.
bool hasTabText(const QMimeData* mime)
{
    return mime && mime->hasText();
}

// sizeHint and paintEvent both measure with this font. Italic and upright text differ in width, so
// a font chosen differently in one of them would cut the title or leave a gap.
QFont titleFont(const QWidget* w, const DetailTabType& tab, bool groupLoading)
{
    const bool italic = tab.isLoading() || groupLoading || tab.kind() == TabKind::newPswd || tab.kind() == TabKind::newNote;
    return TabLook::font(w, 12, false, italic);
}

QFont hintFont(const QWidget* w)
{
    return TabLook::font(w, 10);
}

}  // namespace

// --- one tab -----------------------------------------------------------------------------------

DetailTabButtonV::DetailTabButtonV(DetailPaneVM* vm, QWidget* parent) : QWidget(parent), m_vm(vm)
{
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
}

void DetailTabButtonV::setDragRunner(DragRunner runner)
{
    dragRunner() = std::move(runner);
}

// Takes over a tab for this position. Buttons are reused, so the same widget may stand for another
// tab after each call.
void DetailTabButtonV::bind(const DetailTabType& tab, int index, int total)
{
    // Compared before m_tab is overwritten. Index and total count as size changes because the
    // index decides the shortcut label and the total decides the widest title allowed.
    const bool sizeChanged = !m_tab || m_tab->title() != tab.title() || m_total != total || m_index != index ||
                             m_tab->kind() != tab.kind();
    m_tab = tab;
    m_tabId = tab.id();
    m_index = index;
    m_total = total;
    setObjectName(QStringLiteral("tab_") + m_tabId);
    if (sizeChanged) updateGeometry();
    update();
}

// Titles get less room as tabs are added: 3 tabs allow 200 pixels each, 4 allow 150, 7 allow 100.
// Longer titles are elided when painted.
int DetailTabButtonV::titleMaxWidth(int totalTabs)
{
    if (totalTabs <= 3) return 200;
    if (totalTabs <= 6) return 150;
    return 100;
}

// The index counts from 0 and the shortcut names from 1: index 0 asks for detail.selectTab1, index
// 7 for detail.selectTab8, and later tabs get an empty label.
QString DetailTabButtonV::positionLabel(int index)
{
    if (index > 7) return {};
    return KeyMap::hint("detail.selectTab" + std::to_string(index + 1));
}

QString DetailTabButtonV::switchToolTip(int index)
{
    const QString chord = index <= 8 ? KeyMap::hint("detail.selectTab" + std::to_string(index + 1)) : QString();
    return tabBarText("Switch to Tab (%1)").arg(chord);
}

bool DetailTabButtonV::isSelected() const
{
    return m_tab && m_vm->selectedTabId() == m_tabId;
}

bool DetailTabButtonV::isBusy() const
{
    return m_tab && (m_tab->isLoading() || m_vm->isGroupLoading(*m_tab));
}

void DetailTabButtonV::select()
{
    if (m_tab) m_vm->selectTab(m_tabId);
}

void DetailTabButtonV::requestClose()
{
    if (m_tab) m_vm->closeTab(m_tabId, true);
}

bool DetailTabButtonV::isDropTarget() const
{
    return m_vm->dropTargetTabId() == m_tabId;
}

// A tab with unsaved changes shows the button only under the mouse, because its slot otherwise
// holds the dirty dot; another tab also shows it while selected. Hover does not count while the
// tab is a drop target.
bool DetailTabButtonV::showsCloseButton() const
{
    if (!m_tab) return false;
    const bool hoverClose = m_hovered && !isDropTarget();
    if (m_vm->isDirty(*m_tab)) return hoverClose;
    return hoverClose || m_vm->selectedTabId() == m_tabId;
}

// Defined as the opposite of the close button for a dirty tab, so the two never share the slot.
bool DetailTabButtonV::showsDirtyDot() const
{
    return m_tab && m_vm->isDirty(*m_tab) && !showsCloseButton();
}

// Decides painting only. sizeHint reserves the label's width whether or not the pane has focus, so
// tabs keep their width when focus moves between panes.
bool DetailTabButtonV::showsPositionLabel() const
{
    return m_index <= 7 && m_vm->isFocused();
}

// Adds up the same parts, in the same order, that paintEvent lays out from the left; change both
// together. A tab without icon, with an 80 pixel title among 2 tabs and a 20 pixel label, needs 10
// + 81 + 4 + 20 + 6 + 14 + 10 = 145 pixels. A title 15 pixels high gives a height of 15 + 12 = 27.
QSize DetailTabButtonV::sizeHint() const
{
    if (!m_tab) return {60, 26};
    const QFontMetrics title(titleFont(this, *m_tab, m_vm->isGroupLoading(*m_tab)));
    const QFontMetrics hint(hintFont(this));
    int w = kPadH;
    const bool hasIcon = m_tab->isLoading() || m_vm->isGroupLoading(*m_tab) || m_tab->kind() == TabKind::newPswd ||
                         m_tab->kind() == TabKind::newNote;
    if (hasIcon) w += 10 + 6;
    w += std::min(title.horizontalAdvance(m_tab->title()) + 1, titleMaxWidth(m_total));
    const QString pos = positionLabel(m_index);
    if (!pos.isEmpty()) w += 4 + hint.horizontalAdvance(pos);
    w += 6 + kSlot + kPadH;
    const int h = std::max(title.height(), kSlot) + 2 * kPadV;
    return {w, h};
}

// The slot at the right end, shared by the close symbol, the dirty dot, the tooltip and the hit
// tests. In a button of 145 by 27 it starts at x 121, y 6.
QRect DetailTabButtonV::closeRect() const
{
    return QRect(width() - kPadH - kSlot, (height() - kSlot) / 2, kSlot, kSlot);
}

void DetailTabButtonV::paintEvent(QPaintEvent*)
{
    if (!m_tab) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool selected = m_vm->selectedTabId() == m_tabId;
    const bool focused = m_vm->isFocused();
    const bool dropTarget = isDropTarget();
    const bool dragging = m_vm->panes().draggedTabId() == m_tabId;
    if (dragging) p.setOpacity(0.5);
    // Moves the content 3 pixels away from the side where the dragged tab would land. The shift
    // stays in force for everything painted below, the insertion mark included.
    if (dropTarget) p.translate(m_vm->dropTargetEdge() == DetailTabDropEdge::leading ? 3 : -3, 0);

    const QColor accent = TabLook::accent(this);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    if (selected) {
        p.fillPath(shape, TabLook::withAlpha(accent, focused ? 0.12 : 0.07));
        p.setPen(QPen(TabLook::withAlpha(accent, focused ? 0.6 : 0.3), 1));
        p.drawPath(shape);
    } else if (m_hovered && !dropTarget) {
        p.fillPath(shape, palette().color(QPalette::Button));
    }

    int x = kPadH;
    const bool groupLoading = m_vm->isGroupLoading(*m_tab);
    if (m_tab->isLoading() || groupLoading) {
        // A small busy mark in place of the progress indicator.
        p.setPen(QPen(TabLook::secondary(this), 1.5, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock.
        // This starts at the top and runs 270 degrees, leaving the upper right quarter open.
        p.drawArc(QRectF(x + 1, height() / 2.0 - 4, 8, 8), 90 * 16, 270 * 16);
        x += 10 + 6;
    } else if (m_tab->kind() == TabKind::newPswd || m_tab->kind() == TabKind::newNote) {
        const QColor c = TabLook::tint(m_tab->tabColor(), this);
        TabLook::paintSymbol(p, QRectF(x, height() / 2.0 - 5, 10, 10), QStringLiteral("plus.circle.fill"),
                             c.isValid() ? c : TabLook::secondary(this));
        x += 10 + 6;
    }

    const QFont tf = titleFont(this, *m_tab, groupLoading);
    const QFontMetrics tm(tf);
    // Must match the width sizeHint reserved, the spare pixel included, or a title that fits would
    // be elided.
    const int titleW = std::min(tm.horizontalAdvance(m_tab->title()) + 1, titleMaxWidth(m_total));
    p.setFont(tf);
    p.setPen(TabLook::primary(this));
    p.drawText(QRect(x, 0, titleW, height()), Qt::AlignVCenter | Qt::AlignLeft,
               tm.elidedText(m_tab->title(), Qt::ElideRight, titleW));
    x += titleW;

    const QString pos = positionLabel(m_index);
    if (!pos.isEmpty()) {
        // The space is taken even when the label is not painted, in step with sizeHint.
        x += 4;
        const QFontMetrics hm(hintFont(this));
        if (showsPositionLabel()) {
            p.setFont(hintFont(this));
            p.setPen(TabLook::secondary(this));
            p.drawText(QRect(x, 0, hm.horizontalAdvance(pos) + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, pos);
        }
        x += hm.horizontalAdvance(pos);
    }

    const QRectF slot = closeRect();
    if (showsCloseButton()) {
        TabLook::paintSymbol(p, slot.adjusted(3, 3, -3, -3), QStringLiteral("xmark"), TabLook::secondary(this), 1.4);
    } else if (showsDirtyDot()) {
        p.setPen(Qt::NoPen);
        p.setBrush(TabLook::primary(this));
        p.drawEllipse(QRectF(slot.center().x() - 3, slot.center().y() - 3, 6, 6));
    }

    if (dropTarget) {
        // The insertion mark on the side where the dragged tab will land.
        const bool leading = m_vm->dropTargetEdge() == DetailTabDropEdge::leading;
        const QRectF bar(leading ? 0 : width() - 3, 3, 3, height() - 6);
        QPainterPath capsule;
        capsule.addRoundedRect(bar, 1.5, 1.5);
        p.fillPath(capsule, accent);
    }
}

void DetailTabButtonV::enterEvent(QEnterEvent* e)
{
    m_hovered = true;
    update();
    QWidget::enterEvent(e);
}

void DetailTabButtonV::leaveEvent(QEvent* e)
{
    m_hovered = false;
    update();
    QWidget::leaveEvent(e);
}

// The tooltip depends on the point under the mouse, so it is worked out per request instead of
// being set once. Returning true keeps QWidget from showing its own.
bool DetailTabButtonV::event(QEvent* e)
{
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        const QString text = showsCloseButton() && closeRect().contains(help->pos())
                                 ? tabBarText("Close Tab (%1)").arg(KeyMap::hint("detail.closeTab"))
                                 : switchToolTip(m_index);
        QToolTip::showText(help->globalPos(), text, this);
        return true;
    }
    return QWidget::event(e);
}

// Selects on press, not on release, so a tab is already selected when a drag of it begins. A press
// on the close button selects nothing and waits for the release.
void DetailTabButtonV::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    m_pressed = true;
    m_pressPos = e->position().toPoint();
    // Settled before select(), since selecting a tab can itself make the close button appear under
    // the mouse.
    m_pressInClose = showsCloseButton() && closeRect().contains(m_pressPos);
    if (!m_pressInClose) select();
}

// A press becomes a drag only after the mouse has travelled the platform's drag distance, so a
// slightly shaky click does not move the tab. A press that began on the close button never drags.
void DetailTabButtonV::mouseMoveEvent(QMouseEvent* e)
{
    if (!m_pressed || m_pressInClose || !(e->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(e);
    if ((e->position().toPoint() - m_pressPos).manhattanLength() < QApplication::startDragDistance()) return;
    // Cleared first because the drag takes over the mouse and this button may never see the
    // release.
    m_pressed = false;
    startDrag();
}

// Closing needs both press and release inside the slot, so sliding off the button cancels it.
void DetailTabButtonV::mouseReleaseEvent(QMouseEvent* e)
{
    const bool click = m_pressed && m_pressInClose && closeRect().contains(e->position().toPoint());
    // Both flags are reset before requestClose(), because closing can rebuild the strip and bind
    // this widget to another tab.
    m_pressed = false;
    m_pressInClose = false;
    if (click) requestClose();
}

// Tells the view model which tab is moving, runs the drag to its end, then has the model clear
// what is left. The model must know first, as the cells report to it while the drag is still
// running.
void DetailTabButtonV::startDrag()
{
    m_vm->startDrag(m_tabId);
    auto* drag = new QDrag(this);
    auto* mime = new QMimeData;
    mime->setText(m_tabId);
    // The drag takes ownership of the mime data.
    drag->setMimeData(mime);
    // exec() runs a nested event loop in which the view model can be destroyed; the QPointer then
    // turns null and the last call is skipped.
    QPointer<DetailPaneVM> vm(m_vm);
    if (dragRunner()) {
        dragRunner()(drag);
    } else {
        drag->exec(Qt::MoveAction);
    }
    drag->deleteLater();
    // The drop consumed the mouse-up; a drag that ended outside every target still leaves state.
    if (vm) vm->mouseReleased();
}

// --- a cell ------------------------------------------------------------------------------------

TabCellV::TabCellV(DetailPaneVM* vm, QWidget* parent) : QWidget(parent), m_vm(vm)
{
    // The cell accepts drops and its button does not, so drags over the button arrive here and the
    // gap beside it counts as part of the tab.
    setAcceptDrops(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(0);
    m_button = new DetailTabButtonV(vm, this);
    row->addWidget(m_button);
    row->addSpacing(5);
}

// Called again whenever position or count changes: the first cell gets an 8 pixel left margin, and
// the last one draws no divider.
void TabCellV::bind(const DetailTabType& tab, int index, int total)
{
    m_button->bind(tab, index, total);
    m_last = index == total - 1;
    setObjectName(QStringLiteral("cell_") + tab.id());
    layout()->setContentsMargins(index == 0 ? 8 : 0, 4, 0, 4);
    update();
}

void TabCellV::paintEvent(QPaintEvent*)
{
    if (m_last) return;
    QPainter p(this);
    p.setPen(QPen(palette().color(QPalette::Mid), 1));
    // The divider runs down the middle of the 5 pixel gap right of the button, at width - 2.5. The
    // half pixel centres a 1 pixel pen on a pixel column.
    const int x = width() - 3;
    p.drawLine(QPointF(x + 0.5, height() / 2.0 - 8), QPointF(x + 0.5, height() / 2.0 + 8));
}

void TabCellV::dragEnterEvent(QDragEnterEvent* e)
{
    if (!hasTabText(e->mimeData())) return e->ignore();
    e->setDropAction(Qt::MoveAction);
    e->accept();
    m_vm->dragOverTab(tabId(), width(), e->position().x());
}

// Reported on every move, not only on entry, because the edge the tab would land on can change
// while the mouse stays within one cell.
void TabCellV::dragMoveEvent(QDragMoveEvent* e)
{
    if (!hasTabText(e->mimeData())) return e->ignore();
    e->setDropAction(Qt::MoveAction);
    e->accept();
    m_vm->dragOverTab(tabId(), width(), e->position().x());
}

void TabCellV::dragLeaveEvent(QDragLeaveEvent*)
{
    m_vm->dragLeftTab(tabId());
}

// The target was already passed to the view model by the enter and move events, so the drop
// carries no position.
void TabCellV::dropEvent(QDropEvent* e)
{
    if (!hasTabText(e->mimeData())) return e->ignore();
    m_vm->dropOnTab();
    e->setDropAction(Qt::MoveAction);
    e->accept();
}

// --- strip end ---------------------------------------------------------------------------------

StripEndDropTargetV::StripEndDropTargetV(DetailPaneVM* vm, QWidget* parent) : QWidget(parent), m_vm(vm)
{
    setAcceptDrops(true);
    setMinimumWidth(24);
}

void StripEndDropTargetV::dragEnterEvent(QDragEnterEvent* e)
{
    if (!hasTabText(e->mimeData())) return e->ignore();
    e->setDropAction(Qt::MoveAction);
    e->accept();
    m_vm->dragEnteredStripEnd();
}

// Anywhere on this area means the same place, the end of the strip, so a move is accepted without
// telling the view model again.
void StripEndDropTargetV::dragMoveEvent(QDragMoveEvent* e)
{
    if (!hasTabText(e->mimeData())) return e->ignore();
    e->setDropAction(Qt::MoveAction);
    e->accept();
}

// The view model may refuse the drop; the event is then ignored, so the drag source does not see a
// completed move.
void StripEndDropTargetV::dropEvent(QDropEvent* e)
{
    if (!hasTabText(e->mimeData()) || !m_vm->dropOnStripEnd()) return e->ignore();
    e->setDropAction(Qt::MoveAction);
    e->accept();
}

// --- marks of tabs scrolled out of sight ---------------------------------------------------------

namespace {
constexpr int kEdgeMarkWidth = 22;
}

HiddenTabsEdgeV::HiddenTabsEdgeV(bool leading, QWidget* parent) : QWidget(parent), m_leading(leading)
{
    setObjectName(leading ? QStringLiteral("earlierTabsMark") : QStringLiteral("laterTabsMark"));
    // The mark lies over the tabs, so clicks and wheel turns have to pass through to what is
    // beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(leading ? tabBarText("More Tabs Before") : tabBarText("More Tabs After"));
    setFixedWidth(kEdgeMarkWidth);
    hide();
}

void HiddenTabsEdgeV::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The strip's own background, solid at the edge and fading toward the tabs.
    const QColor bg = TabLook::controlBackground(this);
    // The gradient runs from the outer edge inward, so its direction flips with the side. Of the
    // 22 pixels about 12 are solid, which keeps the chevron, between 4.5 and 10.5 pixels from the
    // edge, off any title showing through.
    QLinearGradient fade(m_leading ? QPointF(0, 0) : QPointF(width(), 0), m_leading ? QPointF(width(), 0) : QPointF(0, 0));
    fade.setColorAt(0.0, bg);
    fade.setColorAt(0.55, bg);
    fade.setColorAt(1.0, TabLook::withAlpha(bg, 0.0));
    p.fillRect(rect(), fade);
    // A chevron pointing to where the hidden tabs lie.
    const double cx = m_leading ? 7.5 : width() - 7.5;
    const double cy = height() / 2.0;
    // The sign of dx turns the chevron: the tip is at cx - dx, left of centre for earlier tabs and
    // right of it for later ones.
    const double dx = m_leading ? 3.0 : -3.0;
    QPen pen(TabLook::secondary(this), 1.6);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    QPainterPath chevron;
    chevron.moveTo(cx + dx, cy - 5);
    chevron.lineTo(cx - dx, cy);
    chevron.lineTo(cx + dx, cy + 5);
    p.drawPath(chevron);
}

// --- the strip ---------------------------------------------------------------------------------

DetailTabBarV::DetailTabBarV(DetailPaneVM* vm, QWidget* parent) : QWidget(parent), m_vm(vm)
{
    setObjectName(QStringLiteral("DetailTabBarV"));
    TabStripAccessible::install();
    setAccessibleName(vm->paneId() == PaneId::left ? tabBarText("Tabs") : tabBarText("Split Tabs"));
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFocusPolicy(Qt::NoFocus);  // a click on the strip leaves the keyboard where it was
    m_scroll->viewport()->setAutoFillBackground(false);
    m_row = new QWidget(m_scroll);
    m_row->setAutoFillBackground(false);
    m_rowLayout = new QHBoxLayout(m_row);
    m_rowLayout->setContentsMargins(0, 0, 0, 0);
    m_rowLayout->setSpacing(0);
    m_end = new StripEndDropTargetV(vm, m_row);
    // The stretch gives the end target all the width the tabs leave over, so dropping on the empty
    // part of the strip works too.
    m_rowLayout->addWidget(m_end, 1);
    m_scroll->setWidget(m_row);
    // The scroll area makes its widget paint a background of its own when it takes it: the row
    // stays clear, so the strip's background runs unbroken to the split button.
    m_row->setAutoFillBackground(false);
    // The mouse wheel, which turns vertically, scrolls the one-row strip sideways.
    m_scroll->viewport()->installEventFilter(this);
    outer->addWidget(m_scroll, 1);
    // Children of the scroll area, not of the row, so they stay at the edges while the tabs scroll
    // beneath them.
    m_earlierMark = new HiddenTabsEdgeV(true, m_scroll);
    m_laterMark = new HiddenTabsEdgeV(false, m_scroll);
    QScrollBar* sideways = m_scroll->horizontalScrollBar();
    connect(sideways, &QScrollBar::valueChanged, this, &DetailTabBarV::placeEdgeMarks);
    connect(sideways, &QScrollBar::rangeChanged, this, &DetailTabBarV::placeEdgeMarks);

    // Tabs that do not fit are reached through a menu of every tab (besides the wheel and the
    // position shortcuts); its button shows only while the strip overflows.
    m_overflow = new QToolButton(this);
    m_overflow->setObjectName(QStringLiteral("moreTabsButton"));
    m_overflow->setAutoRaise(true);
    m_overflow->setCursor(Qt::PointingHandCursor);
    m_overflow->setToolTip(tabBarText("All Tabs"));
    m_overflow->setAccessibleName(tabBarText("All Tabs"));
    m_overflow->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(m_overflow);
    // Filled anew each time it opens, so titles, order and the checked tab are current and no tab
    // change has to update the menu.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        menu->clear();
        const std::optional<QString> selected = m_vm->selectedTabId();
        for (const DetailTabType& tab : m_vm->tabs()) {
            QAction* a = menu->addAction(OutsideText::literal(tab.title()));
            a->setCheckable(true);
            a->setChecked(selected == tab.id());
            // Keeps the id rather than the position or a reference, as the tab list may change
            // while the menu is open.
            connect(a, &QAction::triggered, this, [this, id = tab.id()] { m_vm->selectTab(id); });
        }
    });
    m_overflow->setMenu(menu);
    m_overflow->hide();
    outer->addWidget(m_overflow);

    // A second end target around the split button, so a tab dropped there also goes to the end of
    // the strip.
    m_splitArea = new StripEndDropTargetV(vm, this);
    m_splitArea->setObjectName(QStringLiteral("splitArea"));
    // Undoes the 24 pixel minimum set by the target's constructor; here the contents give the
    // width.
    m_splitArea->setMinimumWidth(0);
    auto* split = new QHBoxLayout(m_splitArea);
    split->setContentsMargins(0, 0, 0, 0);
    split->setSpacing(0);
    auto* divider = new QFrame(m_splitArea);
    divider->setObjectName(QStringLiteral("splitDivider"));
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedHeight(16);
    split->addWidget(divider);
    m_splitButton = new QToolButton(m_splitArea);
    m_splitButton->setObjectName(QStringLiteral("splitButton"));
    m_splitButton->setAutoRaise(true);
    // The palette callback uses both tool buttons and the divider, so it is registered only after
    // all three exist.
    m_splitButton->setCursor(Qt::PointingHandCursor);
    // The two symbols are drawn in the secondary colour of the palette of the moment, again on
    // every switch between light and dark (a light symbol on a light strip otherwise).
    TabLook::followPalette(this, [this, divider] {
        // The divider is drawn in the colour of the dividers between the tabs, not in the text
        // colour a plain line takes.
        QPalette line = divider->palette();
        line.setColor(QPalette::WindowText, palette().color(QPalette::Mid));
        divider->setPalette(line);
        m_overflow->setIcon(TabLook::symbolIcon(QStringLiteral("chevron.down"), TabLook::secondary(this), 12));
        QPixmap pm(16, 16);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        TabLook::paintSymbol(p, QRectF(1, 1, 14, 14), QStringLiteral("rectangle.split.2x1"), TabLook::secondary(this));
        // The painter must let go of the pixmap before the icon takes a copy.
        p.end();
        m_splitButton->setIcon(QIcon(pm));
    });
    m_splitButton->setToolTip(tabBarText("Split Right (%1)").arg(KeyMap::hint("detail.moveTabToOtherPane")));
    m_splitButton->setAccessibleName(tabBarText("Split Right"));
    m_splitButton->setStyleSheet(QStringLiteral("QToolButton { padding: 0 6px; }"));
    connect(m_splitButton, &QToolButton::clicked, this, [this] {
        if (m_vm->hooks().onSplitTab) m_vm->hooks().onSplitTab();
    });
    split->addWidget(m_splitButton);
    outer->addWidget(m_splitArea);

    // The first rebuild comes last because it touches the scroll area, the end target and the
    // split area.
    connect(vm, &DetailPaneVM::changed, this, &DetailTabBarV::rebuild);
    rebuild();
}

// Goes by the explicit hidden flag, not isVisible(), so the answer also holds while the window
// itself is not shown. Spare pooled cells are left out.
QList<TabCellV*> DetailTabBarV::cells() const
{
    QList<TabCellV*> shown;
    for (TabCellV* c : m_cells) {
        if (!c->isHidden()) shown << c;
    }
    return shown;
}

bool DetailTabBarV::showsFocusTint() const
{
    return m_vm->hasSplit() && m_vm->isFocused();
}

// Brings the strip in line with the view model. Cell i always shows tab i; missing cells are
// created, and surplus ones are hidden and kept for later. Going from 5 tabs to 3 leaves cells 3
// and 4 hidden.
void DetailTabBarV::rebuild()
{
    const DetailTabList& tabs = m_vm->tabs();
    while (m_cells.size() < tabs.size()) {
        auto* cell = new TabCellV(m_vm, m_row);
        // The index equals the number of cells so far, which puts the new cell after the others
        // and before the stretching end target.
        m_rowLayout->insertWidget(int(m_cells.size()), cell);
        m_cells << cell;
    }
    for (qsizetype i = 0; i < m_cells.size(); ++i) {
        if (i < tabs.size()) {
            m_cells[i]->bind(tabs[i], int(i), int(tabs.size()));
            m_cells[i]->show();
            m_cells[i]->button()->update();
        } else {
            m_cells[i]->hide();
        }
    }
    m_splitArea->setVisible(m_vm->paneId() == PaneId::left && bool(m_vm->hooks().onSplitTab));
    // Once the new cells are laid out: the overflow button, and the selected tab scrolled into view.
    QMetaObject::invokeMethod(this, &DetailTabBarV::fitStrip, Qt::QueuedConnection);
    // An empty strip is 34 pixels high. Otherwise the first cell decides, with at least 26: a 27
    // pixel button plus 4 above and below gives 35.
    int h = 34;
    if (!tabs.isEmpty() && !m_cells.isEmpty()) h = std::max(26, m_cells.first()->sizeHint().height());
    setFixedHeight(h);
    m_end->setFixedHeight(h);
    update();
    tellAssistiveTechnology();
}

void DetailTabBarV::fitStrip()
{
    m_row->layout()->activate();
    int tabsWidth = 0;
    for (TabCellV* cell : std::as_const(m_cells))
        if (!cell->isHidden()) tabsWidth += cell->sizeHint().width();
    // Compares with the width the tabs would have if the overflow button were gone, so showing or
    // hiding it cannot flip the result back. With 500 pixels of tabs, a 490 pixel viewport and a
    // visible 20 pixel button, 500 is not above 510: the button goes and everything fits.
    const bool overflows = tabsWidth > m_scroll->viewport()->width() + (m_overflow->isVisible() ? m_overflow->width() : 0);
    if (m_overflow->isVisible() != overflows) m_overflow->setVisible(overflows);
    showSelected();
}

// Scrolls to the selected tab; without a selection the position stays as it is.
void DetailTabBarV::showSelected()
{
    const std::optional<QString> sel = m_vm->selectedTabId();
    const qsizetype i = sel ? indexOfTab(m_vm->tabs(), *sel) : -1;
    // The view model's list may already be longer than the pool if a resize arrives before the
    // rebuild.
    if (i < 0 || i >= m_cells.size()) return;
    // Measured on the laid-out row against the viewport as it is now (the overflow button that
    // just came or went has changed its width): a position kept from an earlier width would
    // leave the strip scrolled further than the selected tab needs.
    m_row->layout()->activate();
    const QRect cell = m_cells[i]->geometry();
    const int width = m_scroll->viewport()->width();
    QScrollBar* bar = m_scroll->horizontalScrollBar();
    // The smallest offset from the start of the strip that shows the whole tab. A tab from 300 to
    // 419 in a 250 pixel viewport gives min(300, 170) = 170, its right end flush with the view;
    // one from 50 to 149 gives 0. A tab wider than the view is aligned at its left.
    bar->setValue(std::max(0, std::min(cell.left(), cell.right() + 1 - width)));
    // Called directly because the scroll bar signals only a changed value, while the tabs may have
    // changed width at the same offset.
    placeEdgeMarks();
}

void DetailTabBarV::placeEdgeMarks()
{
    const QScrollBar* bar = m_scroll->horizontalScrollBar();
    const QRect view = m_scroll->viewport()->geometry();
    // Only tabs count: the empty end after the last tab hides nothing.
    int tabsRight = 0;
    for (TabCellV* cell : std::as_const(m_cells))
        if (!cell->isHidden()) tabsRight = std::max(tabsRight, cell->geometry().right() + 1);
    const bool earlier = bar->value() > 0;
    // With tabs ending at 600 and a 400 pixel view, offset 100 leaves 500 > 400, so the mark
    // shows; at offset 200 the last tab just fits and it goes.
    const bool later = tabsRight - bar->value() > view.width();
    m_earlierMark->setGeometry(view.left(), view.top(), kEdgeMarkWidth, view.height());
    m_laterMark->setGeometry(view.right() + 1 - kEdgeMarkWidth, view.top(), kEdgeMarkWidth, view.height());
    m_earlierMark->setVisible(earlier);
    m_laterMark->setVisible(later);
    m_earlierMark->raise();
    m_laterMark->raise();
}

void DetailTabBarV::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    fitStrip();
}

// Watches the viewport. Resize and move events go on to their normal handling; wheel events stop
// here, so the scroll area does not also act on them.
bool DetailTabBarV::eventFilter(QObject* watched, QEvent* event)
{
    // The viewport narrows or widens with the overflow button and the pane's width.
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize) showSelected();
    if (watched == m_scroll->viewport() && event->type() == QEvent::Move) placeEdgeMarks();
    if (watched == m_scroll->viewport() && event->type() == QEvent::Wheel) {
        const auto* wheel = static_cast<QWheelEvent*>(event);
        const QPoint d = wheel->angleDelta();
        // A sideways delta wins over a vertical one. An ordinary wheel notch is 120 units, hence
        // 60 pixels; turning down gives -120 and moves toward the later tabs. The scroll bar keeps
        // the value in range.
        const int steps = d.x() != 0 ? d.x() : d.y();
        QScrollBar* bar = m_scroll->horizontalScrollBar();
        bar->setValue(bar->value() - steps / 2);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Announces changes of tab order and selection to screen readers. Every rebuild calls this, so it
// compares with what was last shown and stays silent when only something else, such as a title,
// changed.
void DetailTabBarV::tellAssistiveTechnology()
{
    QStringList shown;
    for (const DetailTabType& tab : m_vm->tabs()) shown << tab.id();
    const std::optional<QString> selected = m_vm->selectedTabId();
    if (shown == m_shownIds && selected == m_shownSelection) return;
    // Taken before m_shownIds is overwritten; afterwards the two lists would be equal.
    const bool reordered = shown != m_shownIds;
    const std::optional<QString> before = std::exchange(m_shownSelection, selected);
    m_shownIds = shown;
    // Checked only after the new state is stored, so a screen reader started later is not sent
    // changes from before its start.
    if (!QAccessible::isActive()) return;
    if (reordered) {
        QAccessibleEvent event(this, QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&event);
    }
    QAccessible::State changed;
    // In this event the flag names the state that changed, not its new value, so the same event
    // suits the tab that lost the selection and the one that gained it.
    changed.selected = true;
    for (TabCellV* cell : cells()) {
        if (cell->tabId() != before && cell->tabId() != selected) continue;
        QAccessibleStateChangeEvent event(cell->button(), changed);
        QAccessible::updateAccessibility(&event);
    }
}

// The accent tint and the 2 pixel line at the top mark the focused pane, and only while there is a
// split; a single pane needs no telling apart.
void DetailTabBarV::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (showsFocusTint()) {
        p.fillRect(rect(), TabLook::controlBackground(this));
        p.fillRect(rect(), TabLook::withAlpha(TabLook::accent(this), 0.06));
        p.fillRect(QRect(0, 0, width(), 2), TabLook::withAlpha(TabLook::accent(this), 0.45));
    } else {
        p.fillRect(rect(), TabLook::controlBackground(this));
    }
}

#include "moc_DetailTabBarV.cpp"
