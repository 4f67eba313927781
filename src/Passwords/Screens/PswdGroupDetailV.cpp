/*
 * Builds the tab for one root domain: a fixed header over a stack that has one page per state.
 * PswdGroupVM holds the data and does the work; the buttons call into it, and its changed signal
 * runs refresh(), which picks the page and fills it. Showing the pane asks for a load and hiding
 * it cancels the fetch. The cards, their Delete buttons and their Edit buttons sit in three lists
 * that share one index, so they have to be cleared and filled together.
 */
#include "Passwords/Screens/PswdGroupDetailV.h"

#include "Items/Views/ItemDeleteQuestion.h"
#include "Passwords/PswdsVM.h"
#include "Passwords/Screens/FaviconView.h"
#include "Passwords/Screens/PswdCardV.h"
#include "Passwords/Screens/PswdGroupVM.h"
#include "Tabs/DetailScrollBridge.h"
#include "Tabs/TabLook.h"
#include "Tabs/TabPlaceholders.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QShowEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Makes an empty page and hands its layout back through the reference. It puts in just the upper
// stretch: the caller adds the widgets and then a closing stretch, and without that one the
// content would sink to the bottom instead of standing in the middle.
QWidget* pswdGroupStateView(const QString& name, QWidget* parent, QVBoxLayout*& layout)
{
    auto* w = new QWidget(parent);
    w->setObjectName(name);
    layout = new QVBoxLayout(w);
    layout->setSpacing(16);
    layout->addStretch(1);
    return w;
}

// Plain text is set explicitly because a QLabel otherwise guesses the format, and a message that
// contains tags would be drawn as markup.
QLabel* pswdGroupCentred(const QString& text, double size, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(TabLook::font(parent, size));
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    // A palette role, not a colour taken now: it follows a switch between light and dark.
    l->setForegroundRole(QPalette::PlaceholderText);
    return l;
}

}  // namespace

PswdGroupDetailV::PswdGroupDetailV(PswdsVM& vm, const DetailContentContext& context, QWidget* parent)
    : DetailTabContentV(parent), m_ctx(context)
{
    setObjectName(QStringLiteral("pswdGroupView"));
    setMinimumHeight(400);
    const QString rootDomain = context.tab.rootDomain();
    // The callbacks hold a QPointer instead of a bare this: it turns null when the pane is
    // destroyed, so a late call does nothing.
    QPointer<PswdGroupDetailV> self(this);
    m_group = new PswdGroupVM(vm, rootDomain, [self] {
        if (self && self->m_ctx.onClose) self->m_ctx.onClose();
    }, this);

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    // Header.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(20, 20, 20, 20);
    header->setSpacing(16);
    header->addWidget(new FaviconView(rootDomain, rootDomain, 48, this));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    auto* domain = new QLabel(rootDomain, this);
    domain->setObjectName(QStringLiteral("groupDomain"));
    domain->setTextFormat(Qt::PlainText);
    QFont bold = TabLook::font(this, 20);
    bold.setBold(true);
    domain->setFont(bold);
    titles->addWidget(domain);
    m_count = pswdGroupCentred(QString(), 13, this);
    m_count->setObjectName(QStringLiteral("groupCount"));
    // Undoes the helper's centring, so that the count lines up with the left edge of the domain
    // above it.
    m_count->setAlignment(Qt::AlignLeft);
    titles->addWidget(m_count);
    header->addLayout(titles, 1);
    m_add = pswdHeaderButton(QStringLiteral("+"), tr("Add Password"), false, this);
    m_add->setObjectName(QStringLiteral("addPswdButton"));
    connect(m_add, &QToolButton::clicked, m_group, &PswdGroupVM::addPassword);
    header->addWidget(m_add);
    m_refresh = pswdHeaderButton(QStringLiteral("↻"), tr("Refresh"), false, this);
    m_refresh->setObjectName(QStringLiteral("groupRefreshButton"));
    connect(m_refresh, &QToolButton::clicked, m_group, &PswdGroupVM::loadGroup);
    header->addWidget(m_refresh);
    col->addLayout(header);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    col->addWidget(divider);

    m_stack = new QStackedWidget(this);
    // One variable serves the three pages made by pswdGroupStateView(): each call points it at the
    // new page's layout, so a page has to be filled before the next one is made.
    QVBoxLayout* l = nullptr;
    // Waiting.
    m_waiting = pswdGroupStateView(QStringLiteral("groupWaitingView"), m_stack, l);
    {
        auto* busy = new QProgressBar(m_waiting);
        // An empty range makes the bar a busy indicator without a percentage; the accessible name
        // below says in words what it stands for.
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setMaximumWidth(160);
        busy->setAccessibleName(tr("Waiting for mobile to decrypt..."));
        l->addWidget(busy, 0, Qt::AlignHCenter);
        l->addWidget(pswdGroupCentred(tr("Waiting for mobile to decrypt..."), 16, m_waiting));
        m_cancel = new QPushButton(tr("Cancel"), m_waiting);
        m_cancel->setObjectName(QStringLiteral("groupCancelButton"));
        connect(m_cancel, &QPushButton::clicked, m_group, &PswdGroupVM::cancelAndClose);
        l->addWidget(m_cancel, 0, Qt::AlignHCenter);
        l->addStretch(1);
    }
    m_stack->addWidget(m_waiting);
    // Phone authorisation.
    m_authCard = new TabAuthWaitingCard(context.unlockState, rootDomain, {}, [self] {
        if (self) self->m_group->cancelAndClose();
    }, m_stack);
    m_stack->addWidget(m_authCard);
    // Failed.
    m_error = pswdGroupStateView(QStringLiteral("groupErrorView"), m_stack, l);
    {
        auto* symbol = new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 40, m_error);
        symbol->setColor(TabLook::orange());
        symbol->setFixedSize(44, 44);
        l->addWidget(symbol, 0, Qt::AlignHCenter);
        m_errorText = pswdGroupCentred(QString(), 14, m_error);
        m_errorText->setObjectName(QStringLiteral("groupErrorText"));
        l->addWidget(m_errorText);
        m_tryAgain = new QPushButton(tr("Try Again"), m_error);
        m_tryAgain->setObjectName(QStringLiteral("groupTryAgainButton"));
        connect(m_tryAgain, &QPushButton::clicked, m_group, &PswdGroupVM::loadGroup);
        l->addWidget(m_tryAgain, 0, Qt::AlignHCenter);
        l->addStretch(1);
    }
    m_stack->addWidget(m_error);
    // Cards.
    auto* scroll = new QScrollArea(m_stack);
    scroll->setObjectName(QStringLiteral("groupCardsView"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    m_cardsLayout = new QVBoxLayout(content);
    m_cardsLayout->setContentsMargins(20, 20, 20, 20);
    m_cardsLayout->setSpacing(16);
    // This stretch has to stay the last item: it keeps a few cards at the top, and rebuildCards()
    // inserts in front of it.
    m_cardsLayout->addStretch(1);
    auto* bridge = new DetailScrollBridge(QStringLiteral("pswdgroup_") + rootDomain, context.paneId,
                                          QStringLiteral("primary"), true, content);
    // The bridge takes no room: it has no size and is not in the layout, and as a child of the
    // content it is destroyed with it.
    bridge->setFixedSize(0, 0);
    scroll->setWidget(content);
    m_cardsView = scroll;
    m_stack->addWidget(m_cardsView);
    // Empty.
    m_empty = pswdGroupStateView(QStringLiteral("groupEmptyView"), m_stack, l);
    {
        auto* symbol = new SymbolView(QStringLiteral("key.fill"), 40, m_empty);
        symbol->setColor(TabLook::secondary(this));
        symbol->setFixedSize(44, 44);
        l->addWidget(symbol, 0, Qt::AlignHCenter);
        l->addWidget(pswdGroupCentred(tr("No passwords found"), 14, m_empty));
        l->addStretch(1);
    }
    m_stack->addWidget(m_empty);
    col->addWidget(m_stack, 1);

    connect(m_group, &PswdGroupVM::changed, this, &PswdGroupDetailV::refresh);
    // The signal reports later changes only; without this first call the count would stay blank
    // until one came.
    refresh();
}

PswdGroupDetailV::~PswdGroupDetailV() = default;

// The pane is bound to its domain at construction, so it can accept only a tab of the same kind
// and domain, and then has nothing to change. The kind is tested first, so the domain of another
// kind of tab is not asked for.
bool PswdGroupDetailV::updateTab(const DetailTabType& tab)
{
    return tab.kind() == DetailTabType::Kind::pswdGroup && tab.rootDomain() == m_group->rootDomain();
}

QWidget* PswdGroupDetailV::currentStateView() const
{
    return m_stack->currentWidget();
}

// The index is the card's place in cards(); one outside the list gives nullptr.
QToolButton* PswdGroupDetailV::deleteButton(int card) const
{
    return card >= 0 && card < m_deleteButtons.size() ? m_deleteButtons[card] : nullptr;
}

QToolButton* PswdGroupDetailV::editButton(int card) const
{
    return card >= 0 && card < m_editButtons.size() ? m_editButtons[card] : nullptr;
}

void PswdGroupDetailV::showEvent(QShowEvent* e)
{
    DetailTabContentV::showEvent(e);
    // Spontaneous events come from the window system, such as restoring a minimised window; they
    // start no new load. Being shown by the program, as on a switch of tabs, does.
    if (!e->spontaneous()) m_group->loadGroup();
}

void PswdGroupDetailV::hideEvent(QHideEvent* e)
{
    DetailTabContentV::hideEvent(e);
    // The counterpart of showEvent(): minimising the window leaves a running fetch alone.
    if (!e->spontaneous()) m_group->cancelFetch();
}

// Runs on each changed signal, so it has to bear being repeated in the same state. The count and
// the Refresh button are set for every state, as the header stays in view over all pages.
void PswdGroupDetailV::refresh()
{
    m_count->setText(tr("%1 passwords").arg(m_group->pswdCount()));
    m_refresh->setEnabled(!m_group->isLoading());
    switch (m_group->state()) {
    case PswdGroupVM::State::loading:
        m_stack->setCurrentWidget(m_ctx.unlockState.kind == UnlockState::Kind::waiting
                                      ? static_cast<QWidget*>(m_authCard)
                                      : m_waiting);
        break;
    case PswdGroupVM::State::failed:
        // A failure without a message still shows its page, with an empty text above Try Again.
        m_errorText->setText(m_group->loadErr().value_or(QString()));
        m_stack->setCurrentWidget(m_error);
        break;
    case PswdGroupVM::State::cards:
        rebuildCards();
        m_stack->setCurrentWidget(m_cardsView);
        break;
    case PswdGroupVM::State::empty:
        m_stack->setCurrentWidget(m_empty);
        break;
    }
}

void PswdGroupDetailV::rebuildCards()
{
    const QList<PswdData> cards = m_group->cards();
    // Cards of the same passwords in the same order are refreshed in place (a revealed password
    // stays revealed).
    bool same = cards.size() == m_cards.size();
    // Ids are compared place by place, and the size test before keeps the index in range. Going
    // from A, B to B, A already differs at 0, so all the cards are built anew.
    for (int i = 0; same && i < cards.size(); ++i) same = m_cards[i]->data().item.id == cards[i].item.id;
    if (same) {
        for (int i = 0; i < cards.size(); ++i) {
            m_cards[i]->setData(cards[i]);
            const PswdItem& item = cards[i].item;
            // Set again here because the permission or the decryption result can change while the
            // id stays the same.
            m_editButtons[i]->setVisible(!(item.sharePerm == QStringLiteral("r")) && !item.isDecFailed);
        }
        return;
    }
    // Deletion waits for the event loop, so a card whose button is still handling its click stays
    // valid. The lists are emptied at once, so that no lookup finds an old card; the buttons go
    // with their card.
    for (PswdCardV* c : std::as_const(m_cards)) c->deleteLater();
    m_cards.clear();
    m_deleteButtons.clear();
    m_editButtons.clear();
    QWidget* content = m_cardsLayout->parentWidget();
    for (const PswdData& data : cards) {
        auto* card = new PswdCardV(data, false, content);
        const bool sharedIn = data.item.shareId.has_value();
        const QString id = data.item.id;
        // Looks the password up by id at the moment of the click, since setData() may have
        // replaced what the card was built with. The result is a copy, or nullopt once the card is
        // gone, and the click then does nothing.
        const auto current = [this, id]() -> std::optional<PswdData> {
            for (PswdCardV* c : std::as_const(m_cards))
                if (c->data().item.id == id) return c->data();
            return std::nullopt;
        };
        QToolButton* del = pswdHeaderButton(sharedIn ? QStringLiteral("⇥") : QStringLiteral("🗑"),
                                            sharedIn ? tr("Exit Share") : tr("Delete"), true, card);
        del->setObjectName(QStringLiteral("cardDeleteButton"));
        connect(del, &QToolButton::clicked, this, [this, current] {
            if (const auto d = current()) askDelete(*d);
        });
        card->actionsRow()->addWidget(del);
        QToolButton* edit = pswdHeaderButton(QStringLiteral("✎"), tr("Edit"), false, card);
        edit->setObjectName(QStringLiteral("cardEditButton"));
        edit->setVisible(!(data.item.sharePerm == QStringLiteral("r")) && !data.item.isDecFailed);
        connect(edit, &QToolButton::clicked, this, [this, current] {
            if (const auto d = current()) m_group->openEditTab(*d);
        });
        card->actionsRow()->addWidget(edit);
        connect(card, &PswdCardV::revisionsRequested, this, [this, current] {
            if (const auto d = current()) m_group->openRevisionTab(*d);
        });
        // Goes in just before the stretch: with the stretch alone count() is 1, so the first card
        // lands at 0 and the second at 1.
        m_cardsLayout->insertWidget(m_cardsLayout->count() - 1, card);
        m_cards << card;
        m_deleteButtons << del;
        m_editButtons << edit;
    }
}

// The answer arrives later through the callback. It holds its own copy of the data, so a rebuild
// of the cards while the question is open does not change which password is meant.
void PswdGroupDetailV::askDelete(const PswdData& data)
{
    m_confirm = ItemDeleteQuestion::open(
        this, data.item.shareId.has_value(),
        {tr("Delete Password"), tr("Are you sure you want to delete \"%1\"?").arg(data.item.title),
         tr("Exit this shared password?")},
        [this, data](bool confirmed) {
            // Cleared before the deletion starts, so confirmation() no longer reports a question
            // that has been answered.
            m_confirm = nullptr;
            if (confirmed) m_group->deletePassword(data);
        });
}

#include "moc_PswdGroupDetailV.cpp"
