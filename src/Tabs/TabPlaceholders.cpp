/*
 * Builds the centred cards that stand in for tab content when no tabs are open, a tab is loading
 * or its load failed. Each constructor picks its widgets from the state and callbacks it is given,
 * and the small helpers at the top supply labels, buttons and the layout. The empty and loading
 * views embed the waiting card while authorization is pending and then pass their key events on to
 * it. Key handling ends in a click on the matching button, so keyboard and mouse run the same
 * callback.
 */
#include "Tabs/TabPlaceholders.h"

#include "Platform/KeyMap.h"
#include "Tabs/TabLook.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Looks the text up in the "DetailTab" translation context. Without a translation there, Qt
// returns the source text unchanged.
QString placeholderText(const char* text)
{
    return QCoreApplication::translate("DetailTab", text);
}

QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    // With QLabel's default format detection, a title or error message such as "<b>x</b>" would be
    // rendered as markup instead of shown literally.
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    // An invalid colour asks for the palette's secondary text role, a transparent one for the primary, which follows a switch
    // between light and dark; a valid one is a designed colour (orange for a failure).
    if (!color.isValid()) {
        l->setForegroundRole(QPalette::PlaceholderText);
    } else if (color.alpha() == 0) {
        // Primary text: the label's own role.
    } else {
        // Starting from the label's own palette changes the text colour alone and keeps its other
        // roles.
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, color);
        l->setPalette(pal);
    }
    l->setAlignment(Qt::AlignCenter);
    return l;
}

// A small busy indicator (an indeterminate progress bar).
QProgressBar* spinner(QWidget* parent, int width)
{
    auto* bar = new QProgressBar(parent);
    // A minimum and maximum that are both 0 put QProgressBar into its busy animation.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(width, 6);
    return bar;
}

QPushButton* prominentButton(const QString& text, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setIcon(QIcon());
    b->setFont(TabLook::font(parent, 16, true));
    b->setCursor(Qt::PointingHandCursor);
    const QColor accent = TabLook::accent(parent);
    b->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: 8px;"
                                    " padding: 12px 32px; }")
                         .arg(accent.name()));
    return b;
}

// The tooltip is taken from a key id. It should be the same id that handlePlaceholderKey tests for
// this button, so change both together.
QPushButton* smallButton(const QString& text, QWidget* parent, const QString& hintId)
{
    auto* b = new QPushButton(text, parent);
    b->setFont(TabLook::font(parent, 11));
    b->setCursor(Qt::PointingHandCursor);
    b->setToolTip(KeyMap::hint(hintId.toStdString()));
    return b;
}

// Installs a column layout on the parent, which must not have one yet, with equal stretches above
// and below the items. Null items are skipped, so callers can list optional widgets in display
// order without testing them first.
QWidget* centred(QWidget* parent, int spacing, std::initializer_list<QWidget*> items)
{
    auto* col = new QVBoxLayout(parent);
    col->setSpacing(spacing);
    col->addStretch(1);
    for (QWidget* w : items) {
        if (!w) continue;
        // A wrapped text takes the whole width and centres its lines itself: placed by its
        // width hint instead, it would be sized for lines it does not have and cut above and below.
        if (w->hasHeightForWidth()) col->addWidget(w);
        else col->addWidget(w, 0, Qt::AlignHCenter);
    }
    col->addStretch(1);
    return parent;
}

// Tells whether the key belongs to the button, and clicks it only when `press` is set, so a caller
// can ask first without side effects. A null button matches no key. The callback runs inside
// click(), before this returns.
bool pressIf(QPushButton* b, const QKeyEvent& e, const char* id, bool press)
{
    if (!b || !KeyMap::matches(e, id)) return false;
    if (press) b->click();
    return true;
}

}  // namespace

// --- waiting card ------------------------------------------------------------------------------

QString TabAuthWaitingCard::statusText(UnlockState state)
{
    // The failure reason is read only for a failed state; every other state gets the request text.
    if (!state.isFailed()) return placeholderText("Requesting authorization from Safe device…");
    switch (state.failure) {
    case UnlockFailure::denied:
        return placeholderText("Authorization denied");
    case UnlockFailure::timeout:
        return placeholderText("Timeout waiting for authorization");
    case UnlockFailure::other:
        // Leaves the switch for the general message below.
        break;
    }
    return placeholderText("Authorization failed. Please ensure your Safe device is online.");
}

// An absent title leaves out its line, while an empty string still adds a label. Retry needs both
// a failed state and a callback; Cancel needs only its callback.
TabAuthWaitingCard::TabAuthWaitingCard(UnlockState state, std::optional<QString> title, std::function<void()> onRetry,
                                       std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("TabAuthWaitingCard"));
    const bool failed = state.isFailed();
    auto* phone = new SymbolView(failed ? QStringLiteral("iphone.slash") : QStringLiteral("iphone"), 72, this);
    phone->setColor(failed ? TabLook::orange() : TabLook::accent(this));
    QLabel* titleLabel = nullptr;
    if (title) {
        titleLabel = label(*title, TabLook::font(this, 13), QColor(), this);
        titleLabel->setObjectName(QStringLiteral("waitingTitle"));
    }
    QLabel* heading = label(placeholderText("Waiting for mobile authorization..."), TabLook::font(this, 20, true),
                            QColor(Qt::transparent), this);

    // Spinner and status text share one row widget, so the column places them as a single item.
    auto* statusRow = new QWidget(this);
    auto* row = new QHBoxLayout(statusRow);
    row->setContentsMargins(40, 0, 40, 0);
    row->setSpacing(8);
    if (!failed) row->addWidget(spinner(statusRow, 28));
    m_status = label(statusText(state), TabLook::font(this, 14), failed ? TabLook::orange() : QColor(),
                     statusRow);
    m_status->setWordWrap(true);
    row->addWidget(m_status);

    if (failed && onRetry) {
        m_retry = prominentButton(placeholderText("Try Again"), this);
        // The callback was tested above, so it is called directly; calling an empty std::function
        // would throw.
        connect(m_retry, &QPushButton::clicked, this, [onRetry] { onRetry(); });
    }
    if (onCancel) {
        m_cancel = smallButton(placeholderText("Cancel"), this, QStringLiteral("detail.placeholderClose"));
        connect(m_cancel, &QPushButton::clicked, this, [onCancel] { onCancel(); });
    }
    centred(this, 18, {phone, titleLabel, heading, statusRow, m_retry, m_cancel});
}

// Only Cancel answers to a key here, whether or not a text field has the focus. A card built
// without it leaves the key unused.
bool TabAuthWaitingCard::handlePlaceholderKey(const QKeyEvent& e, bool, bool press)
{
    return pressIf(m_cancel, e, "detail.placeholderClose", press);
}

// --- no tabs -----------------------------------------------------------------------------------

EmptyTabsView::EmptyTabsView(UnlockState state, std::function<void()> onRetryUnlock, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("EmptyTabsView"));
    if (state.kind == UnlockState::Kind::waiting || state.isFailed()) {
        // With no cancel callback the card has no Cancel button, so this view claims no key.
        m_card = new TabAuthWaitingCard(state, std::nullopt, std::move(onRetryUnlock), {}, this);
        auto* l = new QVBoxLayout(this);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(m_card);
        // A widget holds one layout, so the code below must not run once the card's layout is
        // installed.
        return;
    }
    auto* symbol = new SymbolView(QStringLiteral("rectangle.on.rectangle"), 48, this);
    QLabel* text = label(placeholderText("No tabs open"), TabLook::font(this, 14), QColor(), this);
    text->setObjectName(QStringLiteral("noTabsText"));
    centred(this, 16, {symbol, text});
}

// Without a card there is no button to press, and the key is left to others.
bool EmptyTabsView::handlePlaceholderKey(const QKeyEvent& e, bool textHasFocus, bool press)
{
    return m_card && m_card->handlePlaceholderKey(e, textHasFocus, press);
}

// --- loading -----------------------------------------------------------------------------------

TabLoadingView::TabLoadingView(const QString& title, const QString& icon, const QColor& iconColor, UnlockState state,
                               std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent), m_onCancel(std::move(onCancel))
{
    setObjectName(QStringLiteral("TabLoadingView"));
    if (state.kind == UnlockState::Kind::waiting) {
        // Passes the member because the `onCancel` parameter was already moved from in the
        // initializer list.
        m_card = new TabAuthWaitingCard(state, title, {}, m_onCancel, this);
        auto* l = new QVBoxLayout(this);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(m_card);
        return;
    }
    m_icon = new SymbolView(icon, 32, this);
    m_icon->setColor(iconColor);
    // The 80-pixel circle leaves (80 - 32) / 2 = 24 pixels around the symbol on each side.
    m_icon->setBadge(TabLook::withAlpha(iconColor, 0.15), 80);
    QLabel* titleLabel = label(title, TabLook::font(this, 18, true), QColor(Qt::transparent), this);
    titleLabel->setObjectName(QStringLiteral("loadingTitle"));
    auto* waitRow = new QWidget(this);
    auto* row = new QHBoxLayout(waitRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(spinner(waitRow, 36));
    row->addWidget(label(placeholderText("Waiting for mobile to decrypt..."), TabLook::font(this, 16), QColor(),
                         waitRow));
    m_cancel = smallButton(placeholderText("Cancel"), this, QStringLiteral("detail.placeholderClose"));
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        // Unlike the waiting card, this view shows Cancel even without a callback; a click then
        // does nothing.
        if (m_onCancel) m_onCancel();
    });
    centred(this, 20, {m_icon, titleLabel, waitRow, m_cancel});
}

// The constructor builds either the card or its own Cancel button, so exactly one of these
// branches has a button to offer.
bool TabLoadingView::handlePlaceholderKey(const QKeyEvent& e, bool textHasFocus, bool press)
{
    if (m_card) return m_card->handlePlaceholderKey(e, textHasFocus, press);
    return pressIf(m_cancel, e, "detail.placeholderClose", press);
}

// --- failed load -------------------------------------------------------------------------------

TabErrView::TabErrView(const QString& title, const QString&, const QColor&, const QString& errorMsg,
                       std::function<void()> onRetry, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("TabErrView"));
    // The tab's own icon and colour arguments are ignored; a failed load shows the red warning
    // symbol.
    auto* warning = new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 32, this);
    warning->setColor(TabLook::red());
    warning->setBadge(TabLook::withAlpha(TabLook::red(), 0.15), 80);
    QLabel* titleLabel = label(title, TabLook::font(this, 18, true), QColor(Qt::transparent), this);
    QLabel* message = label(errorMsg, TabLook::font(this, 13), QColor(), this);
    message->setObjectName(QStringLiteral("errorMessage"));
    // Must be set before centred() runs, which checks at that moment whether the label's height
    // depends on its width.
    message->setWordWrap(true);
    message->setContentsMargins(40, 0, 40, 0);
    m_retry = prominentButton(placeholderText("Try Again"), this);
    // prominentButton sets no tooltip, so the retry key's hint is added here.
    m_retry->setToolTip(KeyMap::hint("detail.placeholderRetry"));
    connect(m_retry, &QPushButton::clicked, this, [onRetry] {
        if (onRetry) onRetry();
    });
    m_close = smallButton(placeholderText("Close Tab"), this, QStringLiteral("detail.placeholderClose"));
    m_close->setFlat(true);
    connect(m_close, &QPushButton::clicked, this, [onClose] {
        if (onClose) onClose();
    });
    centred(this, 24, {warning, titleLabel, message, m_retry, m_close});
}

// Close is tested first and regardless of text focus. The retry key counts only when no text field
// has the focus: with `textHasFocus` true it returns false and the key stays with the field.
bool TabErrView::handlePlaceholderKey(const QKeyEvent& e, bool textHasFocus, bool press)
{
    if (pressIf(m_close, e, "detail.placeholderClose", press)) return true;
    // Return is the card's default action, unless a text field is taking it.
    return !textHasFocus && pressIf(m_retry, e, "detail.placeholderRetry", press);
}

#include "moc_TabPlaceholders.cpp"
