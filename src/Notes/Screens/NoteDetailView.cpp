/*
 * Shows one Markdown note read-only, from its own copy of the note and of the search inputs. A new
 * tab value, new search inputs, a palette change or a change of pane focus each end in fill(),
 * which refreshes the frame and hands the body a complete set of properties. In the other
 * direction, checkbox clicks and match counts go out through the callbacks of m_ctx. A toggle does
 * not touch m_data, so the changed text shows only when updateTab() brings it.
 */
#include "Notes/Screens/NoteDetailView.h"

#include "Notes/Markdown/MdLinks.h"
#include "Notes/Markdown/SearchableTextView.h"
#include "Notes/Markdown/SelectableMdTextView.h"
#include "Notes/Screens/NoteRowFormat.h"
#include "Platform/Clock.h"
#include "Tabs/TabLook.h"

#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Lightness runs from 0 to 255, and the middle divides the two looks: a window of grey 32 counts
// as dark, one of grey 240 as light.
bool isDark(const QWidget* w)
{
    return w->palette().color(QPalette::Window).lightness() < 128;
}

}  // namespace

// The tab must hold note data, since it is dereferenced here for the copy. The prefix yields the
// object names "noteTitle", "noteDates" and "noteDetailFooter".
NoteDetailView::NoteDetailView(const DetailContentContext& context, QWidget* parent)
    : NoteDetailFrameV(context, Look{QStringLiteral("note"), true}, parent), m_data(*context.tab.noteData()),
      m_search(context.search)
{
    setObjectName(QStringLiteral("noteDetailView"));
    m_copyContent = headerButton(tr("Copy"), tr("Copy Content"), this);
    m_copyContent->setObjectName(QStringLiteral("copyContentButton"));
    connect(m_copyContent, &QToolButton::clicked, this, [this] {
        // What is copied is the Markdown source, not the rendered text.
        MdHooks::copySensitive(m_data.content);
        showCopied();
    });
    headerRow()->addWidget(m_copyContent);

    m_body = new SearchableTextView(this);
    m_body->setObjectName(QStringLiteral("noteBody"));
    m_body->setAccessibleName(tr("Note"));
    // The rendered text itself is what assistive technology meets: it carries the name too.
    m_body->markdownView()->setAccessibleName(tr("Note"));
    auto* bodyBox = new QWidget(this);
    auto* bc = new QVBoxLayout(bodyBox);
    bc->setContentsMargins(20, 12, 20, 12);
    bc->addWidget(m_body);
    setBody(bodyBox);
    connect(m_body, &SearchableTextView::checkboxToggled, this, [this](int line, bool checked) {
        if (m_ctx.onCheckboxToggle) m_ctx.onCheckboxToggle(line, checked);
    });
    connect(m_body, &SearchableTextView::matchCountChanged, this, [this](int count) {
        if (m_ctx.onDetailSearchCount) m_ctx.onDetailSearchCount(count);
    });
    // Comes last because fill() uses m_body and the frame's widgets without checking them.
    fill();
}

NoteDetailView::~NoteDetailView() = default;

bool NoteDetailView::bodyEditable() const
{
    // The tab holds a fetched and decrypted body: only then may an edit start from it.
    return NoteRowFormat::detailActions(m_data.item).edit;
}

void NoteDetailView::fill()
{
    fillFrame();
    datesLabel()->setForegroundRole(QPalette::PlaceholderText);

    const NoteItem& item = m_data.item;
    SearchableTextViewProps props;
    props.text = m_data.content;
    props.renderMarkdown = true;
    props.tabId = QStringLiteral("note_") + item.id;
    props.paneId = paneName(m_ctx.paneId);
    props.searchText = m_search.active ? m_search.query : QString();
    props.currentMatchIndex = m_search.matchIndex;
    props.navigateSignal = int(m_search.navigateSignal);
    props.isDark = isDark(this);
    // Skips the update when nothing the body shows has changed. A change of pane focus, for
    // instance, runs fill() only for the shortcut hint and should not disturb the text.
    // renderMarkdown is left out since it is constant here. navigateSignal is included so that a
    // new signal gets through even when the query and the match index stay the same.
    if (!(m_body->props().text == props.text && m_body->props().searchText == props.searchText
          && m_body->props().currentMatchIndex == props.currentMatchIndex
          && m_body->props().navigateSignal == props.navigateSignal && m_body->props().isDark == props.isDark
          && m_body->props().tabId == props.tabId))
        m_body->update(props);
}

// A palette event can arrive while the constructor is still running, before m_body exists; fill()
// would then dereference null.
void NoteDetailView::changeEvent(QEvent* e)
{
    NoteDetailFrameV::changeEvent(e);
    // Colours derived from the palette follow a switch between light and dark.
    if (e->type() == QEvent::PaletteChange && m_body) fill();
}

void NoteDetailView::setSearchInputs(const DetailSearchInputs& inputs)
{
    if (inputs == m_search) return;
    m_search = inputs;
    fill();
}

// Refuses a tab of another kind, without data or not Markdown, and leaves the view untouched in
// that case. Otherwise the context's tab and m_data change together, so the actions and the shown
// text belong to the same note.
bool NoteDetailView::updateTab(const DetailTabType& tab)
{
    if (tab.kind() != m_ctx.tab.kind() || !tab.noteData() || !tab.isMarkdownNote()) return false;
    m_ctx.tab = tab;
    m_data = *tab.noteData();
    fill();
    return true;
}

void NoteDetailView::showCopied()
{
    // The copy is confirmed in place for 1.5 s: a green checkmark. A second copy meanwhile does
    // not extend it; each copy's own timer ends the confirmation it started.
    const QColor green(52, 199, 89);  // the system green
    m_copyContent->setIcon(TabLook::symbolIcon(QStringLiteral("checkmark"), green, 12));
    m_copyContent->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_copyContent->setText(tr("Copied"));
    QPalette p = m_copyContent->palette();
    p.setColor(QPalette::ButtonText, green);
    m_copyContent->setPalette(p);
    // The view may be closed before the timer fires, so the callback holds a guarded pointer and
    // does nothing once it is null. The empty palette set at the end removes the green and lets
    // the button inherit its colours again.
    QPointer<NoteDetailView> self(this);
    Clock::shared().schedule(kCopiedMs, [self] {
        if (!self) return;
        self->m_copyContent->setIcon(QIcon());
        self->m_copyContent->setToolButtonStyle(Qt::ToolButtonTextOnly);
        self->m_copyContent->setText(tr("Copy"));
        self->m_copyContent->setPalette(QPalette());
    });
}

#include "moc_NoteDetailView.cpp"
