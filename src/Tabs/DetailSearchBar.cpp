/*
 * Shows the search field with its match counter and buttons, and the badge that reports a match
 * position. The bar leaves the query to the shared DetailSearchState: edits and clicks go there,
 * and its changed signal comes back through refresh, which updates text, counter and button
 * visibility. A focus request is taken by the bar of the requested tab, either on the state's
 * signal or when the bar is shown. The badge is passive and paints the last result it was given.
 */
#include "Tabs/DetailSearchBar.h"

#include "Platform/KeyMap.h"
#include "Tabs/TabLook.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace {

// Looks the text up in the "DetailTab" translation context; a text without a translation comes
// back unchanged.
QString searchText(const char* text)
{
    return QCoreApplication::translate("DetailTab", text);
}

// Draws its symbol over the tool button's own hover and pressed look. The 5 pixel inset leaves a
// 12 pixel symbol in the 22 pixel square.
class SymbolButton : public QToolButton {
public:
    SymbolButton(QString symbol, QWidget* parent) : QToolButton(parent), m_symbol(std::move(symbol))
    {
        setAutoRaise(true);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(22, 22);
        // A click leaves the keyboard in the search field, so typing can go on.
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent* e) override
    {
        QToolButton::paintEvent(e);
        QPainter p(this);
        TabLook::paintSymbol(p, QRectF(rect()).adjusted(5, 5, -5, -5), m_symbol, TabLook::secondary(this));
    }

private:
    QString m_symbol;
};

}  // namespace

DetailSearchBar::DetailSearchBar(DetailSearchState* state, QString tabId, QWidget* parent)
    : QWidget(parent), m_state(state), m_tabId(std::move(tabId))
{
    setObjectName(QStringLiteral("DetailSearchBar"));
    setFixedWidth(380);
    setMinimumHeight(42);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 6, 14, 6);
    row->setSpacing(10);

    auto* glass = new SymbolView(QStringLiteral("magnifyingglass"), 16, this);
    row->addWidget(glass);
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("searchField"));
    m_field->setPlaceholderText(searchText("Search"));
    m_field->setAccessibleName(searchText("Search"));
    m_field->setFrame(false);
    m_field->setFont(TabLook::font(this, 13));
    m_field->setText(m_state->query());
    // The filter sees keys before the line edit does, and also the focus changes that alter the
    // bar's outline.
    m_field->installEventFilter(this);
    row->addWidget(m_field, 1);
    m_counter = new QLabel(this);
    m_counter->setObjectName(QStringLiteral("searchCounter"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(11);
    m_counter->setFont(mono);
    // A minimum width keeps the field and buttons from shifting while short counters change, such
    // as from "9 / 12" to "10 / 12".
    m_counter->setMinimumWidth(54);
    m_counter->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(m_counter);
    m_prev = new SymbolButton(QStringLiteral("chevron.up"), this);
    m_next = new SymbolButton(QStringLiteral("chevron.down"), this);
    m_close = new SymbolButton(QStringLiteral("xmark"), this);
    // The symbol buttons have no label: their tooltips name them, also to assistive tools.
    m_prev->setToolTip(searchText("Previous"));
    m_prev->setAccessibleName(searchText("Previous"));
    m_next->setToolTip(searchText("Next"));
    m_next->setAccessibleName(searchText("Next"));
    m_close->setToolTip(searchText("Close"));
    m_close->setAccessibleName(searchText("Close"));
    row->addWidget(m_prev);
    row->addWidget(m_next);
    row->addWidget(m_close);

    // textEdited fires for the user's edits only, so the setText call in refresh does not come
    // back here as a new query.
    connect(m_field, &QLineEdit::textEdited, m_state, [this](const QString& t) { m_state->setQuery(t); });
    connect(m_field, &QLineEdit::returnPressed, this, [this] { m_state->step(m_tabId, 1); });
    connect(m_prev, &QToolButton::clicked, this, [this] { m_state->step(m_tabId, -1); });
    connect(m_next, &QToolButton::clicked, this, [this] { m_state->step(m_tabId, 1); });
    connect(m_close, &QToolButton::clicked, this, [this] { m_state->clear(); });
    connect(m_state, &DetailSearchState::changed, this, &DetailSearchBar::refresh);
    // Taking the request clears it, so it is answered once; a bar of another tab gets false and
    // leaves it pending.
    connect(m_state, &DetailSearchState::focusRevisionChanged, this, [this] {
        if (m_state->takeFocusRequest(m_tabId)) focusField();
    });
    connect(m_state, &DetailSearchState::blurRevisionChanged, this, [this] { m_field->clearFocus(); });
    refresh();
}

QString DetailSearchBar::counterText(const DetailSearchState::Result& r)
{
    if (r.count == 0) return searchText("0 / 0");
    // The stored index counts from zero: index 2 with count 7 reads "3 / 7".
    return searchText("%1 / %2").arg(r.index + 1).arg(r.count);
}

void DetailSearchBar::refresh()
{
    // Setting the text moves the cursor to its end, so equal text is left alone; otherwise an edit
    // in the middle of the query would lose its place.
    if (m_field->text() != m_state->query()) m_field->setText(m_state->query());
    const bool hasQuery = !m_state->query().isEmpty();
    // Without a query there is nothing to count or step through, and only the field and the close
    // button stay usable.
    m_counter->setVisible(hasQuery);
    m_prev->setVisible(hasQuery);
    m_next->setVisible(hasQuery);
    m_counter->setText(counterText(m_state->result(m_tabId)));
    update();
}

void DetailSearchBar::focusField()
{
    m_field->setFocus(Qt::OtherFocusReason);
    // Typing replaces the old query.
    m_field->selectAll();
}

void DetailSearchBar::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // The request may have been made before this bar existed or was visible, so it is checked here
    // as well as on the signal.
    if (m_state->takeFocusRequest(m_tabId)) focusField();
}

void DetailSearchBar::hideEvent(QHideEvent* e)
{
    // A hidden bar must not keep the keyboard.
    m_field->clearFocus();
    QWidget::hideEvent(e);
}

bool DetailSearchBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Returning true consumes the key, so the line edit does not handle it as well.
        if (KeyMap::matches(*key, "window.searchClear")) {
            m_state->clear();
            return true;
        }
    }
    // paintEvent picks the outline's strength by the field's focus, so a focus change needs a
    // repaint of the bar. The event itself still goes on to the field.
    if (watched == m_field && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) update();
    return QWidget::eventFilter(watched, event);
}

void DetailSearchBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The bottom inset is 3 instead of 1 to leave room for the shadow, which is the same shape
    // moved down by 3 and painted first.
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -3);
    QPainterPath path;
    path.addRoundedRect(r, 9, 9);
    p.fillPath(path.translated(0, 3), QColor(0, 0, 0, 40));
    p.fillPath(path, TabLook::controlBackground(this));
    p.setPen(QPen(TabLook::withAlpha(TabLook::accent(this), m_field->hasFocus() ? 0.65 : 0.25), 1));
    p.drawPath(path);
}

DetailSearchFeedback::DetailSearchFeedback(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("DetailSearchFeedback"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setMinimumSize(200, 70);
}

QString DetailSearchFeedback::text(const DetailSearchState::Result& r)
{
    // A zero count covers both an empty search result and a badge that has just been reset to one.
    if (r.count == 0) return searchText("No matching items");
    return QStringLiteral("%1 / %2").arg(r.index + 1).arg(r.count);
}

QString DetailSearchFeedback::shownText() const
{
    return text(m_result);
}

void DetailSearchFeedback::setResult(const DetailSearchState::Result& r)
{
    m_result = r;
    update();
}

void DetailSearchFeedback::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath path;
    path.addRoundedRect(r, 16, 16);
    // Green stands for at least one match, orange for none.
    const QColor fill = m_result.count != 0 ? QColor(0x34, 0xc7, 0x59) : TabLook::orange();
    p.fillPath(path, TabLook::withAlpha(fill, 0.82));
    p.setPen(QPen(QColor(255, 255, 255, 115), 1));
    p.drawPath(path);
    QFont f = TabLook::font(this, 17, true);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    // The symbol spans 26 to 50 from the left edge; the text starts at 62, which leaves a gap of
    // 12.
    const QRectF glass(r.left() + 26, r.center().y() - 12, 24, 24);
    TabLook::paintSymbol(p, glass, QStringLiteral("magnifyingglass"), Qt::white, 2.5);
    p.drawText(r.adjusted(62, 0, -20, 0), Qt::AlignVCenter | Qt::AlignLeft, shownText());
}

#include "moc_DetailSearchBar.cpp"
