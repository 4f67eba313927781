#include "Notes/Markdown/MdToolbar.h"

#include "Notes/Markdown/MdInsert.h"
#include "Notes/Markdown/MdPalette.h"
#include "Tabs/FocusMarks.h"
#include "Tabs/TabLook.h"
#include "Platform/Clock.h"
#include "Platform/EventTarget.h"
#include "Platform/KeyMap.h"
#include "Platform/NotificationHub.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSizePolicy>
#include <QWheelEvent>
#include <QWindow>

#include <utility>

namespace {

// The bar's strip scrolls sideways without a scroll bar. A trackpad scrolls it with a sideways
// swipe; a mouse has only its wheel, which turns the strip too, or a narrow window would leave
// the buttons past its edge out of reach.
class SidewaysScrollArea final : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

protected:
    void wheelEvent(QWheelEvent* event) override
    {
        if (event->angleDelta().x() == 0 && horizontalScrollBar()->maximum() > 0) {
            QCoreApplication::sendEvent(horizontalScrollBar(), event);
            return;
        }
        QScrollArea::wheelEvent(event);
    }
};

// Posted after the last action changed, so that every toolbar redraws its repeat button.
const QString kLastActionChanged = QStringLiteral("mdToolbarLastActionChanged");

QPointer<QLabel>& sharedTipWin()
{
    static QPointer<QLabel> tip;
    return tip;
}

Clock::TimerId& pendingTipWork()
{
    static Clock::TimerId id = 0;
    return id;
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(20);
    line->setContentsMargins(6, 0, 6, 0);
    line->setStyleSheet(QStringLiteral("color: rgba(142, 142, 147, 0.5); margin: 0 6px;"));
    line->setFixedWidth(13);
    return line;
}

// The actions whose face is a drawn symbol, named for the symbol painter: their glyphs are ones
// that fonts often lack (an empty box on the bar).
QString drawnSymbolOf(const QString& id)
{
    static const QHash<QString, QString> drawn{
        {QStringLiteral("strikethrough"), QStringLiteral("strikethrough")},
        {QStringLiteral("underline"), QStringLiteral("underline")},
        {QStringLiteral("list.bullet"), QStringLiteral("list.bullet")},
        {QStringLiteral("checklist"), QStringLiteral("checklist")},
        {QStringLiteral("tablecells"), QStringLiteral("tablecells")},
        {QStringLiteral("plus.rectangle.on.rectangle"), QStringLiteral("table.row.plus")},
        {QStringLiteral("rectangle.stack.badge.plus"), QStringLiteral("table.column.plus")},
        {QStringLiteral("minus.rectangle"), QStringLiteral("table.row.minus")},
        {QStringLiteral("rectangle.badge.minus"), QStringLiteral("table.column.minus")},
        {QStringLiteral("quote.opening"), QStringLiteral("quote.opening")},
        {QStringLiteral("minus"), QStringLiteral("minus")},
        {QStringLiteral("link"), QStringLiteral("link")},
        {QStringLiteral("highlighter"), QStringLiteral("highlighter")},
        {QStringLiteral("key.fill"), QStringLiteral("key.fill")},
        {QStringLiteral("paintbrush.fill"), QStringLiteral("paintbrush.fill")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("magnifyingglass")},
    };
    return drawn.value(id);
}

// The face of every other action: ASCII letters and signs, which every font has. Empty for an
// action drawn as a symbol.
QString faceOf(const QString& id)
{
    static const QHash<QString, QString> faces{
        {QStringLiteral("bold"), QStringLiteral("B")},
        {QStringLiteral("italic"), QStringLiteral("I")},
        {QStringLiteral("list.number"), QStringLiteral("1.")},
        {QStringLiteral("chevron.left.forwardslash.chevron.right"), QStringLiteral("</>")},
        {QStringLiteral("curlybraces"), QStringLiteral("{ }")},
        {QStringLiteral("number"), QStringLiteral("#")},
        {QStringLiteral("paintpalette"), QStringLiteral("A")},
    };
    return drawnSymbolOf(id).isEmpty() ? faces.value(id, id) : QString();
}

}  // namespace

// --- Tooltips ------------------------------------------------------------------------------------

namespace MdToolbarTips {

QLabel* tipWindow()
{
    return sharedTipWin();
}

void showTip(const QString& text)
{
    QPointer<QLabel>& tip = sharedTipWin();
    if (!tip) {
        tip = new QLabel;
        tip->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                            Qt::WindowTransparentForInput);
        tip->setAttribute(Qt::WA_ShowWithoutActivating);
        tip->setAttribute(Qt::WA_TransparentForMouseEvents);
        tip->setStyleSheet(QStringLiteral(
            "QLabel { background: palette(tooltip-base); color: palette(tooltip-text); border-radius: 4px;"
            " padding: 4px 8px; font-size: 11px; }"));
    }
    tip->setText(text);
    tip->adjustSize();
    const QPoint pointer = QCursor::pos();
    tip->move(pointer.x() - tip->width() / 2, pointer.y() + 20);
    tip->show();
    tip->raise();
}

void scheduleTip(const QString& text)
{
    if (pendingTipWork()) Clock::shared().cancel(pendingTipWork());
    pendingTipWork() = 0;
    if (text.isEmpty()) return;
    pendingTipWork() = Clock::shared().schedule(400, [text] {
        pendingTipWork() = 0;
        showTip(text);
    });
}

void hideTip()
{
    if (pendingTipWork()) Clock::shared().cancel(pendingTipWork());
    pendingTipWork() = 0;
    if (sharedTipWin()) sharedTipWin()->hide();
}

}  // namespace MdToolbarTips

// --- Buttons -------------------------------------------------------------------------------------

MdToolbarButton::MdToolbarButton(const QString& id, const QString& face, const QString& tip, QWidget* parent)
    : QToolButton(parent), m_id(id), m_tip(tip)
{
    // No face: the action's drawn symbol, in the palette's button text colour.
    if (!face.isEmpty()) setText(face);
    // The glyph is no name: assistive technology reads what the button does. The tooltip text is
    // kept for it too, while the bar draws the visible tip itself (see event()).
    setAccessibleName(tip);
    setToolTip(tip);
    setFixedSize(28, 28);
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    QFont f = font();
    f.setPixelSize(12);
    if (id == u"bold") f.setBold(true);
    if (id == u"italic") f.setItalic(true);
    if (id.startsWith(u'H') && id.size() == 2) f.setWeight(QFont::Medium);
    setFont(f);
    applyPalette(palette());
}

void MdToolbarButton::applyPalette(const QPalette& palette)
{
    // A style sheet fixes the button's palette when it is applied: the letters' colour is written
    // into it, and the drawn symbol drawn again, from the palette of the moment.
    const QColor ink = palette.color(QPalette::ButtonText);
    setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 4px; background: transparent; color: %1; }"
                                 "QToolButton:hover { background: rgba(142, 142, 147, 0.2); }")
                      .arg(ink.name(QColor::HexArgb)));
    if (text().isEmpty()) {
        setIconSize(QSize(16, 16));
        setIcon(TabLook::symbolIcon(drawnSymbolOf(m_id), ink, 16));
    }
}

bool MdToolbarButton::event(QEvent* event)
{
    // The bar's own delayed tip stands in for the system tooltip: never both at once.
    if (event->type() == QEvent::ToolTip) return true;
    return QToolButton::event(event);
}

void MdToolbarButton::enterEvent(QEnterEvent* event)
{
    QToolButton::enterEvent(event);
    MdToolbarTips::scheduleTip(m_tip);
}

void MdToolbarButton::leaveEvent(QEvent* event)
{
    QToolButton::leaveEvent(event);
    MdToolbarTips::hideTip();
}

// --- The bar ------------------------------------------------------------------------------------

QString MdToolbar::tipFor(const QString& label, const char* keyId)
{
    if (!keyId) return label;
    return label + u' ' + KeyMap::hint(keyId);
}

MdToolbar::MdToolbar(const std::optional<QString>& tabId, QWidget* parent) : QWidget(parent), m_tabId(tabId)
{
    build();
    QPointer<MdToolbar> self(this);
    NotificationHub::shared().observe(MdNotification::shortcutAction, this, [self](const Notification& n) {
        if (!self) return;
        if (const auto action = mdShortcutAction(n, self->m_tabId)) self->handleShortcut(*action);
    });
    NotificationHub::shared().observe(kLastActionChanged, this, [self](const Notification&) {
        if (self) self->refreshRepeatButton();
    });
    qApp->installEventFilter(this);
}

MdToolbar::~MdToolbar()
{
    qApp->removeEventFilter(this);
    MdToolbarTips::hideTip();
}

MdToolbarButton* MdToolbar::addButton(QHBoxLayout* row, const QString& id, const QString& face, const QString& tip,
                                      std::function<void()> action)
{
    auto* b = new MdToolbarButton(id, face, tip, this);
    if (action) connect(b, &QToolButton::clicked, this, [this, action = std::move(action)] { runFromBar(action); });
    // Folded away out of sight, a button keeps its room: the strip scrolls as before.
    QSizePolicy policy = b->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    b->setSizePolicy(policy);
    row->addWidget(b);
    m_buttons << b;
    return b;
}

void MdToolbar::runFromBar(const std::function<void()>& action, bool toPage)
{
    const bool byKeyboard = keyboardHolder() != nullptr;
    action();
    if (byKeyboard) handBack(toPage);
}

void MdToolbar::build()
{
    m_outer = new QHBoxLayout(this);
    m_outer->setContentsMargins(0, 0, 0, 0);
    m_outer->setSpacing(0);

    auto* scroll = new SidewaysScrollArea(this);
    m_scroll = scroll;
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setFixedHeight(32);
    // The buttons take no focus, and neither does their strip: a click on the bar leaves the
    // keyboard in the editor it formats.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* strip = new QWidget(scroll);
    m_strip = strip;
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(2);

    const auto textAction = [this](const char* symbol) {
        return [this, id = QString::fromLatin1(symbol)] {
            const MdToolbarAction* a = findMdToolbarAction(id);
            if (!a) return;
            postMdInsert(a->command(), m_tabId);
            storeLastMdToolbarAction(id);
            NotificationHub::shared().post(kLastActionChanged);
        };
    };
    const auto command = [this](MdInsert (*make)()) {
        return [this, make] { postMdInsert(make(), m_tabId); };
    };
    // Each button is named by what it does; its tooltip adds the shortcut where it has one.
    const auto add = [&](const char* id, const QString& name, const char* keyId, std::function<void()> action) {
        const QString key = QString::fromLatin1(id);
        MdToolbarButton* b = addButton(row, key, faceOf(key), tipFor(name, keyId), std::move(action));
        b->setAccessibleName(name);
        return b;
    };

    add("bold", tr("Bold"), "editor.bold", textAction("bold"));
    add("italic", tr("Italic"), "editor.italic", textAction("italic"));
    add("strikethrough", tr("Strikethrough"), "editor.strikethrough", textAction("strikethrough"));
    add("underline", tr("Underline"), "editor.underline", textAction("underline"));
    row->addWidget(divider(strip));
    add("H1", tr("Heading 1"), nullptr, textAction("H1"));
    add("H2", tr("Heading 2"), nullptr, textAction("H2"));
    add("H3", tr("Heading 3"), nullptr, textAction("H3"));
    row->addWidget(divider(strip));
    add("list.bullet", tr("Bullet List"), nullptr, textAction("list.bullet"));
    add("list.number", tr("Numbered List"), nullptr, textAction("list.number"));
    add("checklist", tr("Checklist"), nullptr, textAction("checklist"));
    row->addWidget(divider(strip));
    add("chevron.left.forwardslash.chevron.right", tr("Inline Code"), nullptr, textAction("chevron.left.forwardslash.chevron.right"));
    add("curlybraces", tr("Code Block"), nullptr, textAction("curlybraces"));
    row->addWidget(divider(strip));
    add("tablecells", tr("Insert Table"), nullptr, textAction("tablecells"));
    add("plus.rectangle.on.rectangle", tr("Add Table Row"), nullptr, command(&MdInsert::tableRow));
    add("rectangle.stack.badge.plus", tr("Add Table Column"), nullptr, command(&MdInsert::tableColumn));
    add("minus.rectangle", tr("Delete Table Row"), nullptr, command(&MdInsert::deleteTableRow));
    add("rectangle.badge.minus", tr("Delete Table Column"), nullptr, command(&MdInsert::deleteTableColumn));
    row->addWidget(divider(strip));
    add("quote.opening", tr("Quote"), nullptr, textAction("quote.opening"));
    add("minus", tr("Horizontal Rule"), nullptr, textAction("minus"));
    add("link", tr("Link"), nullptr, textAction("link"));
    row->addWidget(divider(strip));
    add("highlighter", tr("Highlight"), nullptr, textAction("highlighter"));
    add("key.fill", tr("Masked Password"), nullptr, textAction("key.fill"));
    add("number", tr("Auto Number"), nullptr, textAction("number"));
    m_colorPicker = makePicker(false);
    m_bgPicker = makePicker(true);
    MdToolbarButton* color = add("paintpalette", tr("Color"), nullptr, {});
    connect(color, &QToolButton::clicked, this, [this, color] { togglePicker(m_colorPicker, anchorFor(color)); });
    MdToolbarButton* bg = add("paintbrush.fill", tr("Background Color"), nullptr, {});
    connect(bg, &QToolButton::clicked, this, [this, bg] { togglePicker(m_bgPicker, anchorFor(bg)); });
    row->addWidget(divider(strip));
    MdToolbarButton* find = add("magnifyingglass", tr("Find & Replace"), "editor.findReplace", {});
    // The search bar it opens is on the editor's page: the keyboard goes there, not to the text.
    connect(find, &QToolButton::clicked, this, [this] {
        runFromBar([this] { NotificationHub::shared().post(MdNotification::openSearch, mdTabObject(m_tabId)); }, true);
    });
    row->addStretch(0);
    scroll->setWidget(strip);
    m_outer->addWidget(scroll, 1);
    m_more = new QToolButton(this);
    m_more->setObjectName(QStringLiteral("mdToolbarMore"));
    m_more->setText(QStringLiteral("»"));
    m_more->setAccessibleName(tr("More"));
    m_more->setToolTip(tr("More"));
    m_more->setFixedSize(28, 28);
    m_more->setAutoRaise(true);
    m_more->setFocusPolicy(Qt::NoFocus);
    m_more->setCursor(Qt::PointingHandCursor);
    m_more->setPopupMode(QToolButton::InstantPopup);
    // The arrow a menu button draws would crowd its 28 points: the face says it holds more.
    m_more->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    m_moreMenu = new QMenu(m_more);
    m_moreMenu->setAccessibleName(tr("More"));
    connect(m_moreMenu, &QMenu::aboutToShow, this, &MdToolbar::fillOverflowMenu);
    // The action chosen, if any, runs as the menu goes, before this.
    connect(m_moreMenu, &QMenu::aboutToHide, this, [this] {
        QMetaObject::invokeMethod(this, [this] { m_menuByKeyboard = false; }, Qt::QueuedConnection);
    });
    m_more->setMenu(m_moreMenu);
    m_more->hide();
    m_outer->addWidget(m_more);
    m_outer->addStretch(0);
    // The strip's buttons fold away and come back as it scrolls and as its room changes.
    scroll->viewport()->installEventFilter(this);
    strip->installEventFilter(this);
    refreshRepeatButton();
    // The buttons' style sheets keep the palette they were styled in: a switch between light and
    // dark styles them again from the bar's new palette.
    TabLook::followPalette(this, [this] {
        for (MdToolbarButton* b : findChildren<MdToolbarButton*>()) b->applyPalette(palette());
    });
}

void MdToolbar::refreshRepeatButton()
{
    const MdToolbarAction* last = loadLastMdToolbarAction();
    const QString id = last ? QString::fromLatin1(last->symbol) : QString();
    if (m_repeat && m_repeat->id() == id) return;
    delete m_repeat;
    m_repeat = nullptr;
    delete m_repeatDivider;
    m_repeatDivider = nullptr;
    if (!last) {
        fitOverflow();
        return;
    }
    const QString hint = KeyMap::hint("editor.repeatLast");
    const QString tip = last->isText ? tr("Repeat Last (%1): %2").arg(hint, id) : tr("Repeat Last (%1)").arg(hint);
    m_repeatDivider = divider(this);
    m_outer->addWidget(m_repeatDivider);
    m_repeat = new MdToolbarButton(id, last->isText ? id : faceOf(id), tip, this);
    connect(m_repeat, &QToolButton::clicked, this, [this] {
        runFromBar([this] { repeatLastMdToolbarAction(QStringLiteral("historyButton"), m_tabId); });
    });
    m_outer->addWidget(m_repeat);
    // Made after the rest of the window, the button goes to the bar's place in the order of Tab
    // stops. The toolkit reorders only widgets that take the keyboard: both do for the move.
    const Qt::FocusPolicy morePolicy = m_more->focusPolicy();
    m_more->setFocusPolicy(Qt::TabFocus);
    m_repeat->setFocusPolicy(Qt::TabFocus);
    QWidget::setTabOrder(m_more, m_repeat);
    m_more->setFocusPolicy(morePolicy);
    m_repeat->setFocusPolicy(Qt::NoFocus);
    fitOverflow();
}

void MdToolbar::handleShortcut(const QString& action)
{
    const MdToolbarAction* entry = findMdToolbarAction(action);
    if (!entry) return;
    storeLastMdToolbarAction(action);
    postMdInsert(entry->command(), m_tabId);
    NotificationHub::shared().post(kLastActionChanged);
}

MdToolbarButton* MdToolbar::button(const QString& id) const
{
    for (MdToolbarButton* b : findChildren<MdToolbarButton*>()) {
        if (b->id() == id && b != m_repeat) return b;
    }
    return nullptr;
}

QWidget* MdToolbar::makePicker(bool background)
{
    auto* popup = new QFrame(this, Qt::Popup);
    popup->setFrameShape(QFrame::StyledPanel);
    auto* row = new QHBoxLayout(popup);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(8);
    const auto choose = [this, popup, background](const std::optional<QString>& name) {
        // Opened by keyboard, the picker hands the keyboard on to the text once a colour is chosen.
        const bool byKeyboard = !m_pickerAnchor.isNull();
        m_pickerAnchor = nullptr;
        popup->hide();
        if (background) {
            postMdInsert(name ? MdInsert::backgroundColor(*name) : MdInsert::removeBackgroundColor(), m_tabId);
        } else {
            postMdInsert(name ? MdInsert::textColor(*name) : MdInsert::removeTextColor(), m_tabId);
        }
        if (byKeyboard) handBack(false);
    };
    for (const char* name : mdColorNames()) {
        const QString n = QString::fromLatin1(name);
        auto* swatch = new QToolButton(popup);
        swatch->setObjectName(n);
        swatch->setAccessibleName(mdColorLabel(n));
        swatch->setToolTip(swatch->accessibleName());
        swatch->setFixedSize(22, 22);
        swatch->setCursor(Qt::PointingHandCursor);
        // The picker's yellow is darker than the system one, to read on light backgrounds.
        const QColor c = n == u"yellow" ? QColor::fromRgbF(0.9f, 0.75f, 0.0f) : *markdownColor(n);
        swatch->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 11px; background: %1; }").arg(c.name()));
        connect(swatch, &QToolButton::clicked, popup, [choose, n] { choose(n); });
        row->addWidget(swatch);
    }
    row->addWidget(divider(popup));
    auto* remove = new QToolButton(popup);
    remove->setObjectName(QStringLiteral("remove"));
    // Drawn rather than a font's cross, in the ring's grey.
    TabLook::setSymbolFace(remove, QStringLiteral("✕"), 10, QColor(Qt::gray));
    remove->setAccessibleName(background ? tr("Remove Background Color") : tr("Remove Color"));
    remove->setToolTip(remove->accessibleName());
    remove->setFixedSize(22, 22);
    remove->setCursor(Qt::PointingHandCursor);
    remove->setStyleSheet(QStringLiteral("QToolButton { border: 1.5px solid gray; border-radius: 11px; color: gray;"
                                         " font-weight: bold; font-size: 10px; }"));
    connect(remove, &QToolButton::clicked, popup, [choose] { choose(std::nullopt); });
    row->addWidget(remove);
    // A window of its own, outside the ring the main window draws: the colour the keyboard is
    // on gets the same ring here.
    new FocusMarks(popup);
    popup->hide();
    return popup;
}

void MdToolbar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitOverflow();
}

void MdToolbar::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    fitOverflow();
}

void MdToolbar::fitOverflow()
{
    // The room of the strip and the overflow button together, the repeat button's part away,
    // against what the strip's buttons need. Taken from the bar's own width: the strip's is
    // the layout's of the moment, which has not made room for an overflow button just shown.
    int room = contentsRect().width();
    if (m_repeat) room -= m_repeatDivider->width() + m_repeat->width();
    m_more->setVisible(m_strip->sizeHint().width() > room);
    refreshStops();
}

bool MdToolbar::inSight(const QWidget* button) const
{
    const QRect at = button->geometry().translated(m_strip->pos());
    return m_scroll->viewport()->rect().contains(at);
}

void MdToolbar::foldOutOfSight()
{
    for (MdToolbarButton* b : std::as_const(m_buttons)) {
        const bool shown = inSight(b);
        if (b->isHidden() == shown) b->setVisible(shown);
    }
    refreshStops();
}

void MdToolbar::fillOverflowMenu()
{
    m_moreMenu->clear();
    for (MdToolbarButton* b : std::as_const(m_buttons)) {
        if (inSight(b)) continue;
        // A menu reads "&" as the mark of its shortcut letter: doubled, it shows as written.
        QAction* a = m_moreMenu->addAction(QString(b->accessibleName()).replace(u'&', QStringLiteral("&&")));
        a->setToolTip(b->tip());
        a->setIcon(b->icon());
        connect(a, &QAction::triggered, b, &QToolButton::click);
    }
    // Opened from the keyboard, the menu starts on its first action, as a screen reader says.
    m_menuByKeyboard = m_more->hasFocus();
    if (m_menuByKeyboard && !m_moreMenu->actions().isEmpty()) m_moreMenu->setActiveAction(m_moreMenu->actions().first());
}

QWidget* MdToolbar::anchorFor(QWidget* button) const
{
    return inSight(button) || !m_more->isVisible() ? button : m_more;
}

void MdToolbar::togglePicker(QWidget* picker, QWidget* anchor)
{
    if (picker->isVisible()) {
        picker->hide();
        return;
    }
    // Opened from the keyboard, the picker takes it, on its first colour.
    m_pickerAnchor = keyboardHolder();
    picker->adjustSize();
    picker->move(anchor->mapToGlobal(QPoint(anchor->width() / 2 - picker->width() / 2, anchor->height())));
    picker->show();
    if (m_pickerAnchor) {
        const QList<QToolButton*> choices = picker->findChildren<QToolButton*>();
        if (!choices.isEmpty()) choices.first()->setFocus(Qt::PopupFocusReason);
    }
}

QList<QAbstractButton*> MdToolbar::stops() const
{
    QList<QAbstractButton*> out;
    for (MdToolbarButton* b : std::as_const(m_buttons))
        if (!b->isHidden()) out << b;
    if (!m_more->isHidden()) out << m_more;
    if (m_repeat) out << m_repeat;
    return out;
}

void MdToolbar::setKeyboardStop(QAbstractButton* stop, bool focus)
{
    QPointer<QAbstractButton> before = m_stop;
    m_stop = stop;
    if (m_stop) m_stop->setFocusPolicy(Qt::TabFocus);
    if (focus && m_stop) m_stop->setFocus(Qt::TabFocusReason);
    if (before && before != m_stop) before->setFocusPolicy(Qt::NoFocus);
}

void MdToolbar::refreshStops()
{
    const QList<QAbstractButton*> now = stops();
    if (m_stop && now.contains(m_stop.data())) return;
    if (m_stop) m_stop->setFocusPolicy(Qt::NoFocus);
    m_stop = nullptr;
    setKeyboardStop(now.isEmpty() ? nullptr : now.first(), false);
}

void MdToolbar::handBack(bool toPage)
{
    const auto emitNow = [this, toPage] {
        if (toPage) {
            Q_EMIT returnToPage();
        } else {
            Q_EMIT returnToText();
        }
    };
    // After the More menu or a picker, the window system gives the window its keys back a moment
    // after the popup went: the editor's page takes the keyboard only once the window has them,
    // or the page would never be told.
    QWindow* shown = window()->windowHandle();
    if (!shown || QGuiApplication::focusWindow() == shown) {
        emitNow();
        return;
    }
    if (m_handBack) delete m_handBack;
    m_handBack = new QObject(this);
    connect(qApp, &QGuiApplication::focusWindowChanged, m_handBack, [this, emitNow](QWindow* now) {
        if (!now || now != window()->windowHandle()) return;
        m_handBack->deleteLater();
        m_handBack = nullptr;
        emitNow();
    });
}

QWidget* MdToolbar::keyboardHolder() const
{
    QWidget* focus = QApplication::focusWidget();
    if (focus && isAncestorOf(focus)) return focus;
    // An action of the More menu opened by keys runs while the menu hands the keyboard back.
    return m_menuByKeyboard ? m_more : nullptr;
}

bool MdToolbar::handleBarKey(QAbstractButton* stop, const QKeyEvent& key)
{
    const QList<QAbstractButton*> all = stops();
    const qsizetype at = all.indexOf(stop);
    if (at < 0) return false;
    const Qt::KeyboardModifiers mods = key.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    switch (key.key()) {
    case Qt::Key_Left:
    case Qt::Key_Right: {
        if (mods) return false;
        const qsizetype next = at + (key.key() == Qt::Key_Left ? -1 : 1);
        if (next >= 0 && next < all.size()) setKeyboardStop(all[next], true);
        return true;
    }
    case Qt::Key_Home:
    case Qt::Key_End:
        if (mods) return false;
        setKeyboardStop(key.key() == Qt::Key_Home ? all.first() : all.last(), true);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Down:
    case Qt::Key_Up:
        if (mods) return false;
        if (stop == m_more) {
            // Under the button, as a click opens it; the keyboard goes into the menu.
            m_moreMenu->popup(m_more->mapToGlobal(QPoint(0, m_more->height())));
            return true;
        }
        // Space clicks as it always does, on its release.
        if (key.key() == Qt::Key_Up || key.key() == Qt::Key_Down || key.key() == Qt::Key_Space) return false;
        stop->click();
        return true;
    case Qt::Key_Escape:
        if (mods) return false;
        handBack(false);
        return true;
    case Qt::Key_Tab:
        // On to the text, at its caret: left to the toolkit, Tab would give the editor's view the
        // keyboard but not the editor inside its page.
        if (mods) return false;
        handBack(false);
        return true;
    default:
        return false;
    }
}

bool MdToolbar::handlePickerKey(QWidget* picker, QWidget* focus, const QKeyEvent& key)
{
    const QList<QToolButton*> choices = picker->findChildren<QToolButton*>();
    const qsizetype at = choices.indexOf(qobject_cast<QToolButton*>(focus));
    switch (key.key()) {
    case Qt::Key_Left:
    case Qt::Key_Right: {
        if (at < 0) return false;
        const qsizetype next = at + (key.key() == Qt::Key_Left ? -1 : 1);
        if (next >= 0 && next < choices.size()) choices[next]->setFocus(Qt::TabFocusReason);
        return true;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (at < 0) return false;
        choices[at]->click();
        return true;
    case Qt::Key_Escape: {
        // Closed without a colour: the keyboard goes back to the button that opened it.
        QPointer<QWidget> anchor = m_pickerAnchor;
        m_pickerAnchor = nullptr;
        picker->hide();
        if (anchor) anchor->setFocus(Qt::PopupFocusReason);
        return true;
    }
    default:
        return false;
    }
}

// The strip's room and scrolling, the keys on the bar's buttons and its pickers, and the repeat
// chord: only in this bar's window, only while its pane has the focus. The chord is swallowed
// whenever those hold, whether or not something is stored to repeat.
bool MdToolbar::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == m_strip && event->type() == QEvent::Move) || (watched == m_scroll->viewport() && event->type() == QEvent::Resize)) {
        foldOutOfSight();
        return false;
    }
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    QWidget* focus = QApplication::focusWidget();
    if (watched == focus && focus) {
        if (auto* stop = qobject_cast<QAbstractButton*>(focus); stop && isAncestorOf(stop)) {
            if (handleBarKey(stop, *key)) return true;
        }
        for (QWidget* picker : {m_colorPicker, m_bgPicker}) {
            if (picker->isVisible() && picker->isAncestorOf(focus) && handlePickerKey(picker, focus, *key)) return true;
        }
    }
    if (!m_isPaneFocused || !isVisible()) return false;
    QWidget* target = eventWidget(watched);
    if (!target || target->window() != window()) return false;
    if (!KeyMap::matches(*key, "editor.repeatLast")) return false;
    repeatLastMdToolbarAction(QStringLiteral("keyMonitor"), m_tabId);
    return true;
}

#include "moc_MdToolbar.cpp"
