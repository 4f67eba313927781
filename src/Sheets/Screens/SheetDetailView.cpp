#include "Sheets/Screens/SheetDetailView.h"

#include "Core/AppServices.h"
#include "Notes/Screens/NoteRowFormat.h"
#include "Notes/Screens/NoteScreenLook.h"
#include "Notes/Screens/NoteScreenParts.h"
#include "Platform/EventTarget.h"
#include "Tabs/ScreenKeys.h"
#include "Platform/NotificationHub.h"
#include "Sharing/Views/ShareBadge.h"
#include "Sheets/Grid/SheetArchiveGridView.h"
#include "Sheets/Grid/SheetReadGridView.h"
#include "Sheets/Screens/SheetTabBarView.h"
#include "Sheets/SheetFmt.h"
#include "Tabs/DetailViewportStore.h"
#include "Tabs/SecretText.h"
#include "Tabs/TabLook.h"
#include "Tabs/TabNotifications.h"
#include "Tags/TagsMgr.h"
#include "Tags/Views/TagChip.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QToolButton* sheetDetailIconButton(const QString& face, const QString& tip, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setText(face);
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

}  // namespace

SheetDetailView::SheetDetailView(const DetailContentContext& context, QWidget* parent)
    : DetailTabContentV(parent), m_ctx(context), m_vm(new SheetDetailVM(*context.tab.noteData(), this))
{
    setObjectName(QStringLiteral("sheetDetailView"));
    setMinimumHeight(300);
    build();
    fill();
    NotificationHub::shared().observe(TabNotifications::paneFocusChanged, this, [this](const Notification& n) {
        if (n.object.metaType() != QMetaType::fromType<PaneId>()) return;
        m_isPaneFocused = n.object.value<PaneId>() == m_ctx.paneId;
        fill();
    });
    m_keys = new ScreenKeys(this);
    m_keys->bindDesigned(
        u"⌘E",
        [this] {
            if (m_ctx.onEdit) m_ctx.onEdit();
        },
        [this] { return m_isPaneFocused && m_vm->canEdit() && bool(m_ctx.onEdit); });
    connect(m_vm, &SheetDetailVM::changed, this, &SheetDetailView::fill);
}

SheetDetailView::~SheetDetailView()
{
    if (m_monitoring) qApp->removeEventFilter(this);
}

void SheetDetailView::build()
{
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto* header = new QWidget(this);
    auto* hc = new QVBoxLayout(header);
    hc->setContentsMargins(20, 20, 20, 20);
    hc->setSpacing(4);
    auto* row1 = new QHBoxLayout;
    row1->setSpacing(8);
    m_title = new QLabel(header);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setObjectName(QStringLiteral("sheetTitle"));
    m_title->setFont(TabLook::font(header, 20, true));
    row1->addWidget(m_title, 1);
    m_chips = new TagChipsRow(TagsMgr::shared(), m_vm->noteData().item.tags, 3, false, header);
    row1->addWidget(m_chips);
    hc->addLayout(row1);

    auto* row2 = new QHBoxLayout;
    row2->setSpacing(12);
    m_dates = new QLabel(header);
    m_dates->setObjectName(QStringLiteral("sheetDates"));
    m_dates->setFont(TabLook::font(header, 11));
    row2->addWidget(m_dates);
    m_version = sheetDetailIconButton(QString(), tr("View revision history"), header);
    m_version->setObjectName(QStringLiteral("versionButton"));
    m_version->setFont(TabLook::font(header, 11));
    connect(m_version, &QToolButton::clicked, this, [this] {
        if (m_ctx.onShowRevisions) m_ctx.onShowRevisions();
    });
    row2->addWidget(m_version);
    row2->addStretch(1);
    m_ownerBadge = new ShareBadgeView(ShareBadgeSpec{}, header);
    row2->addWidget(m_ownerBadge);
    m_recipientsSlot = new QWidget(header);
    m_recipientsSlot->setLayout(new QHBoxLayout);
    m_recipientsSlot->layout()->setContentsMargins(0, 0, 0, 0);
    row2->addWidget(m_recipientsSlot);
    m_share = sheetDetailIconButton(tr("Share"), tr("Share"), header);
    m_share->setObjectName(QStringLiteral("shareButton"));
    connect(m_share, &QToolButton::clicked, this, [this] {
        const auto& make = NoteScreenParts::shared().shareSend;
        if (!make) return;
        auto* popup = new QWidget(this, Qt::Popup);
        popup->setAttribute(Qt::WA_DeleteOnClose);
        auto* layout = new QVBoxLayout(popup);
        QPointer<QWidget> guard(popup);
        const NoteData& d = m_vm->noteData();
        layout->addWidget(make(d.item.id, d.fileKeyData, [guard] {
            if (guard) guard->close();
        }, popup));
        popup->adjustSize();
        popup->move(m_share->mapToGlobal(QPoint(0, m_share->height())));
        popup->show();
    });
    row2->addWidget(m_share);
    m_copyLink = sheetDetailIconButton(tr("Link"), tr("Copy Share Link"), header);
    m_copyLink->setObjectName(QStringLiteral("copyLinkButton"));
    connect(m_copyLink, &QToolButton::clicked, this, &SheetDetailView::copyLink);
    row2->addWidget(m_copyLink);
    hc->addLayout(row2);
    col->addWidget(header);
    col->addWidget(NoteScreenLook::divider(this));

    m_body = new QStackedWidget(this);
    m_sheetPage = new QWidget(m_body);
    auto* sc = new QVBoxLayout(m_sheetPage);
    sc->setContentsMargins(0, 0, 0, 0);
    sc->setSpacing(0);
    SheetTabBarVM::Actions actions;
    actions.setActiveIdx = [this](int i) { m_vm->selectTab(i); };
    actions.setShowArchive = [this](bool show) { m_vm->setShowArchive(show); };
    m_tabBar = new SheetTabBarView(false, actions, m_sheetPage);
    sc->addWidget(m_tabBar);
    m_tabDivider = NoteScreenLook::divider(m_sheetPage);
    sc->addWidget(m_tabDivider);
    m_gridStack = new QStackedWidget(m_sheetPage);
    m_grid = new SheetReadGridView(m_gridStack);
    m_grid->setObjectName(QStringLiteral("sheetReadGrid"));
    m_grid->setAccessibleName(tr("Spreadsheet"));
    m_grid->setFocusPolicy(Qt::StrongFocus);
    m_gridStack->addWidget(m_grid);
    m_archive = new SheetArchiveGridView(SheetMeta::makeDefault(1), std::nullopt, m_gridStack);
    m_archive->setObjectName(QStringLiteral("sheetArchiveGrid"));
    m_archive->setAccessibleName(tr("Archived rows"));
    m_gridStack->addWidget(m_archive);
    sc->addWidget(m_gridStack, 1);
    m_body->addWidget(m_sheetPage);
    connect(m_grid, &SheetReadGridView::cellTapped, m_vm, &SheetDetailVM::cellTapped);
    connect(m_grid, &SheetReadGridView::cellShiftTapped, m_vm, &SheetDetailVM::cellShiftTapped);
    connect(m_grid, &SheetReadGridView::cellCmdTapped, m_vm, &SheetDetailVM::cellCmdTapped);
    m_grid->installEventFilter(this);

    m_fallback = new QWidget(m_body);
    auto* fc = new QVBoxLayout(m_fallback);
    fc->setContentsMargins(0, 0, 0, 0);
    fc->setSpacing(0);
    // The warning sign is drawn before the words, in their orange, rather than taken from a font.
    m_warning = new SymbolLabel(QStringLiteral("exclamationmark.triangle"), 16, m_fallback);
    m_warning->setText(tr("Sheet format error, showing raw content"));
    m_warning->setObjectName(QStringLiteral("sheetFormatWarning"));
    m_warning->setContentsMargins(16 + 16 + 6, 12, 16, 12);
    m_warning->setFont(TabLook::font(m_fallback, 14, true));
    QPalette wp = m_warning->palette();
    wp.setColor(QPalette::WindowText, TabLook::orange());
    m_warning->setPalette(wp);
    fc->addWidget(m_warning);
    fc->addWidget(NoteScreenLook::divider(m_fallback));
    // The raw body holds the cells: copied only through the concealed copy, as cells are.
    m_raw = new SecretPlainTextEdit([](const QString& t) { SecretText::copyConcealed(t); }, m_fallback);
    m_raw->setObjectName(QStringLiteral("sheetRawContent"));
    m_raw->setAccessibleName(tr("Raw content"));
    m_raw->setReadOnly(true);
    m_raw->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    fc->addWidget(m_raw, 1);
    m_body->addWidget(m_fallback);
    col->addWidget(m_body, 1);
    col->addWidget(NoteScreenLook::divider(this));

    m_footer = new QWidget(this);
    m_footer->setObjectName(QStringLiteral("sheetDetailFooter"));
    m_footer->setAutoFillBackground(true);
    auto* fr = new QHBoxLayout(m_footer);
    fr->setContentsMargins(20, 12, 20, 12);
    fr->setSpacing(16);
    m_destructive = new QPushButton(m_footer);
    m_destructive->setObjectName(QStringLiteral("destructiveButton"));
    connect(m_destructive, &QPushButton::clicked, this, &SheetDetailView::askDestructive);
    fr->addWidget(m_destructive);
    fr->addStretch(1);
    m_edit = new QPushButton(tr("Edit"), m_footer);
    m_edit->setObjectName(QStringLiteral("editButton"));
    m_edit->setAccessibleName(tr("Edit"));
    m_edit->setToolTip(tr("Edit (%1)").arg(NoteScreenLook::hint(u"⌘E")));
    connect(m_edit, &QPushButton::clicked, this, [this] {
        if (m_ctx.onEdit && m_vm->canEdit()) m_ctx.onEdit();
    });
    fr->addWidget(m_edit);
    m_editHint = new QLabel(NoteScreenLook::hint(u"⌘E"), m_footer);
    m_editHint->setFont(TabLook::font(m_footer, 10));
    fr->addWidget(m_editHint);
    col->addWidget(m_footer);
}

void SheetDetailView::fill()
{
    const NoteData& d = m_vm->noteData();
    const NoteItem& item = d.item;
    const NoteRowFormat::DetailActions actions = NoteRowFormat::detailActions(item);
    m_title->setText(item.title);
    m_title->setAccessibleName(item.title);
    m_chips->setTagIds(item.tags);
    m_dates->setText(NoteRowFormat::detailDatesLine(item.createdAt, item.updatedAt));
    QPalette dp = m_dates->palette();
    dp.setColor(QPalette::WindowText, TabLook::secondary(this));
    m_dates->setPalette(dp);
    // The history arrow is drawn (before the version: a tool button puts its icon first) rather
    // than a glyph a font may lack.
    TabLook::setSymbol(m_version, QStringLiteral("arrow.counterclockwise"), QStringLiteral("v%1").arg(item.version), 12);
    m_version->setEnabled(bool(m_ctx.onShowRevisions));
    if (const std::optional<ShareBadgeSpec> badge = shareBadgeSpec(item.shareFields(), ShareBadgePlace::detailHeader)) {
        m_ownerBadge->setSpec(*badge);
        m_ownerBadge->setVisible(true);
    } else {
        m_ownerBadge->setVisible(false);
    }
    const NoteScreenParts& parts = NoteScreenParts::shared();
    if (m_recipientsSlot->layout()->count() == 0 && actions.recipientBadges && parts.recipientBadges)
        m_recipientsSlot->layout()->addWidget(parts.recipientBadges(item.id, m_recipientsSlot));
    m_recipientsSlot->setVisible(actions.recipientBadges);
    m_share->setVisible(actions.share && bool(parts.shareSend));

    m_destructive->setText(actions.destructiveIsExit ? tr("Exit Share") : tr("Delete"));
    m_destructive->setAccessibleName(m_destructive->text());
    m_destructive->setVisible(bool(m_ctx.onDelete));
    const bool edit = m_vm->canEdit() && bool(m_ctx.onEdit);
    m_edit->setVisible(edit);
    m_editHint->setVisible(edit);
    QPalette hp = m_editHint->palette();
    hp.setColor(QPalette::WindowText, m_isPaneFocused ? TabLook::secondary(this) : QColor(Qt::transparent));
    m_editHint->setPalette(hp);
    QPalette fp = m_footer->palette();
    fp.setColor(QPalette::Window, TabLook::withAlpha(TabLook::controlBackground(this), 0.5));
    m_footer->setPalette(fp);
    fillGrid();
}

void SheetDetailView::fillGrid()
{
    const std::optional<SheetData>& sheet = m_vm->sheet();
    if (!sheet) {
        m_body->setCurrentWidget(m_fallback);
        if (m_raw->toPlainText() != m_vm->noteData().content) m_raw->setPlainText(m_vm->noteData().content);
        return;
    }
    m_body->setCurrentWidget(m_sheetPage);
    const bool strip = sheet->tabs.size() >= 2;
    m_tabBar->setVisible(strip);
    m_tabDivider->setVisible(strip);
    if (strip) m_tabBar->setTabs(sheet->tabs, sheet->activeTabIdx, m_vm->showArchive());
    const SheetTab tab = m_vm->activeTab();
    if (m_vm->showArchive()) {
        m_archive->setArchive(tab.meta, tab.archive);
        m_gridStack->setCurrentWidget(m_archive);
        return;
    }
    m_gridStack->setCurrentWidget(m_grid);
    SheetReadGridView::Inputs in;
    in.sheet = *sheet;
    const SheetData shown = *sheet;
    const FormulaEngine::Results results = m_vm->formulaResults();
    in.displayVal = [shown, results](int r, int c) { return SheetDisplayHelper::displayVal(shown, results, r, c); };
    in.isErrCell = [results](int r, int c) {
        const auto it = results.constFind(CellRef{r, c});
        return it != results.cend() && it->isError();
    };
    in.condStyle = [shown](int r, int c) { return SheetDisplayHelper::condStyle(shown, r, c); };
    in.rowHeight = tab.meta.rowHeight.value_or(SheetMeta::defaultRowHeight);
    in.fontSize = tab.meta.fontSize.value_or(SheetMeta::defaultFontSize);
    in.autoDate = tab.meta.autoDate;
    in.selectedCell = m_vm->selectedCell();
    in.selectedCells = m_vm->selectedCells();
    in.mergeMap = m_vm->mergeMap();
    m_grid->setInputs(std::move(in));
    m_grid->setViewportMemory(DetailViewportKey::of(m_ctx.paneId, QStringLiteral("note_") + m_vm->noteData().item.id),
                              QStringLiteral("sheet-read-%1").arg(sheet->activeTabIdx));
}

bool SheetDetailView::updateTab(const DetailTabType& tab)
{
    if (tab.kind() != m_ctx.tab.kind() || !tab.noteData() || !tab.noteData()->item.isSheet()) return false;
    m_ctx.tab = tab;
    m_vm->setNoteData(*tab.noteData());
    fill();
    return true;
}

void SheetDetailView::showEvent(QShowEvent* e)
{
    DetailTabContentV::showEvent(e);
    if (!m_monitoring) {
        qApp->installEventFilter(this);
        m_monitoring = true;
    }
}

void SheetDetailView::hideEvent(QHideEvent* e)
{
    DetailTabContentV::hideEvent(e);
    if (m_monitoring && !isVisible()) {
        qApp->removeEventFilter(this);
        m_monitoring = false;
    }
}

bool SheetDetailView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_grid && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        m_vm->setGridFocused(event->type() == QEvent::FocusIn);
    // The key monitor: keys pressed anywhere in the window reach the selection while the grid has
    // the focus; a key the selection does not use goes on as it came.
    if (QWidget* w = m_monitoring && event->type() == QEvent::KeyPress ? eventWidget(watched) : nullptr;
        w && w->window() == window()) {
        if (m_vm->handleKeyEvent(*static_cast<QKeyEvent*>(event))) return true;
    }
    return DetailTabContentV::eventFilter(watched, event);
}

void SheetDetailView::askDestructive()
{
    const bool exit = NoteRowFormat::detailActions(m_vm->noteData().item).destructiveIsExit;
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(exit ? tr("Exit Share") : tr("Delete Note"));
    box->setText(exit ? tr("Exit Share") : tr("Delete Note"));
    box->setInformativeText(exit ? tr("Exit this shared note?")
                                 : tr("Are you sure you want to delete this note? This action cannot be undone."));
    QPushButton* confirm = box->addButton(exit ? tr("Exit Share") : tr("Delete"), QMessageBox::DestructiveRole);
    confirm->setObjectName(QStringLiteral("confirmButton"));
    QPushButton* cancel = box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    box->setDefaultButton(cancel);
    m_confirm = box;
    connect(box, &QMessageBox::buttonClicked, this, [this, confirm](QAbstractButton* b) {
        m_confirm = nullptr;
        if (b == confirm && m_ctx.onDelete) m_ctx.onDelete();
    });
    box->open();
}

void SheetDetailView::copyLink()
{
    const QString link = NoteRowFormat::itemLink(m_vm->noteData().item, AppServices::session().currSafeId);
    QClipboard* board = QGuiApplication::clipboard();
    board->clear();
    board->setText(link);
    showSuccessBanner(tr("Link copied"));
}

#include "moc_SheetDetailView.cpp"
