/*
 * Shows a menu of pages beside a stack and keeps both in step with the view model, which owns the
 * selection. A click on a row or a Command+digit key changes the selection there, and refresh()
 * then sets every row's look and brings up the selected page. Pages are made on first need:
 * builtPage() takes a maker out of m_makers, runs it and keeps the result in m_pages. Keys are
 * caught by an event filter on the whole application, installed while the view is shown and taken
 * off when it hides. The view model is held by reference, so it must outlive the view.
 */
#include "Settings/SettingsView.h"

#include "Tabs/TabLook.h"
#include "Platform/EventTarget.h"
#include "Platform/KeyMap.h"
#include "Settings/SettingsPages.h"
#include "Settings/SettingsWidgets.h"
#include "Support/TixViews.h"
#include "Support/TixVM.h"

#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QResizeEvent>
#include <QPainter>
#include <QPainterPath>
#include <QApplication>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>

namespace {

// The names go to TabLook::paintSymbol by way of the row. A menu value without a case here falls
// through to the empty string.
QString symbol(SettingsMenu menu)
{
    switch (menu) {
    case SettingsMenu::device: return QStringLiteral("desktopcomputer");
    case SettingsMenu::import_: return QStringLiteral("square.and.arrow.down");
    case SettingsMenu::feedback: return QStringLiteral("envelope");
    case SettingsMenu::shortcuts: return QStringLiteral("keyboard");
    case SettingsMenu::logs: return QStringLiteral("line.3.horizontal");
    }
    return {};
}

// The menu as assistive tools should see it: a list of page tabs, each selected or not, whose
// one action (press) opens its page. The rows keep their checked look for drawing only; a
// check box's toggle would check the row and leave the page where it was.
class SettingsMenuTabInterface : public QAccessibleWidget {
public:
    explicit SettingsMenuTabInterface(SettingsMenuRow* row) : QAccessibleWidget(row, QAccessible::PageTab) {}

    QAccessible::State state() const override
    {
        // The base class reports the row as the checkable button it is; those two flags are
        // cleared and the checked state is passed on as the tab's selection instead.
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = false;
        s.checked = false;
        s.selectable = true;
        s.selected = row()->isChecked();
        s.pressed = row()->isDown();
        return s;
    }
    QStringList actionNames() const override
    {
        return row()->isEnabled() ? QStringList{pressAction()} : QStringList();
    }
    void doAction(const QString& name) override
    {
        // Going through click() sends the press down the same path as the mouse, so the view model
        // is asked and refresh() follows.
        if (name == pressAction() && row()->isEnabled()) row()->click();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // The cast holds because the constructor accepts nothing but a SettingsMenuRow.
    SettingsMenuRow* row() const { return static_cast<SettingsMenuRow*>(widget()); }
};

// Qt calls this with the class name of an object and then of its base classes until some factory
// answers. Returning null leaves all other widgets to Qt's own interfaces. The names are compared
// as text, so renaming either class means changing them here too.
QAccessibleInterface* settingsMenuFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("SettingsMenuRow")) {
        if (auto* row = qobject_cast<SettingsMenuRow*>(object)) return new SettingsMenuTabInterface(row);
    } else if (className == QLatin1String("SettingsMenuColumn")) {
        if (auto* column = qobject_cast<SettingsMenuColumn*>(object)) return new QAccessibleWidget(column, QAccessible::PageTabList);
    }
    return nullptr;
}

}  // namespace

SettingsMenuRow::SettingsMenuRow(const QString& symbol, const QString& title, const QString& shortcut, QWidget* parent)
    : QPushButton(title, parent), m_symbol(symbol), m_title(title), m_shortcut(shortcut)
{
    updateVariant();
}

void SettingsMenuRow::resizeEvent(QResizeEvent* e)
{
    QPushButton::resizeEvent(e);
    // Whether the shortcut fits depends on the width, which the constructor's call could not yet
    // know.
    updateVariant();
}

// Drawn from the palette's roles at paint time (no colours in a style sheet, which keeps the
// colours of the palette it was applied under), so a switch between light and dark shows at once.
void SettingsMenuRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    // The selected look wins over the hover look when both apply.
    if (isChecked()) p.fillPath(shape, pal.color(QPalette::Highlight));
    else if (underMouse()) p.fillPath(shape, pal.color(QPalette::Midlight));
    p.setFont(font());
    const QColor ink = pal.color(isChecked() ? QPalette::HighlightedText : QPalette::ButtonText);
    // The symbol is drawn rather than taken from a font that may lack its glyph.
    TabLook::paintSymbol(p, QRectF(8, (height() - symbolSize) / 2.0, symbolSize, symbolSize), m_symbol, ink, 1.2);
    p.setPen(ink);
    // With a symbol 14 wide the title starts at 8 + 14 + 6 = 28 and ends 8 short of the right
    // edge.
    p.drawText(rect().adjusted(8 + symbolSize + 6, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
    if (!m_wide) return;
    QFont f = font();
    // The same scale as in updateVariant(), so 12 points become 10 in both. If they differed, the
    // width measured there would not be the width drawn here and the shortcut could run into the
    // title.
    f.setPointSizeF(f.pointSizeF() * 10.0 / 12.0);
    p.setFont(f);
    QColor c = isChecked() ? palette().color(QPalette::HighlightedText) : palette().color(QPalette::PlaceholderText);
    if (isChecked()) c.setAlphaF(0.7);
    p.setPen(c);
    p.drawText(rect().adjusted(0, 0, -8, 0), Qt::AlignRight | Qt::AlignVCenter, m_shortcut);
}

void SettingsMenuRow::updateVariant()
{
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 10.0 / 12.0);
    // The three 8s are the left edge, the gap before the shortcut and the right edge. A title of
    // 80 and a shortcut of 30 need 14 + 6 + 80 + 30 + 24 = 154, which fits the 164 that a column
    // of 180 leaves inside its margins; a title of 95 needs 169, so the shortcut is dropped.
    const int need = symbolSize + 6 + fontMetrics().horizontalAdvance(text()) + QFontMetrics(small).horizontalAdvance(m_shortcut) + 8 * 3;
    m_wide = !m_shortcut.isEmpty() && need <= width();
    // The tooltip appears only when there is a shortcut and the row has no room for it.
    setToolTip(m_wide || m_shortcut.isEmpty() ? QString() : m_title + u' ' + m_shortcut);
    update();
}

SettingsView::SettingsView(SettingsVM& vm, NearbyModeVM* nearby, TixVM* tix, QWidget* parent)
    : QWidget(parent), m_vm(vm), m_nearby(nearby), m_tix(tix ? tix : &TixVM::shared())
{
    // A local static runs its initialiser once, so further views do not register again. It comes
    // before the rows are made, so none of them can be given a default interface first.
    static const bool accessibleMenu = [] {
        QAccessible::installFactory(&settingsMenuFactory);
        return true;
    }();
    (void)accessibleMenu;
    setObjectName(QStringLiteral("settingsScreen"));
    setAccessibleName(tr("Settings"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* title = new QLabel(tr("Settings"), this);
    QFont tf = title->font();
    tf.setPointSizeF(tf.pointSizeF() * 2);
    tf.setBold(true);
    title->setFont(tf);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(24, 24, 24, 16);
    header->addWidget(title);
    outer->addLayout(header);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    outer->addWidget(line);

    auto* body = new QHBoxLayout;
    body->setSpacing(0);
    auto* menu = new SettingsMenuColumn(this);
    menu->setObjectName(QStringLiteral("settingsMenu"));
    menu->setFixedWidth(180);
    menu->setAccessibleName(tr("Settings pages"));
    auto* menuCol = new QVBoxLayout(menu);
    menuCol->setContentsMargins(8, 8, 8, 8);
    menuCol->setSpacing(2);
    for (SettingsMenu m : SettingsMenus::all()) {
        const QString label = SettingsMenus::shortcutLabel(m);
        auto* b = new SettingsMenuRow(symbol(m), SettingsMenus::title(m), label, menu);
        b->setCheckable(true);
        b->setFlat(true);
        b->setCursor(Qt::PointingHandCursor);
        b->setMinimumHeight(b->fontMetrics().height() + 12);
        b->setAccessibleName(SettingsMenus::title(m));
        if (!label.isEmpty()) b->setAccessibleDescription(label);
        // A click toggles a checkable button before this runs, so clicking the selected row
        // unchecks it. refresh() puts the check back from the view model's selection.
        connect(b, &QPushButton::clicked, this, [this, m] {
            m_vm.select(m);
            refresh();
        });
        menuCol->addWidget(b);
        m_buttons[m] = b;
    }
    menuCol->addStretch(1);
    body->addWidget(menu);
    auto* vline = new QFrame(this);
    vline->setFrameShape(QFrame::VLine);
    vline->setFrameShadow(QFrame::Sunken);
    body->addWidget(vline);
    m_stack = new QStackedWidget(this);
    body->addWidget(m_stack, 1);
    outer->addLayout(body, 1);

    // These only store how to make each page. They have to be in place before the refresh() at the
    // end of the constructor, which builds the selected page. The flag says whether the page goes
    // into a scroll area.
    m_makers[SettingsMenu::device] = [this] { return wrap(new SettingsDevicePage(m_vm, m_nearby), true); };
    m_makers[SettingsMenu::import_] = [this] { return wrap(placeholder(SettingsMenu::import_), false); };
    m_makers[SettingsMenu::feedback] = [this] { return wrap(feedbackPage(), false); };
    m_makers[SettingsMenu::shortcuts] = [this] { return wrap(new SettingsShortcutsPage, true); };
    m_makers[SettingsMenu::logs] = [this] { return wrap(new SettingsLogsPage(m_vm), true); };

    new SettingsWidgets::FocusMarks(this);
    connect(&vm, &SettingsVM::changed, this, &SettingsView::refresh);
    refresh();
}

QWidget* SettingsView::feedbackPage()
{
    auto* feedback = new QWidget;
    feedback->setObjectName(QStringLiteral("settingsFeedbackPage"));
    auto* fcol = new QVBoxLayout(feedback);
    fcol->setContentsMargins(24, 24, 24, 24);
    auto* note = new QLabel(tr("Feedback is now separate for each account. Previous tickets remain saved but are "
                               "temporarily unavailable in this app."),
                            feedback);
    note->setWordWrap(true);
    note->setForegroundRole(QPalette::PlaceholderText);
    fcol->addWidget(note);
    fcol->addSpacing(12);
    // m_tix can be dereferenced here because the constructor replaces a null argument with the
    // shared instance.
    auto* inlineV = new TixInlineV(*m_tix, feedback);
    inlineV->setMinimumHeight(400);
    fcol->addWidget(inlineV, 1);
    return feedback;
}

// Gives the same widget on each call once it is built, and null for a menu that has neither a page
// nor a maker.
QWidget* SettingsView::builtPage(SettingsMenu menu)
{
    if (auto it = m_pages.find(menu); it != m_pages.end()) return it->second;
    // Extracting removes the maker from the map, so it runs at most once and what it captured is
    // freed on return. While it runs the menu is in neither map, so a refresh() set off meanwhile
    // gets null and leaves the stack alone rather than building a second page.
    auto maker = m_makers.extract(menu);
    if (maker.empty()) return nullptr;
    QWidget* page = maker.mapped()();
    m_pages[menu] = page;
    m_stack->addWidget(page);
    return page;
}

SettingsView::~SettingsView()
{
    // Once this destructor has run, a hide done by QWidget's own destructor no longer reaches
    // hideEvent() of this class, so a filter still installed is removed here.
    if (m_filtering) qApp->removeEventFilter(this);
}

QWidget* SettingsView::placeholder(SettingsMenu menu)
{
    auto* w = new QWidget;
    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(24, 24, 24, 24);
    auto* title = new QLabel(SettingsMenus::title(menu), w);
    QFont f = title->font();
    f.setPointSizeF(f.pointSizeF() * 1.4);
    f.setBold(true);
    title->setFont(f);
    col->addWidget(title);
    auto* text = new QLabel(tr("Not available yet"), w);
    text->setForegroundRole(QPalette::PlaceholderText);
    col->addWidget(text);
    col->addStretch(1);
    return w;
}

// The scroll area takes ownership of the page and stretches it to the space available. It also
// takes over the page's accessible name, as it is the widget the stack holds; page() undoes the
// wrapping for callers.
QWidget* SettingsView::wrap(QWidget* page, bool scroll)
{
    if (!scroll) return page;
    auto* area = new QScrollArea;
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidget(page);
    area->setAccessibleName(page->accessibleName());
    return area;
}

// The factory's widget goes into the stack as it is, without wrap(), so a page that should scroll
// has to bring its own scroll area. An empty factory changes nothing.
void SettingsView::setPageFactory(SettingsMenu menu, PageFactory factory)
{
    if (!factory) return;
    auto built = m_pages.find(menu);
    if (built == m_pages.end()) {
        // Not built yet: the factory makes it when it is first shown; should it make nothing,
        // the page it replaces stands in.
        std::function<QWidget*()> previous = std::move(m_makers[menu]);
        // Each call wraps the maker before it, so with two factories set before the first showing,
        // the second is tried first, then the first, then the built-in page. A menu that had no
        // maker at all ends with a blank widget, never null.
        m_makers[menu] = [factory = std::move(factory), previous = std::move(previous)]() -> QWidget* {
            if (QWidget* page = factory(nullptr)) return page;
            return previous ? previous() : new QWidget;
        };
        // Matters when the selected menu had no maker until now: its page is built and shown at
        // once.
        refresh();
        return;
    }
    QWidget* old = built->second;
    QWidget* page = factory(nullptr);
    // A factory that makes nothing leaves the existing page in place.
    if (!page) return;
    m_pages[menu] = page;
    const int at = m_stack->indexOf(old);
    // The new page is inserted before the old one leaves, so it takes over the same index.
    // Removing a widget from the stack does not delete it, hence the deleteLater(), which also
    // lets a handler of the old page that led here finish first.
    m_stack->insertWidget(at, page);
    m_stack->removeWidget(old);
    old->deleteLater();
    refresh();
}

QWidget* SettingsView::page(SettingsMenu menu)
{
    QWidget* page = builtPage(menu);
    if (auto* area = qobject_cast<QScrollArea*>(page)) return area->widget();
    return page;
}

QAbstractButton* SettingsView::menuButton(SettingsMenu menu) const
{
    auto it = m_buttons.find(menu);
    return it == m_buttons.end() ? nullptr : it->second;
}

// Safe to call repeatedly: setChecked() does not emit clicked, so nothing here leads back to
// select(). The rows belong to no exclusive group; this loop is what keeps one of them checked.
// When no page can be built, the stack stays on its current one.
void SettingsView::refresh()
{
    for (auto& [m, b] : m_buttons) {
        b->setChecked(m == m_vm.selectedMenu());
        b->setEnabled(!m_vm.isMenuDisabled(m));
    }
    if (QWidget* page = builtPage(m_vm.selectedMenu())) m_stack->setCurrentWidget(page);
}

void SettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_filtering) {
        // Key events go to whichever widget has the focus, so the application is the one place
        // that sees them all.
        qApp->installEventFilter(this);
        m_filtering = true;
    }
    m_vm.shown();
}

void SettingsView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (m_filtering) {
        qApp->removeEventFilter(this);
        m_filtering = false;
    }
    m_vm.hidden();
}

// Returning true stops the event from reaching its target. Keys for other windows, or for targets
// without a widget, pass through untouched.
bool SettingsView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) return false;
    QWidget* w = eventWidget(watched);
    if (!w || w->window() != window() || !isVisible()) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (event->type() == QEvent::KeyPress && activatesWithReturn(*key)) return true;
    if (event->type() == QEvent::ShortcutOverride) {
        // Claimed before the application's shortcuts when it would select a page.
        const int digit = key->key() - Qt::Key_0;
        // The range is tested before fromIndex() is called, so other keys never reach it. Key 3
        // gives digit 3 and index 2, while the letter A gives 17 and is passed over.
        if (digit >= 1 && digit <= 5 && KeyMap::modsAre(key->modifiers(), KeyMap::Command) &&
            !m_vm.isMenuDisabled(SettingsMenus::fromIndex(digit - 1))) {
            // Accepting the override makes Qt deliver the key as an ordinary key press instead of
            // a shortcut. That press comes through this filter again and does the selecting below.
            event->accept();
            return true;
        }
        return false;
    }
    // A key without text stands for its own character only when it is one (arrows and the other
    // named keys lie above the character range and have none).
    const QString text = !key->text().isEmpty()  ? key->text()
                         : key->key() <= 0xFFFF ? QString(QChar(key->key()))
                                                : QString();
    if (m_vm.handleMenuKey(key->key(), key->modifiers(), text)) {
        refresh();
        return true;
    }
    return false;
}

bool SettingsView::activatesWithReturn(const QKeyEvent& key)
{
    // Return and Enter press the focused button of the screen as Space does (a push button takes
    // them only inside a dialog); a text field keeps its own Return.
    if ((key.key() != Qt::Key_Return && key.key() != Qt::Key_Enter) || key.isAutoRepeat() ||
        (key.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    // With no focused widget, or one that is not a button such as a text field, the cast gives
    // null and the key goes on its way.
    auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
    if (!button || !isAncestorOf(button) || !button->isEnabled() || !button->isVisible()) return false;
    button->click();
    return true;
}

#include "moc_SettingsView.cpp"
