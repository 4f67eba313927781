/*
 * Builds the window's left column once, in the constructor, and keeps it current through one
 * function, refresh(). Each changed() signal of the view model and each palette change runs
 * refresh(), which reads the view model again and sets texts, colours, visibility and sizes for
 * the expanded or the collapsed form. Clicks on the rows, the update entry and the collapse switch
 * go the other way, to the window or the view model. The inbox button paints itself and reads the
 * pending count while painting; its popover is built anew at each opening.
 */
#include "App/SidebarV.h"

#include "App/AppState.h"
#include "App/ChromeAccessible.h"
#include "App/ChromeLook.h"
#include "App/ColorHelpers.h"
#include "App/HoverButton.h"
#include "App/MainWindowVM.h"
#include "App/MenuItemRow.h"
#include "App/NetworkStatusBar.h"
#include "App/SidebarVM.h"
#include "App/Symbols.h"
#include "Tabs/OutsideText.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// Looks texts up in the "Sidebar" context, the same one the view model uses, so the translations
// of both are found in one place.
QString sidebarText(const char* text)
{
    return QCoreApplication::translate("Sidebar", text);
}

// The Ignored width keeps a long name from asking for more room than the column has: the label
// takes what the layout gives and the text is cut off there. Plain text shows a name with angle
// brackets as typed instead of reading it as markup.
QLabel* oneLineLabel(QWidget* parent, const QFont& font, const QString& objectName)
{
    auto* l = new QLabel(parent);
    l->setObjectName(objectName);
    l->setFont(font);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(false);
    l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    return l;
}

// Changes one role in a copy of the label's palette and leaves the others. The palette change
// reaches the label and not the sidebar, so refresh() can call this while answering the sidebar's
// own PaletteChange without starting itself again.
void setTextColor(QLabel* l, const QColor& c)
{
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, c);
    l->setPalette(p);
}

// The count of pending shares on a red badge.
void paintBadge(QPainter& p, QPointF topLeft, int count, const QWidget* w)
{
    const QString text = QString::number(count);
    const QFont f = ChromeLook::font(w, 7, QFont::Bold);
    const QFontMetrics fm(f);
    // The badge is as wide as its digits plus 3 on either side and grows to the right from a fixed
    // corner: with digits 5 wide, a count of 7 gives 11 and a count of 12 gives 16.
    const QRectF r(topLeft, QSizeF(fm.horizontalAdvance(text) + 6, fm.height() + 2));
    ChromeLook::fillRounded(p, r, 4, AppPalette::red().resolve(w->palette()));
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(r, Qt::AlignCenter, text);
}

}  // namespace

// ---- share inbox ---------------------------------------------------------------------------------------

ShareInboxButton::ShareInboxButton(SidebarVM& vm, QWidget* parent)
    : QAbstractButton(parent), m_vm(vm), m_hover(HoverCursor::attach(this))
{
    setObjectName(QStringLiteral("shareInboxButton"));
    setToolTip(sidebarText("Pending Shares"));
    setAccessibleName(sidebarText("Shared with Me"));
    connect(this, &QAbstractButton::clicked, this, &ShareInboxButton::togglePopover);
}

void ShareInboxButton::setCollapsed(bool collapsed)
{
    m_collapsed = collapsed;
    // A fixed size sets the minimum and the maximum together, so the expanded form has to lift
    // both; otherwise the button would stay 32 by 32 after the sidebar opens again.
    if (collapsed) setFixedSize(32, 32);
    else {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    updateGeometry();
    update();
}

QSize ShareInboxButton::sizeHint() const
{
    if (m_collapsed) return {32, 32};
    // 156 is the expanded width of 180 less the margins of 12 on both sides; the height leaves 6
    // above and 6 below the text.
    return {156, QFontMetrics(ChromeLook::font(this, 12)).height() + 12};
}

// Lists the shares pending at the moment of opening; the labels are not updated while the popover
// stays open. Used when no content factory is installed.
QWidget* ShareInboxButton::defaultContent(QWidget* parent) const
{
    auto* box = new QWidget(parent);
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(12, 10, 12, 10);
    auto* title = new QLabel(sidebarText("Pending Shares"), box);
    title->setFont(ChromeLook::font(box, 13, QFont::DemiBold));
    col->addWidget(title);
    for (const SharePendingItem& s : m_vm.appState().pendingShares()) {
        const QString owner = s.ownerNickname.isEmpty() ? s.ownerSafeId : s.ownerNickname;
        // Both values go into one arg() call, so a nickname that itself contains %2 is shown as it
        // is; two chained calls would put the file type into it.
        auto* line = new QLabel(QStringLiteral("%1 · %2").arg(owner, s.fileType), box);
        line->setTextFormat(Qt::PlainText);
        line->setFont(ChromeLook::font(box, 12));
        col->addWidget(line);
    }
    return box;
}

// Opens the popover, or closes it when there is one. A Popup window also closes by itself on a
// click outside it. Closing deletes the frame, which clears m_popover, so the next opening starts
// with a new frame and new content.
void ShareInboxButton::togglePopover()
{
    if (m_popover) {
        closePopover();
        return;
    }
    m_popover = new QFrame(this, Qt::Popup);
    m_popover->setObjectName(QStringLiteral("shareInboxPopover"));
    m_popover->setAttribute(Qt::WA_DeleteOnClose);
    m_popover->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(m_popover);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_factory ? m_factory(m_popover) : defaultContent(m_popover));
    // The size has to be settled first, because the position below is computed from it.
    m_popover->adjustSize();
    // The arrow side is the trailing edge: the popover opens just past the button's right edge,
    // centred on the button so it reads as the button's own, and is kept on the button's screen.
    const QRect anchor(mapToGlobal(QPoint(0, 0)), size());
    // right() is the last pixel inside the button, so + 1 is the edge and + 4 the gap. A button at
    // x 12, y 300, 156 wide and 28 high has right() 167 and its centre at y 313; a popover 100
    // high then opens at x 172, y 263.
    QRect box(QPoint(anchor.right() + 1 + 4, anchor.center().y() - m_popover->height() / 2), m_popover->size());
    if (const QScreen* shown = screen()) {
        const QRect room = shown->availableGeometry();
        // The lowest allowed top puts the popover's bottom on the screen's: in a room from 0 to
        // 1039, a popover 200 high starts at 840 at most. The outer max() wins when the popover is
        // taller than the screen, so its top stays visible and the bottom runs off.
        box.moveTop(std::max(room.top(), std::min(box.top(), room.bottom() + 1 - box.height())));
    }
    m_popover->move(box.topLeft());
    m_popover->show();
}

void ShareInboxButton::closePopover()
{
    if (m_popover) m_popover->close();
}

// The popover is a window of its own and would stay open without its button, for example when the
// last pending share goes and refresh() hides the inbox.
void ShareInboxButton::hideEvent(QHideEvent* e)
{
    closePopover();
    QAbstractButton::hideEvent(e);
}


void ShareInboxButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Set before anything is drawn, so fill, symbol, badge and text share the same hover and press
    // look.
    p.setOpacity(hoverLook(HoverStyle::plain, m_hover->isHovered(), isDown(), palette()).opacity);
    const QColor accent = ChromeLook::accent(palette());
    const int count = m_vm.pendingShareCount();
    if (m_collapsed) {
        // The 16 wide symbol sits in the middle of the 32 square; the badge is painted after it
        // and covers its upper right corner, from x 22, y 4.
        Symbols::paint(p, QRectF(8, 8, 16, 16), QStringLiteral("person.badge.plus"), accent);
        paintBadge(p, QPointF(16 + 6, 8 - 4), count, this);
        return;
    }
    ChromeLook::fillRounded(p, QRectF(rect()), 5, ChromeLook::withAlpha(accent, 0.08));
    // Symbol and badge hang on the middle line and so follow the height the layout gives: at a
    // height of 28 the symbol runs from y 7 to 21 and the badge starts at y 2.
    const int cy = height() / 2;
    Symbols::paint(p, QRectF(8, cy - 7, 16, 14), QStringLiteral("person.badge.plus"), accent);
    paintBadge(p, QPointF(8 + 8 + 2, cy - 7 - 5), count, this);
    p.setFont(ChromeLook::font(this, 12));
    p.setPen(accent);
    // The text starts at 32, after a margin of 8, the symbol and a gap of 8. Taking 40 off the
    // width leaves 8 free on the right: 116 of 156.
    p.drawText(QRect(8 + 16 + 8, 0, width() - 40, height()), Qt::AlignVCenter | Qt::AlignLeft, sidebarText("Shared with Me"));
}

// ---- sidebar -------------------------------------------------------------------------------------------

SidebarV::SidebarV(SidebarVM& vm, NetworkStatusBar* statusBar, QWidget* parent)
    : QWidget(parent), m_vm(vm), m_statusBar(statusBar)
{
    setObjectName(QStringLiteral("sidebar"));
    ChromeAccessible::install();
    m_layout = new QVBoxLayout(this);
    m_layout->setSpacing(6);

    // Identity block.
    m_identity = new QWidget(this);
    auto* idRow = new QHBoxLayout(m_identity);
    idRow->setSpacing(8);
    m_icon = new QLabel(m_identity);
    m_icon->setObjectName(QStringLiteral("appIcon"));
    m_icon->setAccessibleName(QStringLiteral("Mirvanta"));
    idRow->addWidget(m_icon, 0, Qt::AlignVCenter);
    m_texts = new QWidget(m_identity);
    auto* texts = new QVBoxLayout(m_texts);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(1);
    m_title = oneLineLabel(m_texts, ChromeLook::font(this, 13, QFont::DemiBold, true), QStringLiteral("identityTitle"));
    texts->addWidget(m_title);
    auto* sub = new QVBoxLayout();
    sub->setSpacing(0);
    m_subtitle = oneLineLabel(m_texts, ChromeLook::font(this, 10), QStringLiteral("identitySubtitle"));
    m_accessPoint = oneLineLabel(m_texts, ChromeLook::font(this, 9), QStringLiteral("accessPointLine"));
    sub->addWidget(m_subtitle);
    sub->addWidget(m_accessPoint);
    texts->addLayout(sub);
    idRow->addWidget(m_texts, 1);
    m_layout->addWidget(m_identity);

    // Connection strip.
    m_statusBar->setParent(this);
    // The strip is made by the caller and, now a child of the sidebar, is destroyed with it.
    m_layout->addWidget(m_statusBar);
    m_layout->addSpacing(8);

    // Sections.
    MainWindowVM& window = m_vm.window();
    // Both forms of each row exist from the start and refresh() shows one of them. row() and
    // collapsedRow() use the item's value as the list index, so allMenuItems has to follow the
    // enum values from 0 without gaps.
    for (MenuItem m : allMenuItems) {
        // The item is captured by value because the loop variable is gone by the time of a click;
        // the window is held by reference and has to outlive the rows.
        const auto select = [&window, m] { window.selectSection(m); };
        auto* row = new MenuItemRow(m, false, select, this);
        auto* small = new CollapsedMenuItemRow(m, false, select, this);
        m_rows << row;
        m_collapsedRows << small;
        m_layout->addWidget(row);
        m_layout->addWidget(small, 0, Qt::AlignHCenter);
    }

    // Inbox and update entry.
    m_inbox = new ShareInboxButton(m_vm, this);
    m_layout->addWidget(m_inbox);
    m_update = new HoverButton(HoverStyle::plain, this);
    m_update->setObjectName(QStringLiteral("updateEntry"));
    connect(m_update, &QAbstractButton::clicked, &m_vm, &SidebarVM::startUpdate);
    m_layout->addWidget(m_update);
    // Takes the spare height, which keeps the footer at the bottom.
    m_layout->addStretch(1);

    // Footer.
    m_footer = new QWidget(this);
    auto* foot = new QHBoxLayout(m_footer);
    foot->setContentsMargins(0, 8, 0, 0);
    foot->setSpacing(4);
    m_collapse = new HoverButton(HoverStyle::plain, m_footer);
    m_collapse->setObjectName(QStringLiteral("collapseSidebar"));
    m_collapse->setSymbol(QStringLiteral("sidebar.left"), 12);
    connect(m_collapse, &QAbstractButton::clicked, &m_vm, &SidebarVM::toggleSidebar);
    foot->addWidget(m_collapse);
    foot->addStretch(1);
    m_version = new QLabel(m_footer);
    m_version->setObjectName(QStringLiteral("versionLabel"));
    m_version->setFont(ChromeLook::font(this, 12));
    foot->addWidget(m_version);
    m_dev = new QLabel(QStringLiteral("DEV"), m_footer);
    m_dev->setObjectName(QStringLiteral("devBadge"));
    m_dev->setFont(ChromeLook::font(this, 9, QFont::Medium));
    m_dev->setContentsMargins(4, 1, 4, 1);
    // The badge's colours are fixed here, so refresh() sets only its visibility and a switch
    // between light and dark leaves it as it is.
    m_dev->setStyleSheet(QStringLiteral("QLabel#devBadge { color: white; background: rgb(255,149,0); border-radius: 3px; }"));
    foot->addWidget(m_dev);
    m_layout->addWidget(m_footer);

    // Every row is a stop of the window's Tab order; a click on one leaves the keyboard where it
    // was. The rows draw no focus of their own: the window rings the one with the keyboard.
    for (QAbstractButton* b : findChildren<QAbstractButton*>()) b->setFocusPolicy(Qt::TabFocus);

    // Comes last, with the first refresh() called by hand: refresh() uses the widgets made above,
    // and no signal announces the starting state.
    connect(&m_vm, &SidebarVM::changed, this, &SidebarV::refresh);
    refresh();
}

// Gives nullptr for an item outside the list, as collapsedRow() does.
MenuItemRow* SidebarV::row(MenuItem item) const
{
    return m_rows.value(int(item));
}

CollapsedMenuItemRow* SidebarV::collapsedRow(MenuItem item) const
{
    return m_collapsedRows.value(int(item));
}

// Sets the complete state each time instead of tracking what changed, so it can run as often as
// signals arrive. The same widgets serve both forms and both login states: what one branch sets,
// the other has to set again or hide.
void SidebarV::refresh()
{
    const bool collapsed = m_vm.isCollapsed();
    setFixedWidth(collapsed ? collapsedWidth : expandedWidth);
    const int pad = collapsed ? 8 : 12;
    // Collapsed, 50 less 8 on both sides leaves 34 for the 32 wide icon and inbox button; a margin
    // of 12 would leave 26.
    m_layout->setContentsMargins(pad, pad, pad, pad);

    // Identity.
    const int iconSize = collapsed ? 32 : 36;
    m_icon->setPixmap(Symbols::appIcon(iconSize));
    m_icon->setFixedSize(iconSize, iconSize);
    m_identity->layout()->setContentsMargins(0, 0, 0, collapsed ? 4 : 8);
    m_texts->setVisible(!collapsed);
    const QColor secondary = ChromeLook::secondary(palette());
    if (m_vm.isAuthenticated()) {
        m_title->setFont(ChromeLook::font(this, 13, QFont::DemiBold, true));
        m_title->setText(m_vm.safeIdLine().value_or(QString()));
        // A missing value hides its label, since a hidden widget takes no room in the layout while
        // an empty one would leave a gap.
        m_title->setVisible(m_vm.safeIdLine().has_value());
        m_subtitle->setText(m_vm.nicknameLine().value_or(QString()));
        m_subtitle->setVisible(m_vm.nicknameLine().has_value());
        m_accessPoint->setText(m_vm.accessPointLine());
        m_accessPoint->setVisible(true);
    } else {
        // The label that showed the ID now carries the product name, so both branches set its
        // font; otherwise the title would keep the look of the other state after login or logout.
        m_title->setFont(ChromeLook::font(this, 14, QFont::Bold));
        m_title->setText(QStringLiteral("Mirvanta"));
        m_title->setVisible(true);
        m_subtitle->setText(sidebarText("Not connected"));
        m_subtitle->setVisible(true);
        m_accessPoint->setVisible(false);
    }
    setTextColor(m_subtitle, secondary);
    setTextColor(m_accessPoint, secondary);

    // Strip and rows.
    m_statusBar->setCollapsed(collapsed);
    const MenuItem selected = m_vm.window().selectedMenuItem();
    for (MenuItem m : allMenuItems) {
        row(m)->setSelected(m == selected);
        row(m)->setVisible(!collapsed);
        collapsedRow(m)->setSelected(m == selected);
        collapsedRow(m)->setVisible(collapsed);
    }

    // Inbox: the badge's count goes in the description.
    m_inbox->setCollapsed(collapsed);
    // The badge is painted and is no widget, so a screen reader would miss its number; with three
    // shares it gets "Pending Shares: 3".
    m_inbox->setAccessibleDescription(
        QStringLiteral("%1: %2").arg(sidebarText("Pending Shares")).arg(m_vm.pendingShareCount()));
    m_inbox->setVisible(m_vm.showsInbox());
    // A count going from 2 to 3 changes neither size nor visibility, so the repaint has to be
    // asked for.
    m_inbox->update();

    // Update entry: named by the expanded label also while only the symbol shows.
    m_update->setVisible(m_vm.showsUpdate());
    m_update->setAccessibleName(m_vm.updateLabel());
    const QColor green = AppPalette::green().resolve(palette());
    // Each form sets text, symbol, colours, padding, background and tooltip anew, because the
    // button keeps what the other form gave it. The label font is set in the expanded form alone,
    // where there is text.
    if (collapsed) {
        m_update->setText({});
        m_update->setSymbol(QStringLiteral("arrow.up.circle.fill"), 18);
        m_update->setSymbolColor(green);
        m_update->setLabelColor(green);
        m_update->setLabelPadding(QMargins(4, 4, 4, 4));
        m_update->setLabelBackground({}, 0);
        m_update->setToolTip(OutsideText::toolTip(m_vm.updateHelp()));
    } else {
        m_update->setText(m_vm.updateLabel());
        m_update->setSymbol(QStringLiteral("arrow.up.circle.fill"), 12);
        m_update->setSymbolColor(green);
        m_update->setLabelColor(ChromeLook::primary(palette()));
        m_update->setLabelFont(11);
        m_update->setLabelPadding(QMargins(8, 6, 8, 6));
        m_update->setLabelBackground(ChromeLook::withAlpha(green, 0.1), 5);
        // The label has no room for it: an update that did not take effect is said on hover.
        m_update->setToolTip(m_vm.updateState().notice.isEmpty() ? QString() : OutsideText::toolTip(m_vm.updateHelp()));
    }
    // Set in both forms; an empty notice clears an earlier description.
    m_update->setAccessibleDescription(m_vm.updateState().notice);

    // Footer.
    m_collapse->setToolTip(m_vm.collapseHelp());
    // The button shows a symbol without text, so the help text serves as its name too and changes
    // with the form.
    m_collapse->setAccessibleName(m_vm.collapseHelp());
    m_collapse->setLabelColor(secondary);
    m_version->setText(m_vm.versionText());
    setTextColor(m_version, ChromeLook::withAlpha(secondary, 0.8));
    m_version->setVisible(!collapsed);
    m_dev->setVisible(!collapsed && m_vm.showsDevBadge());
}

void SidebarV::changeEvent(QEvent* e)
{
    QWidget::changeEvent(e);
    // The secondary lines, the collapse symbol and the version take their colours from the
    // palette: a switch between light and dark repaints them at once, both ways.
    if (e->type() == QEvent::PaletteChange) refresh();
}

// Fills the column with the Base colour read at each paint, so the background needs no step in
// refresh() when the palette changes.
void SidebarV::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Base));
}

#include "moc_SidebarV.cpp"
