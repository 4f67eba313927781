/*
 * Builds a pane's content from its tab: a title, then either a note's text or a form of fields,
 * then a button for each action whose callback is set. For notes it also runs the search:
 * setSearchInputs() stores the inputs and decides whether runSearch() must count again or only the
 * current match moves. highlight() paints what m_matches and m_current hold, and revealCurrent()
 * scrolls to it, so both must follow any change of those two. Results go back to the pane through
 * the context's callbacks. Forms have no m_text and ignore the search.
 */
#include "Tabs/PlaceholderContentV.h"
#include "Tabs/DetailTabText.h"

#include "Tabs/DetailScrollBridge.h"
#include "Tabs/TabLook.h"

#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QVBoxLayout>

namespace {

using K = DetailTabType::Kind;

QString masked(const QString& secret)
{
    // A secret of 5 characters gives 5 bullets and one of 40 gives 12; an empty one stays empty,
    // so its row shows no value.
    return secret.isEmpty() ? QString() : QString(std::min<qsizetype>(secret.size(), 12), QChar(0x2022));
}

}  // namespace

PlaceholderContentV::PlaceholderContentV(const DetailContentContext& context, QWidget* parent)
    : DetailTabContentV(parent), m_ctx(context)
{
    setObjectName(QStringLiteral("PlaceholderContentV"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(20, 16, 20, 16);
    col->setSpacing(10);
    auto* title = new QLabel(m_ctx.tab.title(), this);
    title->setTextFormat(Qt::PlainText);
    title->setObjectName(QStringLiteral("contentTitle"));
    title->setFont(TabLook::font(this, 18, true));
    title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    col->addWidget(title);
    // Both builders append to layout(), so they must run after the title is added and before the
    // action row to land between them.
    if (m_ctx.tab.isMarkdownNote()) {
        buildNote();
    } else {
        buildFields();
    }

    auto* actions = new QHBoxLayout();
    actions->setSpacing(8);
    // The placeholder has no editor of its own: text typed into one could never be saved. Edit is
    // offered once the kind's editor screen is there.
    const K editKind = m_ctx.tab.pswdItem() ? K::editPswd : K::editNote;
    if (DetailScreens::hasFactory(editKind)) addAction(actions, QStringLiteral("edit"), detailTabText("Edit"), m_ctx.onEdit);
    const bool sharedWithUser = (m_ctx.tab.noteItem() && m_ctx.tab.noteItem()->shareId) ||
                                (m_ctx.tab.pswdItem() && m_ctx.tab.pswdItem()->shareId);
    addAction(actions, QStringLiteral("delete"), sharedWithUser ? detailTabText("Exit Share") : detailTabText("Delete"), m_ctx.onDelete);
    addAction(actions, QStringLiteral("history"), detailTabText("History"), m_ctx.onShowRevisions);
    addAction(actions, QStringLiteral("addSameDomain"), detailTabText("Add Password for This Site"), m_ctx.onAddSameDomain);
    actions->addStretch(1);
    // onDismiss takes precedence over onClose; with neither set, addAction() gets an empty
    // function and leaves the button out.
    addAction(actions, QStringLiteral("close"), detailTabText("Close"), m_ctx.onDismiss ? m_ctx.onDismiss : m_ctx.onClose);
    col->addLayout(actions);
}

QPushButton* PlaceholderContentV::addAction(QLayout* row, const QString& name, const QString& text,
                                            const std::function<void()>& fn)
{
    // An unset callback means the action is not offered: no button is made, and button() then
    // returns null for that name.
    if (!fn) return nullptr;
    auto* b = new QPushButton(text, this);
    b->setObjectName(name);
    b->setCursor(Qt::PointingHandCursor);
    // The callback is captured by value, because the reference passed in need not outlive this
    // call.
    connect(b, &QPushButton::clicked, this, [fn] { fn(); });
    row->addWidget(b);
    return b;
}

QPushButton* PlaceholderContentV::button(const QString& objectName) const
{
    return findChild<QPushButton*>(objectName);
}

bool PlaceholderContentV::isEditor() const
{
    return m_ctx.tab.kind() == K::editNote || m_ctx.tab.kind() == K::newNote;
}

QAbstractScrollArea* PlaceholderContentV::scrollArea() const
{
    if (m_text) return m_text;
    return m_scroll;
}

void PlaceholderContentV::buildNote()
{
    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("noteText"));
    m_text->setAccessibleName(m_ctx.tab.title());
    m_text->setPlainText(m_ctx.tab.noteData() ? m_ctx.tab.noteData()->content : QString());
    if (!isEditor()) {
        // A read-only view never takes the keyboard focus, so the page keys reach the pane.
        m_text->setReadOnly(true);
        m_text->setFocusPolicy(Qt::NoFocus);
    }
    new DetailScrollBridge(m_ctx.detailTabId, m_ctx.paneId, QStringLiteral("primary"), true, m_text->viewport());
    layout()->addWidget(m_text);
    // Connected after the first setPlainText(), so only later changes arrive here: typing, and
    // also the text that updateTab() puts in.
    connect(m_text, &QPlainTextEdit::textChanged, this, [this] {
        // Edits change what matches: count again and keep the current match where it can stay.
        if (m_hasInputs && m_inputs.active) runSearch(std::nullopt, false);
    });
}

void PlaceholderContentV::buildFields()
{
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("fieldsScroll"));
    // The body follows the width of the scroll area, which lets the word-wrapped values wrap again
    // when the pane is resized.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(m_scroll);
    auto* form = new QFormLayout(body);
    // A secret row (notes, a sheet's cells) is shown, never selectable: a mouse selection would
    // reach the primary selection and the label's menu would copy it in the open.
    const auto row = [&](const QString& label, const QString& value, bool secret = false) {
        auto* v = new QLabel(value, body);
        v->setTextFormat(Qt::PlainText);
        if (!secret) v->setTextInteractionFlags(Qt::TextSelectableByMouse);
        v->setWordWrap(true);
        form->addRow(label, v);
    };
    const DetailTabType& tab = m_ctx.tab;
    QString slot = QStringLiteral("primary");
    // The first kind of data the tab carries decides the rows, so the order of these checks
    // matters; a tab that matches none gets an empty form.
    if (const PswdData* d = tab.pswdData()) {
        row(detailTabText("Username"), d->item.username);
        row(detailTabText("Password"), masked(d->password));
        row(detailTabText("Website"), d->item.url);
        row(detailTabText("Notes"), d->notes, true);
        row(detailTabText("Version"), QString::number(d->item.version));
        // Only the kind pswd uses the slot "detail"; other kinds with password data keep
        // "primary". The slot must be settled before the bridge is made below.
        slot = tab.kind() == K::pswd ? QStringLiteral("detail") : slot;
    } else if (const NoteData* d = tab.noteData()) {
        row(detailTabText("Version"), QString::number(d->item.version));
        if (d->item.isSheet()) row(detailTabText("Sheet"), d->content, true);
    } else if (const NewTabState* s = tab.newTab()) {
        if (!s->prefillUrl.isEmpty()) row(detailTabText("Website"), s->prefillUrl);
    } else if (tab.kind() == K::pswdGroup) {
        row(detailTabText("Website"), tab.rootDomain());
    }
    new DetailScrollBridge(m_ctx.detailTabId, m_ctx.paneId, slot, true, body);
    m_scroll->setWidget(body);
    layout()->addWidget(m_scroll);
}

bool PlaceholderContentV::updateTab(const DetailTabType& tab)
{
    // Only note text can be replaced in place. False means nothing was changed here, as for a
    // form, whose rows are filled once when it is built.
    if (tab.kind() != m_ctx.tab.kind() || !m_text || !tab.noteData()) return false;
    m_ctx.tab = tab;
    // Setting the text resets the cursor and the undo history, so equal text is left alone. This
    // matters when an editor gets back what was just typed into it.
    if (m_text->toPlainText() != tab.noteData()->content) m_text->setPlainText(tab.noteData()->content);
    return true;
}

void PlaceholderContentV::setSearchInputs(const DetailSearchInputs& in)
{
    if (!m_text) return;
    // The old inputs are kept for the comparisons below, since the signals count only by having
    // changed.
    const DetailSearchInputs before = m_inputs;
    const bool first = !m_hasInputs;
    m_inputs = in;
    m_hasInputs = true;
    const bool requery = first || in.query != before.query || in.active != before.active;
    const bool newPlacement = in.placement && in.placement != before.placement;
    // Any other value leaves this empty, and runSearch() then falls back to the given match index.
    std::optional<DetailSearchPlacement> placement;
    if (in.placement == QLatin1String("next")) placement = DetailSearchPlacement::next;
    if (in.placement == QLatin1String("previous")) placement = DetailSearchPlacement::previous;
    if (in.placement == QLatin1String("keep")) placement = DetailSearchPlacement::keep;

    if (requery || newPlacement) {
        runSearch(isEditor() ? placement : std::nullopt, true);
    } else if (!isEditor() || in.matchIndex != before.matchIndex) {
        // The index may be out of step with the matches found here, so it is clamped: 7 with 3
        // matches becomes 2. An editor skips this while the index is unchanged, since a placement
        // may have chosen its current match.
        m_current = m_matches.isEmpty() ? 0 : std::clamp(in.matchIndex, 0, int(m_matches.size()) - 1);
        highlight();
    }
    // A signal of its own is needed because the index may not change: with a single match it stays
    // 0, yet the match must be scrolled back into view. The first call only records the signals,
    // so a value left from earlier neither scrolls nor takes the focus.
    if (in.navigateSignal != before.navigateSignal && !first) {
        m_current = m_matches.isEmpty() ? 0 : std::clamp(in.matchIndex, 0, int(m_matches.size()) - 1);
        highlight();
        revealCurrent();
    }
    if (in.contentFocusSignal != before.contentFocusSignal && !first && isEditor()) m_text->setFocus();
}

void PlaceholderContentV::runSearch(std::optional<DetailSearchPlacement> placement, bool reveal)
{
    // An inactive search counts as an empty query in an editor only; a read-only view uses its
    // query either way. With an empty query neither result callback is called.
    const QString query = m_inputs.active || !isEditor() ? m_inputs.query : QString();
    m_matches = findTextMatches(m_text->toPlainText(), query);
    const int count = int(m_matches.size());
    if (isEditor()) {
        if (placement) {
            // An editor searches from the start of its selection and reports the index it chose
            // along with the count; a read-only view follows the pane's index and reports the
            // count alone.
            m_current = matchIndexForPlacement(m_matches, m_text->textCursor().selectionStart(), *placement);
        } else {
            m_current = count > 0 ? std::clamp(m_inputs.matchIndex, 0, count - 1) : 0;
        }
        highlight();
        // Revealing moves the editor's cursor onto the match, so it is left out for keep and for a
        // recount after typing, where the cursor must stay put.
        if (reveal && placement && *placement != DetailSearchPlacement::keep) revealCurrent();
        if (!query.isEmpty() && m_ctx.onDetailSearchResult) m_ctx.onDetailSearchResult(count, m_current);
        return;
    }
    m_current = count > 0 ? std::clamp(m_inputs.matchIndex, 0, count - 1) : 0;
    highlight();
    if (reveal) revealCurrent();
    if (!query.isEmpty() && m_ctx.onDetailSearchCount) m_ctx.onDetailSearchCount(count);
}

void PlaceholderContentV::highlight()
{
    QList<QTextEdit::ExtraSelection> marks;
    for (int i = 0; i < m_matches.size(); ++i) {
        QTextEdit::ExtraSelection sel;
        // Extra selections are only painted over the text: they leave the document and its undo
        // history alone and emit no textChanged, which would start the search again. Setting an
        // empty list removes the old marks.
        sel.cursor = QTextCursor(m_text->document());
        sel.cursor.setPosition(int(m_matches[i].start));
        sel.cursor.setPosition(int(m_matches[i].start + m_matches[i].length), QTextCursor::KeepAnchor);
        sel.format.setBackground(i == m_current ? TabLook::orange() : QColor(0xff, 0xe5, 0x8f));
        sel.format.setForeground(Qt::black);
        marks << sel;
    }
    m_text->setExtraSelections(marks);
}

void PlaceholderContentV::revealCurrent()
{
    if (m_matches.isEmpty()) return;
    const TextMatch& m = m_matches[m_current];
    QTextCursor c(m_text->document());
    c.setPosition(int(m.start));
    c.setPosition(int(m.start + m.length), QTextCursor::KeepAnchor);
    // An editor selects the match, so the next placement starts from there; a read-only view only
    // scrolls.
    if (isEditor()) m_text->setTextCursor(c);
    const QRect r = m_text->cursorRect(c);
    if (!m_text->viewport()->rect().contains(r)) {
        m_text->verticalScrollBar()->setValue(std::max(0, c.block().firstLineNumber() - 3));
    }
}

#include "moc_PlaceholderContentV.cpp"
