/*
 * Draws one ticket with its conversation and a reply box, and holds the shared labels, colours and
 * categories of the ticket views. The view keeps no ticket data: it reads the model, and the
 * model's signals bring it up to date. A changed detail goes to rebuild(), which fills the
 * conversation page and ends in refresh(); the other signals go straight to refresh(), which picks
 * the page and sets the reply bar. Typed text flows the other way, from the editor into the model,
 * and send() hands over the ticket's uuid while the model supplies the text.
 */
#include "Support/HideScrollBg.h"
#include "Support/SupportJson.h"
#include "Support/TixTime.h"
#include "Support/TixVM.h"
#include "Support/TixViews.h"
#include "Tabs/TabLook.h"

#include "Platform/KeyMap.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>

#include <algorithm>
#include <cmath>
#include <QShortcut>
#include <QStackedWidget>

namespace {

// A message of the conversation on its rounded bubble. As wide as its longest line needs, and no
// wider than the pane gives (then its words wrap): a word-wrapped label on its own settles on a
// narrow column whatever the room.
class MessageBubble final : public QLabel {
public:
    MessageBubble(const QString& text, bool support, QWidget* parent) : QLabel(text, parent), m_support(support)
    {
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
        setContentsMargins(8, 8, 8, 8);
        // The user's own bubble is filled with the highlight colour, so its text takes the role
        // meant to be read on it. A support bubble keeps the default text colour.
        if (!support) setForegroundRole(QPalette::HighlightedText);
    }
    QSize sizeHint() const override
    {
        // Measures the lines as if unwrapped, then asks for the height at that width. A widest
        // line of 100 px gives 100 + 8 + 8 + 2 = 118 px.
        int widest = 0;
        for (const QString& line : text().split(u'\n')) widest = std::max(widest, fontMetrics().horizontalAdvance(line));
        const QMargins m = contentsMargins();
        const int width = widest + m.left() + m.right() + 2;
        return {width, heightForWidth(width)};
    }
    QSize minimumSizeHint() const override
    {
        // Narrow enough for any pane; the height it takes at a width comes from heightForWidth.
        const QMargins m = contentsMargins();
        // A short message such as "ok" keeps its full width as the minimum; a long one may shrink
        // to about eight average characters plus the margins.
        const int width = std::min(sizeHint().width(), fontMetrics().averageCharWidth() * 8 + m.left() + m.right());
        return {width, fontMetrics().lineSpacing() + m.top() + m.bottom()};
    }

protected:
    void paintEvent(QPaintEvent* e) override
    {
        {
            // Drawn from the palette at paint time: a switch between light and dark shows at once.
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            QPainterPath shape;
            shape.addRoundedRect(QRectF(rect()), 12, 12);
            p.fillPath(shape, palette().color(m_support ? QPalette::Button : QPalette::Highlight));
        }
        // The inner block has ended its painter by now. QLabel opens its own to draw the text over
        // the bubble, and a widget can have only one active painter at a time.
        QLabel::paintEvent(e);
    }

private:
    bool m_support;
};

}  // namespace

namespace TixLook {

namespace {
QString tr(const char* text)
{
    // Free functions have no class to lend a translation context, so it is named here.
    // Translations of these texts must be filed under the same name.
    return QCoreApplication::translate("TixLook", text);
}
}  // namespace

QString statusLabel(const QString& status)
{
    if (status == u"pending") return tr("Pending");
    if (status == u"replied") return tr("Replied");
    if (status == u"closed") return tr("Closed");
    // A status unknown here is shown as the host sent it, not hidden.
    return status;
}

QColor statusColor(const QString& status)
{
    if (status == u"pending") return QColor(0xf0, 0x8c, 0x00);
    if (status == u"replied") return QColor(0x0a, 0x84, 0xff);
    // Closed and unknown statuses share this grey.
    return QColor(0x8e, 0x8e, 0x93);
}

const QList<Category>& categories()
{
    // Built once, on the first call, so the labels stay in the language installed at that moment.
    // Each entry has either a symbol to draw or a plain character, and rebuild() chooses by
    // whether the symbol is empty.
    static const QList<Category> cats{{QStringLiteral("bug"), tr("Bug"), QStringLiteral("asterisk"), {}},
                                      {QStringLiteral("feature"), tr("Feature"), QStringLiteral("sparkle"), {}},
                                      {QStringLiteral("question"), tr("Question"), {}, QStringLiteral("?")},
                                      {QStringLiteral("other"), tr("Other"), {}, QStringLiteral("…")}};
    return cats;
}

Category category(const QString& key)
{
    for (const Category& c : categories())
        if (c.key == key) return c;
    // An unknown key is treated as the last entry, so "other" has to stay at the end of the list.
    return categories().last();
}

bool isSupport(const QString& authorType)
{
    // Any other author type counts as the user's own side: right-aligned, in the highlight colour.
    return authorType == u"admin";
}

}  // namespace TixLook

namespace {

QLabel* scaled(QLabel* l, const QString& text, qreal scale)
{
    // QLabel otherwise guesses the format, and a text that looks like HTML would be rendered as
    // markup.
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    QFont f = l->font();
    // The scale applies to the label's present font, so a second call on the same label compounds:
    // 10 pt at 0.8 becomes 8 pt, then 6.4 pt.
    f.setPointSizeF(f.pointSizeF() * scale);
    l->setFont(f);
    return l;
}

QLabel* small(const QString& text, qreal scale, QWidget* parent)
{
    return scaled(new QLabel(parent), text, scale);
}

QString dotStyle(const QColor& c)
{
    // The radius is half the 8 px side that rebuild() gives the dot, which makes it a circle.
    // Change the two together.
    return QStringLiteral("QLabel{background:%1;border-radius:4px}").arg(c.name());
}

}  // namespace

TixDetailV::TixDetailV(TixVM& vm, QString ticketUuid, QWidget* parent)
    : QWidget(parent), m_vm(vm), m_uuid(std::move(ticketUuid))
{
    setObjectName(QStringLiteral("tixDetail"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    // Pages are added as loading, conversation, failed. refresh() uses the number of the State as
    // the page index, so this order and that enum must agree.
    m_stack = new QStackedWidget(this);
    col->addWidget(m_stack, 1);

    auto* loading = new QLabel(tr("Loading…"), m_stack);
    loading->setAlignment(Qt::AlignCenter);
    loading->setAccessibleName(tr("Loading"));
    m_stack->addWidget(loading);

    auto* conv = new QWidget(m_stack);
    auto* convCol = new QVBoxLayout(conv);
    convCol->setContentsMargins(0, 0, 0, 0);
    convCol->setSpacing(0);
    auto* scroll = new QScrollArea(conv);
    m_scroll = scroll;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_content = new QWidget;
    m_contentCol = new QVBoxLayout(m_content);
    m_contentCol->setContentsMargins(12, 12, 12, 12);
    m_contentCol->setSpacing(8);
    // The content widget has its layout before this call, as QScrollArea requires, and belongs to
    // the scroll area afterwards.
    scroll->setWidget(m_content);
    convCol->addWidget(scroll, 1);
    m_err = small(QString(), 0.95, conv);
    m_err->setObjectName(QStringLiteral("tix.commentErr"));
    m_err->setStyleSheet(QStringLiteral("QLabel{color:#e03131;padding:4px 12px}"));
    convCol->addWidget(m_err);
    auto* bar = new QWidget(conv);
    bar->setAutoFillBackground(true);
    bar->setBackgroundRole(QPalette::Window);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(12, 8, 12, 8);
    auto* box = new QWidget(bar);
    auto* boxGrid = new QGridLayout(box);
    boxGrid->setContentsMargins(0, 0, 0, 0);
    m_reply = new QPlainTextEdit(box);
    m_reply->setAccessibleName(tr("Reply"));
    m_reply->setFixedHeight(replyMinHeight);
    // Tab moves on to the next control instead of typing a tab into the reply.
    m_reply->setTabChangesFocus(true);
    m_reply->installEventFilter(this);
    hideScrollBg(m_reply);
    m_placeholder = new QLabel(tr("Enter reply..."), box);
    m_placeholder->setForegroundRole(QPalette::PlaceholderText);
    // The placeholder lies over the editor in the same grid cell, so clicks have to pass through
    // it to reach the text.
    m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_placeholder->setContentsMargins(6, 4, 0, 0);
    boxGrid->addWidget(m_reply, 0, 0);
    boxGrid->addWidget(m_placeholder, 0, 0, Qt::AlignTop | Qt::AlignLeft);
    barRow->addWidget(box, 1);
    m_send = new QPushButton(bar);
    TabLook::setSymbolFace(m_send, QStringLiteral("⬆"), 22, QPalette::PlaceholderText);
    m_send->setAccessibleName(tr("Send"));
    m_send->setToolTip(tr("Send"));
    m_send->setCursor(Qt::PointingHandCursor);
    connect(m_send, &QPushButton::clicked, this, &TixDetailV::send);
    barRow->addWidget(m_send, 0, Qt::AlignBottom);
    convCol->addWidget(bar);
    m_stack->addWidget(conv);

    auto* failed = new QWidget(m_stack);
    auto* fcol = new QVBoxLayout(failed);
    fcol->addStretch(1);
    // Drawn in its amber, not a glyph a font may lack.
    auto* warn = new SymbolView(QStringLiteral("exclamationmark.triangle"), 30, failed);
    warn->setColor(QColor(0xf0, 0x8c, 0x00));
    fcol->addWidget(warn, 0, Qt::AlignCenter);
    auto* failedText = small(tr("Failed to load"), 0.95, failed);
    failedText->setForegroundRole(QPalette::PlaceholderText);
    failedText->setAlignment(Qt::AlignCenter);
    fcol->addWidget(failedText);
    fcol->addStretch(1);
    m_stack->addWidget(failed);

    // Command-Return sends; it does nothing while Send is disabled.
    auto* shortcut = new QShortcut(KeyMap::foldedSequence({KeyMap::Command, Qt::Key_Return}), this);
    // Active while the focus is in this view or one of its children, the reply box included, so
    // other panes keep their own use of the keys.
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] {
        if (m_send->isEnabled()) send();
    });
    connect(m_reply, &QPlainTextEdit::textChanged, this, [this] {
        fitReply();
        // The comparison breaks a circle: setting the model's text leads to refresh(), which may
        // set the editor's text, which signals a change here again.
        if (m_reply->toPlainText() != m_vm.newComment()) m_vm.setNewComment(m_reply->toPlainText());
    });
    // These signals change only the page shown and the reply bar, so the message widgets are left
    // as they are.
    for (auto sig : {&TixVM::isLoadingDetailChanged, &TixVM::newCommentChanged, &TixVM::isAddingCommentChanged,
                     &TixVM::commentErrChanged})
        connect(&vm, sig, this, &TixDetailV::refresh);
    connect(&vm, &TixVM::detailChanged, this, &TixDetailV::rebuild);
    // The model may already hold a detail or be loading one, and no signal will announce a state
    // reached before the connections.
    rebuild();
}

bool TixDetailV::eventFilter(QObject* watched, QEvent* event)
{
    // A new width wraps the reply's lines anew.
    if (watched == m_reply && event->type() == QEvent::Resize) fitReply();
    // The resize is only observed; the base class returns false, so the editor still handles the
    // event.
    return QWidget::eventFilter(watched, event);
}

void TixDetailV::fitReply()
{
    QTextDocument* doc = m_reply->document();
    auto* layout = qobject_cast<QPlainTextDocumentLayout*>(doc->documentLayout());
    if (!layout) return;
    // The plain-text layout gives its document height in lines, not pixels, so the pixel heights
    // of the blocks are added up, wrapped lines included.
    qreal text = 0;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next())
        text += layout->blockBoundingRect(block).height();
    // Two lines of 15.3 px with a margin of 4 and a frame of 1 give ceil(30.6 + 8) + 2 = 41 px.
    // Rounding up keeps the last line from being cut.
    const int wanted = int(std::ceil(text + 2 * doc->documentMargin())) + 2 * m_reply->frameWidth();
    // Past the maximum the box stops growing and its text scrolls.
    const int height = std::clamp(wanted, replyMinHeight, replyMaxHeight);
    // Setting a height resizes the editor, and the event filter then calls this method again;
    // leaving an equal height alone lets that end.
    if (m_reply->height() != height) m_reply->setFixedHeight(height);
}

void TixDetailV::rebuild()
{
    // A conversation that is shown or reloaded starts at the top.
    m_scroll->verticalScrollBar()->setValue(0);
    while (QLayoutItem* item = m_contentCol->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    const auto& detail = m_vm.detail();
    // The model's detail may belong to another ticket, which must not be drawn here. The ids are
    // compared as parsed values, so a difference in letter case does not matter. refresh() applies
    // the same test.
    if (detail && parseUuidText(detail->uuid) == parseUuidText(m_uuid)) {
        const QColor color = TixLook::statusColor(detail->status);
        auto* card = new QFrame(m_content);
        card->setAutoFillBackground(true);
        card->setBackgroundRole(QPalette::Button);
        card->setAccessibleName(detail->title);
        auto* row = new QHBoxLayout(card);
        auto* dot = new QLabel(card);
        dot->setFixedSize(8, 8);
        dot->setStyleSheet(dotStyle(color));
        row->addWidget(dot);
        auto* texts = new QVBoxLayout;
        auto* title = new QLabel(detail->title, card);
        title->setTextFormat(Qt::PlainText);
        QFont tf = title->font();
        tf.setBold(true);
        title->setFont(tf);
        texts->addWidget(title);
        const TixLook::Category cat = TixLook::category(detail->category);
        const QString metaText = cat.label + QStringLiteral(" · ") + fmtTime(detail->tsM);
        QLabel* meta = nullptr;
        // Without a symbol the category's character goes into the text itself, as in "? Question ·
        // " and the time.
        if (cat.symbol.isEmpty()) {
            meta = small(cat.face + u' ' + metaText, 0.85, card);
        } else {
            meta = new SymbolLabel(cat.symbol, 10, card);
            meta->setText(metaText);
            QFont f = meta->font();
            f.setPointSizeF(f.pointSizeF() * 0.85);
            meta->setFont(f);
        }
        meta->setForegroundRole(QPalette::PlaceholderText);
        texts->addWidget(meta);
        row->addLayout(texts);
        row->addStretch(1);
        auto* badge = small(TixLook::statusLabel(detail->status), 0.8, card);
        // One status colour serves both text and ground; the ground's alpha of 31 out of 255 makes
        // it a tint of about 12 percent.
        badge->setStyleSheet(QStringLiteral("QLabel{color:%1;background:rgba(%2,%3,%4,31);border-radius:4px;padding:2px 6px}")
                                 .arg(color.name())
                                 .arg(color.red())
                                 .arg(color.green())
                                 .arg(color.blue()));
        badge->setAccessibleName(TixLook::statusLabel(detail->status));
        row->addWidget(badge);
        m_contentCol->addWidget(card);
        if (!detail->content.isEmpty()) {
            auto* body = new QLabel(detail->content, m_content);
            body->setTextFormat(Qt::PlainText);
            body->setWordWrap(true);
            body->setTextInteractionFlags(Qt::TextSelectableByMouse);
            m_contentCol->addWidget(body);
        }
        if (!detail->comments.isEmpty()) {
            auto* cap = small(tr("Conversation"), 0.85, m_content);
            cap->setForegroundRole(QPalette::PlaceholderText);
            m_contentCol->addWidget(cap);
        }
        // Messages appear in the order the model holds them; nothing is sorted here.
        for (const TixComment& c : detail->comments) {
            const bool support = TixLook::isSupport(c.authorType);
            auto* line = new QHBoxLayout;
            auto* column = new QVBoxLayout;
            // A support reply's head: a drawn star before "Support", not a glyph a font may lack.
            auto* head = support ? scaled(new SymbolLabel(QStringLiteral("star.fill"), 10, m_content),
                                          tr("Support  ") + fmtTime(c.tsA), 0.8)
                                 : small(fmtTime(c.tsA), 0.8, m_content);
            head->setForegroundRole(QPalette::PlaceholderText);
            column->addWidget(head, 0, support ? Qt::AlignLeft : Qt::AlignRight);
            auto* bubble = new MessageBubble(c.content, support, m_content);
            bubble->setObjectName(support ? QStringLiteral("supportBubble") : QStringLiteral("ownBubble"));
            bubble->setAccessibleName(support ? tr("Support message") : tr("Your message"));
            bubble->setAccessibleDescription(c.content);
            // With an alignment the layout gives the bubble its hinted width instead of stretching
            // it across the column, so short messages get small bubbles.
            column->addWidget(bubble, 0, support ? Qt::AlignLeft : Qt::AlignRight);
            // The stretch pushes the user's messages to the right, and the fixed 40 px stay free
            // on the left however long the text is. Support messages mirror this below.
            if (!support) {
                line->addSpacing(40);
                line->addStretch(1);
            }
            line->addLayout(column);
            if (support) {
                line->addStretch(1);
                line->addSpacing(40);
            }
            m_contentCol->addLayout(line);
        }
        // Takes up the spare height, so a short conversation stays at the top instead of spreading
        // out.
        m_contentCol->addStretch(1);
    }
    refresh();
}

void TixDetailV::refresh()
{
    const auto& detail = m_vm.detail();
    // Loading is tested first, so a reload shows the loading page even while the model still holds
    // a matching detail.
    if (m_vm.isLoadingDetail())
        m_state = State::loading;
    else if (detail && parseUuidText(detail->uuid) == parseUuidText(m_uuid))
        m_state = State::conversation;
    else
        m_state = State::failed;
    m_stack->setCurrentIndex(int(m_state));
    m_err->setVisible(m_vm.commentErr().has_value());
    m_err->setText(m_vm.commentErr().value_or(QString()));
    // setPlainText() moves the cursor to the start and drops the undo history, so it runs only
    // when the model's text really differs, not after each typed character.
    if (m_reply->toPlainText() != m_vm.newComment()) m_reply->setPlainText(m_vm.newComment());
    m_placeholder->setVisible(m_vm.newComment().isEmpty());
    // Blank text cannot be sent, though the placeholder goes by the untrimmed text: a single space
    // hides it and leaves Send disabled.
    const bool hasText = !m_vm.newComment().trimmed().isEmpty();
    m_send->setEnabled(hasText && !m_vm.isAddingComment());
    // While the comment goes out the arrow gives way to an ellipsis, which every font has.
    m_send->setForegroundRole(hasText ? QPalette::Highlight : QPalette::PlaceholderText);
    TabLook::setSymbolFace(m_send, m_vm.isAddingComment() ? QStringLiteral("…") : QStringLiteral("⬆"), 22,
                           m_send->foregroundRole());
}

void TixDetailV::send()
{
    // The same condition as the button's, tested again so that no caller can send a blank reply or
    // a second one while the first is under way.
    if (m_vm.newComment().trimmed().isEmpty() || m_vm.isAddingComment()) return;
    // Progress and errors come back through the model's signals, which refresh() turns into the
    // ellipsis and the error line.
    auto task = m_vm.addComment(m_uuid);  // runs on its own
}

#include "moc_TixViews.cpp"
