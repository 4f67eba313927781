/*
 * Draws the read-only detail of a sheet note from its SheetDetailVM. Data flows one way: changed()
 * runs fill(), and fillGrid() picks the raw text, the archive or the grid and hands over fresh
 * inputs. Taps, tab choices and keys go back to the view model, whose next changed() redraws the
 * result. An application-wide event filter, installed while the view is shown, brings in the keys,
 * and focus events of the grid decide whether they are used.
 */
#include "Sheets/Screens/SheetDetailView.h"

#include "Notes/Screens/NoteScreenLook.h"
#include "Platform/EventTarget.h"
#include "Sheets/Grid/SheetArchiveGridView.h"
#include "Sheets/Grid/SheetReadGridView.h"
#include "Sheets/Screens/SheetTabBarView.h"
#include "Sheets/SheetFmt.h"
#include "Tabs/DetailViewportStore.h"
#include "Tabs/SecretText.h"
#include "Tabs/TabLook.h"

#include <QApplication>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QVBoxLayout>

// The tab in the context must carry note data, as it is dereferenced here without a test. fill()
// is called by hand because the view model emitted its first changed() before anything was
// connected.
SheetDetailView::SheetDetailView(const DetailContentContext& context, QWidget* parent)
    : NoteDetailFrameV(context, Look{QStringLiteral("sheet"), false}, parent),
      m_vm(new SheetDetailVM(*context.tab.noteData(), this))
{
    setObjectName(QStringLiteral("sheetDetailView"));
    build();
    fill();
    connect(m_vm, &SheetDetailVM::changed, this, &SheetDetailView::fill);
}

SheetDetailView::~SheetDetailView()
{
    // The view can be destroyed while still shown, without its hideEvent() having run, so the
    // filter is taken off here as well.
    if (m_monitoring) qApp->removeEventFilter(this);
}

void SheetDetailView::build()
{
    m_body = new QStackedWidget(this);
    m_sheetPage = new QWidget(m_body);
    auto* sc = new QVBoxLayout(m_sheetPage);
    sc->setContentsMargins(0, 0, 0, 0);
    sc->setSpacing(0);
    SheetTabBarVM::Actions actions;
    // Capturing this is sound because the tab bar is a descendant of this widget and is destroyed
    // with it.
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
    // Created with a default layout and no archive; fillGrid() supplies the real content when the
    // archive is first shown.
    m_archive = new SheetArchiveGridView(SheetMeta::makeDefault(1), std::nullopt, m_gridStack);
    m_archive->setObjectName(QStringLiteral("sheetArchiveGrid"));
    m_archive->setAccessibleName(tr("Archived rows"));
    m_gridStack->addWidget(m_archive);
    sc->addWidget(m_gridStack, 1);
    m_body->addWidget(m_sheetPage);
    connect(m_grid, &SheetReadGridView::cellTapped, m_vm, &SheetDetailVM::cellTapped);
    connect(m_grid, &SheetReadGridView::cellShiftTapped, m_vm, &SheetDetailVM::cellShiftTapped);
    connect(m_grid, &SheetReadGridView::cellCmdTapped, m_vm, &SheetDetailVM::cellCmdTapped);
    // The grid's own filter reports focus changes even when the application-wide one is not
    // installed, for example while the view is being hidden.
    m_grid->installEventFilter(this);

    m_fallback = new QWidget(m_body);
    auto* fc = new QVBoxLayout(m_fallback);
    fc->setContentsMargins(0, 0, 0, 0);
    fc->setSpacing(0);
    // The warning sign is drawn before the words, in their orange, rather than taken from a font.
    m_warning = new SymbolLabel(QStringLiteral("exclamationmark.triangle"), 16, m_fallback);
    m_warning->setText(tr("Sheet format error, showing raw content"));
    m_warning->setObjectName(QStringLiteral("sheetFormatWarning"));
    // The left margin of 38 is the 16 inset, the 16 of the sign and a gap of 6, so the words start
    // clear of the sign.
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
    setBody(m_body);
}

// Runs on every changed(), including plain selection moves, so each step must be harmless to
// repeat.
void SheetDetailView::fill()
{
    fillFrame();
    datesLabel()->setForegroundRole(QPalette::PlaceholderText);
    fillGrid();
}

void SheetDetailView::fillGrid()
{
    const std::optional<SheetData>& sheet = m_vm->sheet();
    if (!sheet) {
        m_body->setCurrentWidget(m_fallback);
        // Replacing the text would reset the reader's cursor, selection and scroll position, so it
        // is done only when the body differs.
        if (m_raw->toPlainText() != m_vm->noteData().content) m_raw->setPlainText(m_vm->noteData().content);
        return;
    }
    m_body->setCurrentWidget(m_sheetPage);
    // A sheet with a single tab shows neither the bar nor its divider.
    const bool strip = sheet->tabs.size() >= 2;
    m_tabBar->setVisible(strip);
    m_tabDivider->setVisible(strip);
    if (strip) m_tabBar->setTabs(sheet->tabs, sheet->activeTabIdx, m_vm->showArchive());
    const SheetTab tab = m_vm->activeTab();
    // The grid keeps its earlier inputs while the archive shows. Turning the archive off emits
    // changed(), which brings them up to date.
    if (m_vm->showArchive()) {
        m_archive->setArchive(tab.meta, tab.archive);
        m_gridStack->setCurrentWidget(m_archive);
        return;
    }
    m_gridStack->setCurrentWidget(m_grid);
    SheetReadGridView::Inputs in;
    in.sheet = *sheet;
    // The functions below outlive this call inside the grid, so they hold their own copies of
    // sheet and results. A later paint then reads one matching pair, even if the view model has
    // moved on in the meantime.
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
    // The scroll position is kept per pane, note and tab index; the second tab, index 1, uses
    // sheet-read-1.
    m_grid->setViewportMemory(DetailViewportKey::of(m_ctx.paneId, QStringLiteral("note_") + m_vm->noteData().item.id),
                              QStringLiteral("sheet-read-%1").arg(sheet->activeTabIdx));
}

// Returns false, with nothing changed, when the tab is of another kind or does not hold a sheet
// note. The context is replaced before setNoteData(), whose changed() may run fill() straight
// away. The explicit fill() covers a note that compares equal, for which setNoteData() emits
// nothing.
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
    NoteDetailFrameV::showEvent(e);
    // Qt also sends show events when a minimised window is restored, so the flag keeps the filter
    // from being installed again.
    if (!m_monitoring) {
        qApp->installEventFilter(this);
        m_monitoring = true;
    }
}

void SheetDetailView::hideEvent(QHideEvent* e)
{
    NoteDetailFrameV::hideEvent(e);
    // A minimised window sends a hide event too, yet isVisible() stays true for its widgets; the
    // filter is then kept. Once the view is really hidden it must go, or keys pressed elsewhere in
    // the window would still move this selection.
    if (m_monitoring && !isVisible()) {
        qApp->removeEventFilter(this);
        m_monitoring = false;
    }
}

bool SheetDetailView::eventFilter(QObject* watched, QEvent* event)
{
    // While the view is shown, a focus change of the grid passes both filters and arrives twice;
    // setGridFocused() ignores the repeat.
    if (watched == m_grid && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        m_vm->setGridFocused(event->type() == QEvent::FocusIn);
    // The key monitor: keys pressed anywhere in the window reach the selection while the grid has
    // the focus; a key the selection does not use goes on as it came.
    if (QWidget* w = m_monitoring && event->type() == QEvent::KeyPress ? eventWidget(watched) : nullptr;
        w && w->window() == window()) {
        // Returning true stops the key, so an arrow that moved the selection does not also act on
        // the focused widget. A key that is not used may be offered here more than once, which is
        // harmless because refusing it changes no state.
        if (m_vm->handleKeyEvent(*static_cast<QKeyEvent*>(event))) return true;
    }
    return NoteDetailFrameV::eventFilter(watched, event);
}

#include "moc_SheetDetailView.cpp"
