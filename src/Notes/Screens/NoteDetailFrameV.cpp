/*
 * Builds the header and footer around a note once, then refills them from shownNote() each time
 * the derived class's fill() calls fillFrame(). The constructor cannot fill anything itself,
 * because the note comes from a pure virtual; the derived constructor places its body with
 * setBody() and then calls fill(). Later a change of pane focus leads back through fill(), while a
 * resize only fits the dates again. Clicks end in the callbacks of m_ctx, apart from sharing and
 * copying the link, which are handled here.
 */
#include "Notes/Screens/NoteDetailFrameV.h"

#include "Core/AppServices.h"
#include "Items/Views/ItemDeleteQuestion.h"
#include "Items/Views/ItemSharePopup.h"
#include "Notes/Screens/NoteRowFormat.h"
#include "Notes/Screens/NoteScreenLook.h"
#include "Notes/Screens/NoteScreenParts.h"
#include "Platform/NotificationHub.h"
#include "Sharing/Views/ShareBadge.h"
#include "Tabs/ScreenKeys.h"
#include "Tabs/TabLook.h"
#include "Tabs/TabNotifications.h"
#include "Tags/TagsMgr.h"
#include "Tags/Views/TagChip.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

NoteDetailFrameV::NoteDetailFrameV(const DetailContentContext& context, const Look& look, QWidget* parent)
    : DetailTabContentV(parent), m_ctx(context)
{
    setMinimumHeight(300);
    build(look);
    // The sender names the pane that now has the focus. An object of another type is ignored
    // rather than read as "not this pane", which would wrongly fade the shortcut hint.
    NotificationHub::shared().observe(TabNotifications::paneFocusChanged, this, [this](const Notification& n) {
        if (n.object.metaType() != QMetaType::fromType<PaneId>()) return;
        m_isPaneFocused = n.object.value<PaneId>() == m_ctx.paneId;
        fill();
    });
    m_keys = new ScreenKeys(this);
    // The condition asks for the focus as well as canEdit(), so with two panes open the key does
    // not start an edit in the one the user is not in.
    m_keys->bindDesigned(
        u"⌘E",
        [this] {
            if (m_ctx.onEdit) m_ctx.onEdit();
        },
        [this] { return m_isPaneFocused && canEdit(); });
}

NoteDetailFrameV::~NoteDetailFrameV() = default;

QToolButton* NoteDetailFrameV::headerButton(const QString& face, const QString& tip, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setText(face);
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// The result tells the caller whether the edit began. False means that nothing was called, so the
// request is still open.
bool NoteDetailFrameV::startEditAskedEarly()
{
    if (!canEdit()) return false;
    m_ctx.onEdit();
    return true;
}

// Callers invoke onEdit() right after this test, so it has to cover an empty callback as well as a
// body that may not be edited.
bool NoteDetailFrameV::canEdit() const
{
    return bodyEditable() && bool(m_ctx.onEdit);
}

// Reads the note from the context, not from shownNote(), which is still pure virtual while the
// base is being constructed. The tab must therefore carry note data already. The order in which
// widgets join m_column matters too: setBody() inserts by a fixed index.
void NoteDetailFrameV::build(const Look& look)
{
    const NoteItem& item = m_ctx.tab.noteData()->item;
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);

    auto* header = new QWidget(this);
    auto* hc = new QVBoxLayout(header);
    hc->setContentsMargins(20, 20, 20, 20);
    hc->setSpacing(4);
    auto* row1 = new QHBoxLayout;
    row1->setSpacing(8);
    // A long title gives up its end to an ellipsis, the whole title in its tooltip, rather than
    // widening the pane.
    m_title = new ElidedLineV(header);
    m_title->setObjectName(look.namePrefix + QStringLiteral("Title"));
    m_title->setFont(TabLook::font(header, 20, true));
    if (look.selectableTitle) m_title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row1->addWidget(m_title, 1);
    m_chips = new TagChipsRow(TagsMgr::shared(), item.tags, 3, false, header);
    m_chips->setObjectName(look.namePrefix + QStringLiteral("Tags"));
    row1->addWidget(m_chips);
    hc->addLayout(row1);

    // The dates have the whole line: beside the version or the sharing badges and buttons a
    // narrow pane (one of a split) would cut them. Each date stays whole; the two wrap apart.
    m_dates = new QLabel(header);
    m_dates->setObjectName(look.namePrefix + QStringLiteral("Dates"));
    m_dates->setFont(TabLook::font(header, 11));
    m_dates->setWordWrap(true);
    hc->addWidget(m_dates);

    auto* row2 = new QHBoxLayout;
    m_headerRow = row2;
    row2->setSpacing(12);
    m_version = headerButton(QString(), tr("View revision history"), header);
    m_version->setObjectName(QStringLiteral("versionButton"));
    m_version->setFont(TabLook::font(header, 11));
    connect(m_version, &QToolButton::clicked, this, [this] {
        if (m_ctx.onShowRevisions) m_ctx.onShowRevisions();
    });
    row2->addWidget(m_version);
    row2->addStretch(1);
    // An empty spec only holds the place; fillFrame() sets the real one or hides the badge.
    m_ownerBadge = new ShareBadgeView(ShareBadgeSpec{}, header);
    m_ownerBadge->setObjectName(QStringLiteral("ownerBadge"));
    row2->addWidget(m_ownerBadge);
    m_recipientsSlot = new QWidget(header);
    m_recipientsSlot->setLayout(new QHBoxLayout);
    m_recipientsSlot->layout()->setContentsMargins(0, 0, 0, 0);
    row2->addWidget(m_recipientsSlot);
    m_share = headerButton(tr("Share"), tr("Share"), header);
    m_share->setObjectName(QStringLiteral("shareButton"));
    connect(m_share, &QToolButton::clicked, this, &NoteDetailFrameV::openShare);
    row2->addWidget(m_share);
    m_copyLink = headerButton(tr("Link"), tr("Copy Share Link"), header);
    m_copyLink->setObjectName(QStringLiteral("copyLinkButton"));
    connect(m_copyLink, &QToolButton::clicked, this, &NoteDetailFrameV::copyLink);
    row2->addWidget(m_copyLink);
    hc->addLayout(row2);
    m_column->addWidget(header);
    m_column->addWidget(NoteScreenLook::divider(this));
    // The kind's body goes here (setBody).
    m_column->addWidget(NoteScreenLook::divider(this));

    m_footer = new QWidget(this);
    m_footer->setObjectName(look.namePrefix + QStringLiteral("DetailFooter"));
    m_footer->setAutoFillBackground(true);
    // The half-transparent background is worked out from the current palette, so it sits in a
    // callback instead of being set once.
    TabLook::followPalette(m_footer, [f = m_footer] {
        QPalette fp = f->palette();
        fp.setColor(QPalette::Window, TabLook::withAlpha(TabLook::controlBackground(f), 0.5));
        f->setPalette(fp);
    });
    auto* fr = new QHBoxLayout(m_footer);
    fr->setContentsMargins(20, 12, 20, 12);
    fr->setSpacing(16);
    m_destructive = new QPushButton(m_footer);
    m_destructive->setObjectName(QStringLiteral("destructiveButton"));
    connect(m_destructive, &QPushButton::clicked, this, &NoteDetailFrameV::askDestructive);
    fr->addWidget(m_destructive);
    fr->addStretch(1);
    m_edit = new QPushButton(tr("Edit"), m_footer);
    m_edit->setObjectName(QStringLiteral("editButton"));
    m_edit->setAccessibleName(tr("Edit"));
    m_edit->setToolTip(tr("Edit (%1)").arg(NoteScreenLook::hint(u"⌘E")));
    // Asks again at the click, because the button's visibility dates from the last fill.
    connect(m_edit, &QPushButton::clicked, this, [this] {
        if (canEdit()) m_ctx.onEdit();
    });
    fr->addWidget(m_edit);
    m_editHint = new QLabel(NoteScreenLook::hint(u"⌘E"), m_footer);
    m_editHint->setFont(TabLook::font(m_footer, 10));
    fr->addWidget(m_editHint);
    m_column->addWidget(m_footer);
}

// build() leaves header, divider, divider and footer at 0 to 3. Inserting at 2 moves the second
// divider to 3 and the footer to 4. The stretch of 1 gives the body the spare height. A second
// call would add another body beside the first, not replace it.
void NoteDetailFrameV::setBody(QWidget* body)
{
    // After the header and its divider.
    m_column->insertWidget(2, body, 1);
}

// Can run any number of times: it sets each widget from the note and the callbacks as they are
// now, so nothing depends on what the previous fill left.
void NoteDetailFrameV::fillFrame()
{
    const NoteItem& item = shownNote().item;
    const NoteRowFormat::DetailActions actions = NoteRowFormat::detailActions(item);
    m_title->setLine(item.title);
    fitDates();
    // The history arrow is drawn (before the version: a tool button puts its icon first) rather
    // than a glyph a font may lack.
    TabLook::setSymbol(m_version, QStringLiteral("arrow.counterclockwise"), QStringLiteral("v%1").arg(item.version), 12);
    m_version->setEnabled(bool(m_ctx.onShowRevisions));

    const NoteScreenParts& parts = NoteScreenParts::shared();
    m_chips->setTagIds(item.tags);
    if (const std::optional<ShareBadgeSpec> badge = shareBadgeSpec(item.shareFields(), ShareBadgePlace::detailHeader)) {
        m_ownerBadge->setSpec(*badge);
        m_ownerBadge->setVisible(true);
    } else {
        m_ownerBadge->setVisible(false);
    }
    // The badges are made on the first fill that wants them and then kept; the count test stops
    // later fills from adding a second set. Those only show or hide the slot.
    if (m_recipientsSlot->layout()->count() == 0 && actions.recipientBadges && parts.recipientBadges)
        m_recipientsSlot->layout()->addWidget(parts.recipientBadges(item.id, m_recipientsSlot));
    m_recipientsSlot->setVisible(actions.recipientBadges);
    // Both are needed: a note whose actions include sharing, and a factory for the form. Without
    // the factory openShare() would have nothing to open.
    m_share->setVisible(actions.share && bool(parts.shareSend));

    m_destructive->setText(actions.destructiveIsExit ? tr("Exit Share") : tr("Delete"));
    m_destructive->setAccessibleName(m_destructive->text());
    m_destructive->setVisible(bool(m_ctx.onDelete));
    const bool edit = canEdit();
    m_edit->setVisible(edit);
    m_editHint->setVisible(edit);
    // The secondary text role, or nothing while the pane is not focused (the hint keeps its room).
    m_editHint->setForegroundRole(QPalette::PlaceholderText);
    // A default palette sets no colour of its own. Once the focus is back, assigning it drops the
    // transparent colour and the label inherits its parent's again.
    QPalette hp;
    if (!m_isPaneFocused) hp.setColor(QPalette::PlaceholderText, Qt::transparent);
    m_editHint->setPalette(hp);
}

// Compares the widest single date with the label's width, since the label may break the line
// between dates. With dates 150 and 160 pixels wide, a label of 180 keeps both whole on two lines;
// at 140 the 160 no longer fits, so the non-breaking spaces become plain ones and the label can
// wrap inside a date. The separator split on here must match the one in detailDatesLine().
void NoteDetailFrameV::fitDates()
{
    const NoteItem& item = shownNote().item;
    const QString line = NoteRowFormat::detailDatesLine(item.createdAt, item.updatedAt);
    // Each date is kept whole on a line; in a pane too narrow for one date, the date wraps at its
    // spaces rather than being cut.
    int widest = 0;
    for (const QString& date : line.split(QStringLiteral("  ·  ")))
        widest = std::max(widest, m_dates->fontMetrics().horizontalAdvance(date));
    // Until the label has been given a size its width means nothing, so the dates stay whole; the
    // resize that follows decides properly.
    const bool whole = widest <= m_dates->contentsRect().width() || !m_dates->testAttribute(Qt::WA_Resized);
    m_dates->setText(whole ? line : QString(line).replace(QChar(0x00A0), QLatin1Char(' ')));
}

// The choice is made again from the note's dates, not from the label's text, whose non-breaking
// spaces may already have been replaced in a narrower pane.
void NoteDetailFrameV::resizeEvent(QResizeEvent* e)
{
    DetailTabContentV::resizeEvent(e);
    fitDates();
}

// Takes the wording from the same flag as the button's label, so the question matches what was
// pressed. The answer arrives later in the callback, which first clears m_confirm so that
// confirmation() stops returning a closed question. Deleting and leaving a share both end in
// onDelete.
void NoteDetailFrameV::askDestructive()
{
    const bool exit = NoteRowFormat::detailActions(shownNote().item).destructiveIsExit;
    m_confirm = ItemDeleteQuestion::open(
        this, exit,
        {tr("Delete Note"), tr("Are you sure you want to delete this note? This action cannot be undone."),
         tr("Exit this shared note?")},
        [this](bool confirmed) {
            m_confirm = nullptr;
            if (confirmed && m_ctx.onDelete) m_ctx.onDelete();
        });
}

// The safe id is read at the click, so the link carries the safe that is current then.
void NoteDetailFrameV::copyLink()
{
    const QString link = NoteRowFormat::itemLink(shownNote().item, AppServices::session().currSafeId);
    QClipboard* board = QGuiApplication::clipboard();
    board->clear();
    board->setText(link);
    showSuccessBanner(tr("Link copied"));
}

void NoteDetailFrameV::openShare()
{
    const auto& make = NoteScreenParts::shared().shareSend;
    if (!make) return;
    const NoteData& d = shownNote();
    // Holds references, not copies: the factory belongs to the shared NoteScreenParts and the note
    // to the view, so both must still exist when the popup's content is made.
    ItemSharePopup::open(this, m_share, [&make, &d](std::function<void()> close, QWidget* popup) {
        return make(d.item.id, d.fileKeyData, std::move(close), popup);
    });
}

#include "moc_NoteDetailFrameV.cpp"
