#include "Sheets/Screens/SheetFormView.h"

#include "Notes/Screens/NoteScreenLook.h"
#include "Notes/Screens/NoteScreenParts.h"
#include "Platform/EventTarget.h"
#include "Tabs/ScreenKeys.h"
#include "Platform/KeyMap.h"
#include "Platform/NotificationHub.h"
#include "Sheets/FormulaEngine.h"
#include "Sheets/Grid/SheetArchiveGridView.h"
#include "Sheets/Grid/SheetCellCopy.h"
#include "Sheets/Grid/SheetGridView.h"
#include "Sheets/Grid/SheetInlineCellEditor.h"
#include "Sheets/Grid/SheetMergeIcons.h"
#include "Sheets/Screens/SheetTabBarView.h"
#include "Sheets/Screens/SheetToolbarLines.h"
#include "Tabs/DetailViewportStore.h"
#include "Tabs/TabLook.h"
#include "Tabs/TabNotifications.h"
#include "Tags/TagsMgr.h"
#include "Tags/Views/FlowLayout.h"
#include "Tags/Views/TagChip.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

SheetFormVM::Inputs sheetFormInputsOf(const DetailContentContext& c)
{
    SheetFormVM::Inputs in;
    in.paneId = c.paneId;
    if (c.tab.kind() == DetailTabType::Kind::editNote) {
        in.noteData = *c.tab.noteData();
    } else if (const NewTabState* s = c.tab.newTab()) {
        in.tabId = s->uuid;
    }
    in.onDismiss = c.onDismiss ? c.onDismiss : c.onClose;
    in.onSavedAndClose = c.onSavedAndClose;
    return in;
}

QToolButton* sheetFormToolButton(const QString& name, const QString& face, const QString& tip, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setText(face);
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setAutoRaise(true);
    b->setMinimumSize(24, 24);
    return b;
}

// A bar button that draws its symbol (a name of TabLook::paintSymbol) rather than a glyph a font
// may lack.
QToolButton* sheetFormSymbolButton(const QString& name, const QString& symbol, const QString& tip, QWidget* parent)
{
    QToolButton* b = sheetFormToolButton(name, QString(), tip, parent);
    TabLook::setSymbol(b, symbol);
    return b;
}

}  // namespace

SheetFormView::SheetFormView(NotesVM& vm, const DetailContentContext& context, DraftMgr* drafts, Clock* clock, QWidget* parent)
    : ItemEditorV(context, parent), m_form(SheetFormVM::attach(vm, sheetFormInputsOf(context), drafts, clock))
{
    setObjectName(QStringLiteral("sheetFormView"));
    QVBoxLayout* col = column();

    m_unconfirmed = NoteScreenParts::shared().makeUnconfirmedDraftBanner([this] { m_form->confirmUnconfirmedDraft(); }, this);
    if (m_unconfirmed) col->addWidget(m_unconfirmed);
    m_readOnly = new QLabel(this);
    m_readOnly->setTextFormat(Qt::PlainText);
    m_readOnly->setObjectName(QStringLiteral("sheetReadOnlyNotice"));
    m_readOnly->setContentsMargins(16, 12, 16, 12);
    m_readOnly->setWordWrap(true);
    col->addWidget(m_readOnly);

    m_title = NoteScreenLook::titleField(QStringLiteral("sheetTitleField"), this);
    connect(m_title, &QLineEdit::textEdited, m_form, &SheetFormVM::setTitle);
    col->addWidget(m_title);
    col->addWidget(NoteScreenLook::divider(this));

    TagsMgr& tags = TagsMgr::shared();
    if (!tags.tags().isEmpty()) {
        m_tagRow = new QWidget(this);
        m_tagRow->setObjectName(QStringLiteral("sheetTagPicker"));
        m_tagRow->setAccessibleName(tr("Tags"));
        auto* flow = new FlowLayout(m_tagRow, 6);
        flow->setContentsMargins(20, 8, 20, 8);
        for (const Tag& tag : tags.tags()) {
            auto* chip = new TagChip(tag, TagChipLook{}, m_tagRow);
            chip->setCheckable(true);
            flow->addWidget(chip);
            connect(chip, &TagChip::toggled, this, [this, id = tag.id](bool on) {
                QStringList now = m_form->tags();
                if (on && !now.contains(id)) now << id;
                if (!on) now.removeAll(id);
                m_form->setTags(now);
            });
        }
        col->addWidget(m_tagRow);
        col->addWidget(NoteScreenLook::divider(this));
    }

    m_toolbar = new SheetToolbarLines(this);
    m_toolbar->setObjectName(QStringLiteral("sheetToolbar"));
    m_toolbar->setAutoFillBackground(true);
    buildToolbar(m_toolbar);
    col->addWidget(m_toolbar);
    col->addWidget(NoteScreenLook::divider(this));

    auto* main = new QWidget(this);
    m_main = main;
    main->installEventFilter(this);
    auto* mainRow = new QBoxLayout(QBoxLayout::LeftToRight, main);
    m_mainLayout = mainRow;
    mainRow->setContentsMargins(0, 0, 0, 0);
    mainRow->setSpacing(0);
    auto* sheetCol = new QWidget(main);
    auto* sc = new QVBoxLayout(sheetCol);
    sc->setContentsMargins(0, 0, 0, 0);
    sc->setSpacing(0);
    SheetTabBarVM::Actions actions;
    actions.setActiveIdx = [this](int i) { m_form->switchTab(i); };
    actions.setShowArchive = [this](bool show) { m_form->edit().setShowArchive(show); };
    actions.onAdd = [this] { m_form->addTab(); };
    actions.onRename = [this](int i, const QString& name) { m_form->edit().renameTab(i, name); };
    actions.onDelete = [this](int i) { m_form->deleteTab(i); };
    m_tabBar = new SheetTabBarView(!m_form->isShared(), actions, sheetCol);
    sc->addWidget(m_tabBar);
    sc->addWidget(NoteScreenLook::divider(sheetCol));
    // The bars of a decision left to the user, above the grid: a text and its two choices, which
    // go under the text where the pane is too narrow for both (fitDecisionBar()).
    const auto decisionBar = [&](const char* name, QLabel*& text, QPushButton*& first, const char* firstName,
                                 QPushButton*& second, const char* secondName) {
        auto* bar = new QWidget(sheetCol);
        bar->setObjectName(QString::fromLatin1(name));
        auto* row = new QBoxLayout(QBoxLayout::LeftToRight, bar);
        row->setContentsMargins(16, 6, 16, 6);
        row->setSpacing(8);
        text = new QLabel(bar);
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        row->addWidget(text, 1);
        auto* choices = new QWidget(bar);
        choices->setObjectName(QStringLiteral("decisionChoices"));
        auto* buttons = new QBoxLayout(QBoxLayout::LeftToRight, choices);
        buttons->setContentsMargins(0, 0, 0, 0);
        buttons->setSpacing(8);
        for (auto [button, objectName] : {std::pair{&first, firstName}, std::pair{&second, secondName}}) {
            *button = new QPushButton(choices);
            (*button)->setObjectName(QString::fromLatin1(objectName));
            buttons->addWidget(*button, 0, Qt::AlignLeft);
        }
        row->addWidget(choices, 0, Qt::AlignLeft);
        bar->installEventFilter(this);
        bar->hide();
        sc->addWidget(bar);
        return bar;
    };
    m_conflictBar = decisionBar("sheetConflictBar", m_conflictText, m_useMine, "sheetUseMyValue", m_keepTheirs, "sheetKeepTheirs");
    for (auto [button, text] : {std::pair{m_useMine, tr("Use My Value")}, std::pair{m_keepTheirs, tr("Keep Theirs")}}) {
        button->setText(text);
        button->setAccessibleName(text);
    }
    // Its texts and the buttons' names say which row, column or tab (refreshLineBar()).
    m_lineBar = decisionBar("sheetLineDecisionBar", m_lineText, m_keepLine, "sheetKeepLine", m_deleteLine, "sheetDeleteLine");
    m_gridStack = new QStackedWidget(sheetCol);
    m_grid = new SheetGridView(m_gridStack);
    m_grid->setObjectName(QStringLiteral("sheetEditGrid"));
    m_grid->setAccessibleName(tr("Spreadsheet"));
    m_grid->setFocusPolicy(Qt::StrongFocus);
    m_grid->installEventFilter(this);
    m_gridStack->addWidget(m_grid);
    m_archive = new SheetArchiveGridView(SheetMeta::makeDefault(1), std::nullopt, m_gridStack);
    m_archive->setObjectName(QStringLiteral("sheetArchiveGrid"));
    m_archive->grid()->installEventFilter(this);
    m_gridStack->addWidget(m_archive);
    sc->addWidget(m_gridStack, 1);
    mainRow->addWidget(sheetCol, 1);
    m_panelSlot = new QWidget(main);
    m_panelSlot->setObjectName(QStringLiteral("sheetPanelSlot"));
    auto* ps = new QBoxLayout(QBoxLayout::LeftToRight, m_panelSlot);
    ps->setContentsMargins(0, 0, 0, 0);
    ps->setSpacing(0);
    m_panelDividers = {NoteScreenLook::divider(m_panelSlot, Qt::Vertical), NoteScreenLook::divider(m_panelSlot)};
    ps->addWidget(m_panelDividers[0]);
    ps->addWidget(m_panelDividers[1]);
    m_panelDividers[1]->hide();
    m_panelSlot->hide();
    mainRow->addWidget(m_panelSlot);
    col->addWidget(main, 1);
    col->addWidget(NoteScreenLook::divider(this));

    SheetFormVM* f = m_form;
    connect(m_useMine, &QPushButton::clicked, f, &SheetFormVM::keepMyCellValue);
    connect(m_keepTheirs, &QPushButton::clicked, f, &SheetFormVM::keepTheirCellValue);
    // The bar's two choices are those of what it shows (refreshLineBar()).
    connect(m_keepLine, &QPushButton::clicked, f, [f] { f->decideOnBar(true); });
    connect(m_deleteLine, &QPushButton::clicked, f, [f] { f->decideOnBar(false); });
    connect(m_grid, &SheetGridView::cellTapped, f, &SheetFormVM::cellTapped);
    connect(m_grid, &SheetGridView::cellShiftTapped, f, &SheetFormVM::cellShiftTapped);
    connect(m_grid, &SheetGridView::cellCmdTapped, f, &SheetFormVM::cellCmdTapped);
    connect(m_grid, &SheetGridView::cellDoubleTapped, f, &SheetFormVM::cellDoubleTapped);
    connect(m_grid, &SheetGridView::cellDragStarted, f, &SheetFormVM::cellDragStarted);
    connect(m_grid, &SheetGridView::cellDragChanged, f, &SheetFormVM::cellDragMoved);
    connect(m_grid, &SheetGridView::rowHeaderTapped, f, &SheetFormVM::rowHeaderTapped);
    connect(m_grid, &SheetGridView::colHeaderTapped, f, &SheetFormVM::colHeaderTapped);
    connect(m_grid, &SheetGridView::colHeaderShiftTapped, f, &SheetFormVM::colHeaderShiftTapped);
    connect(m_grid, &SheetGridView::colHeaderCmdTapped, f, &SheetFormVM::colHeaderCmdTapped);
    connect(m_grid, &SheetGridView::checkboxToggled, f, [f](CellRef c) { f->edit().toggleCheckbox(c.row, c.col); });
    connect(m_grid, &SheetGridView::colWidthChanged, f, [f](int c, double w) { f->edit().setColWidth(c, w); });
    connect(m_grid, &SheetGridView::fillDragEnded, f, &SheetFormVM::fillHandleReleased);
    connect(m_grid, &SheetGridView::inlineTextEdited, f, &SheetFormVM::setInlineEditorText);
    connect(m_grid, &SheetGridView::inlineEditCmd, f, &SheetFormVM::handleInlineCmd);
    connect(m_grid, &SheetGridView::selectChanged, f, &SheetFormVM::selectOptionChosen);
    connect(m_grid, &SheetGridView::timerStarted, f, [f](int r, int c) { f->edit().startTimer(r, c); });
    connect(m_grid, &SheetGridView::timerStopped, f, [f](int, int) { f->edit().stopTimer(); });
    connect(m_grid, &SheetGridView::timerChanged, f, &SheetFormVM::timerValueSet);
    connect(m_grid, &SheetGridView::dateChanged, f, &SheetFormVM::dateChosen);
    connect(m_grid, &SheetGridView::overlayDismissed, f, &SheetFormVM::overlayDismissed);
    connect(m_grid, &SheetGridView::viewportSizeChanged, f, &SheetFormVM::viewportSizeChanged);

    EditorBottomBarV::Config barConfig;
    barConfig.objectName = QStringLiteral("sheetFormBottomBar");
    barConfig.versionName = QStringLiteral("versionLabel");
    barConfig.centredVersion = true;
    barConfig.closeHint = NoteScreenLook::hint(u"⌘E");
    barConfig.saveHint = NoteScreenLook::hint(u"⌘S");
    barConfig.onBack = [this] { m_form->requestClose(); };
    barConfig.onSave = [this] { m_form->save(); };
    addBottomBar(std::move(barConfig))->versionLabel()->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

    m_keys = new ScreenKeys(this);
    const auto live = [this] { return m_form->isPaneFocused(); };
    // A chord leaves the focus where it is: typing the in-cell editor has not handed over yet
    // reaches the form first, so the save or the close check sees it.
    const auto publishTyping = [this] {
        if (m_grid->inlineEditor()->isPublishPending()) m_grid->inlineEditor()->flush();
    };
    m_keys->bindDesigned(u"⌘E", [this, publishTyping] { publishTyping(); m_form->requestClose(); }, live);
    m_keys->bindDesigned(u"⌘S", [this, publishTyping] { publishTyping(); m_form->save(); }, live);

    // Quitting with the editor open: the typed text and a running timer reach the draft at once.
    connect(qApp, &QCoreApplication::aboutToQuit, m_form, &SheetFormVM::willTerminate);
    connect(m_form, &SheetFormVM::changed, this, &SheetFormView::refresh);
    connect(m_form, &SheetFormVM::fieldsReplaced, this, &SheetFormView::showFields);
    connect(m_form, &SheetFormVM::closeConfirmChanged, this, &SheetFormView::showQuestions);
    connect(m_form, &SheetFormVM::titleFocusRequested, this, [this] {
        // Unless the tab's pane put the keyboard in this editor already (where it was before).
        if (QWidget* f = window()->focusWidget(); f && isAncestorOf(f)) return;
        m_title->setFocus(Qt::OtherFocusReason);
    });
    connect(m_form, &SheetFormVM::overlayRequested, this, [this] {
        if (const auto& o = m_form->pendingOverlay()) m_grid->requestOverlay(*o);
        m_form->clearPendingOverlay();
    });
    refresh();
}

SheetFormView::~SheetFormView()
{
    qApp->removeEventFilter(this);
    // The focus leaves first, while every part of the screen still stands: typing in the in-cell
    // editor reaches the form, and no redraw meets a screen half torn down.
    if (QWidget* focus = QApplication::focusWidget(); focus && isAncestorOf(focus)) focus->clearFocus();
    if (isShowing()) m_form->disappear();
    // A colour palette still open goes while the screen stands whole: its closing tells the
    // session, which outlives this screen, that it is closed.
    delete m_palette.data();
    disconnect(m_form, nullptr, this, nullptr);
    // The edit session is the tab's: a save on its way runs to its end when this screen goes
    // (another tab selected), and the tab's next screen shows it.
    m_form->detach();
}

void SheetFormView::buildToolbar(QWidget* barWidget)
{
    auto* lines = static_cast<SheetToolbarLines*>(barWidget);
    QHBoxLayout* row = lines->sheetGroup();
    m_tabSettings = sheetFormSymbolButton(QStringLiteral("tabSettingsButton"), QStringLiteral("gearshape"), tr("Tab Settings"), barWidget);
    connect(m_tabSettings, &QToolButton::clicked, m_form, &SheetFormVM::toggleTabSettings);
    row->addWidget(m_tabSettings);
    m_merge = sheetFormToolButton(QStringLiteral("mergeButton"), QString(), tr("Merge Cells"), barWidget);
    m_merge->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_merge->setIconSize(QSize(SheetMergeIcon::width, SheetMergeIcon::height));
    connect(m_merge, &QToolButton::clicked, this, [this] {
        if (m_form->edit().isSelectedCellMerged()) {
            m_form->edit().unmergeCells();
        } else {
            m_form->edit().mergeCells();
        }
    });
    row->addWidget(m_merge);
    row->addWidget(NoteScreenLook::divider(barWidget, Qt::Vertical));
    row = lines->styleGroup();
    const struct {
        SheetCellAlign align;
        const char* name;
        const char* symbol;
        const char* tip;
    } aligns[] = {{SheetCellAlign::left, "alignLeftButton", "text.alignleft", QT_TR_NOOP("Align Left")},
                  {SheetCellAlign::center, "alignCenterButton", "text.aligncenter", QT_TR_NOOP("Align Center")},
                  {SheetCellAlign::right, "alignRightButton", "text.alignright", QT_TR_NOOP("Align Right")}};
    for (const auto& a : aligns) {
        QToolButton* b = sheetFormSymbolButton(QString::fromLatin1(a.name), QString::fromLatin1(a.symbol), tr(a.tip), barWidget);
        b->setCheckable(true);
        connect(b, &QToolButton::clicked, this, [this, al = a.align] { m_form->toggleAlign(al); });
        row->addWidget(b);
        m_align << b;
    }
    m_textColor = sheetFormToolButton(QStringLiteral("textColorButton"), QStringLiteral("A"), tr("Text Color"), barWidget);
    connect(m_textColor, &QToolButton::clicked, this, [this] { m_form->toggleColorPop(false); });
    row->addWidget(m_textColor);
    m_bgColor = sheetFormSymbolButton(QStringLiteral("bgColorButton"), QStringLiteral("paintbrush.fill"), tr("Background Color"), barWidget);
    connect(m_bgColor, &QToolButton::clicked, this, [this] { m_form->toggleColorPop(true); });
    row->addWidget(m_bgColor);
    row = lines->cellGroup();
    m_cellRef = new QLabel(barWidget);
    m_cellRef->setObjectName(QStringLiteral("cellRefLabel"));
    m_cellRef->setMinimumWidth(36);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setBold(true);
    m_cellRef->setFont(mono);
    row->addWidget(m_cellRef);
    m_formula = sheetFormToolButton(QStringLiteral("insertFormulaButton"), tr("fx"), tr("Insert Formula"), barWidget);
    m_formula->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(m_formula);
    for (const QString& name : SheetFormVM::formulaNames) {
        QAction* act = menu->addAction(name);
        act->setObjectName(QStringLiteral("formula") + name);
        connect(act, &QAction::triggered, this, [this, name] { m_form->insertFormula(name); });
    }
    m_formula->setMenu(menu);
    row->addWidget(m_formula);
    m_value = new QLineEdit(barWidget);
    m_value->setObjectName(QStringLiteral("cellValueField"));
    m_value->setPlaceholderText(tr("Enter value"));
    m_value->setAccessibleName(tr("Cell value"));
    SheetCellCopy::concealFieldCopies(m_value);  // it shows cell text: copies go concealed
    m_value->setMinimumWidth(120);
    // The toolbar has the field's own colour behind it: the field's box is drawn at 3:1 against
    // it, in the light and the dark appearance alike, so that it shows where to type.
    TabLook::followPalette(m_value, [this] {
        const QColor bar = m_toolbar->palette().color(QPalette::Base);
        const QColor edge = TabLook::blend(bar, TabLook::primary(m_value), 0.5);
        m_value->setStyleSheet(QStringLiteral("QLineEdit{border:1px solid %1;border-radius:4px;padding:1px 4px;}").arg(edge.name()));
    });
    m_value->installEventFilter(this);
    connect(m_value, &QLineEdit::textEdited, m_form, &SheetFormVM::setCellEditorText);
    row->addWidget(m_value, 1);
    row = lines->rowGroup();
    row->addWidget(NoteScreenLook::divider(barWidget, Qt::Vertical));
    m_undo = sheetFormSymbolButton(QStringLiteral("undoButton"), QStringLiteral("arrow.uturn.backward"),
                                 tr("Undo") + QStringLiteral(" (%1)").arg(NoteScreenLook::hint(u"⌘Z")), barWidget);
    connect(m_undo, &QToolButton::clicked, this, [this] { m_form->runHistoryStep(false); });
    row->addWidget(m_undo);
    m_redo = sheetFormSymbolButton(QStringLiteral("redoButton"), QStringLiteral("arrow.uturn.forward"),
                                 tr("Redo") + QStringLiteral(" (%1)").arg(NoteScreenLook::hint(u"⇧⌘Z")), barWidget);
    connect(m_redo, &QToolButton::clicked, this, [this] { m_form->runHistoryStep(true); });
    row->addWidget(m_redo);
    row->addWidget(NoteScreenLook::divider(barWidget, Qt::Vertical));
    m_insertRow = sheetFormSymbolButton(QStringLiteral("insertRowButton"), QStringLiteral("plus.circle"), tr("Insert Row"), barWidget);
    connect(m_insertRow, &QToolButton::clicked, this, [this] {
        m_form->edit().insertRow();
        // Run from the keyboard: it goes back to the rows it acted on.
        if (m_insertRow->hasFocus()) m_grid->setFocus(Qt::OtherFocusReason);
    });
    row->addWidget(m_insertRow);
    m_deleteRow = sheetFormSymbolButton(QStringLiteral("deleteRowButton"), QStringLiteral("minus.circle"), tr("Delete Row"), barWidget);
    connect(m_deleteRow, &QToolButton::clicked, m_form, &SheetFormVM::requestDeleteRow);
    row->addWidget(m_deleteRow);
    m_archiveRow = sheetFormSymbolButton(QStringLiteral("archiveRowButton"), QStringLiteral("archivebox"), tr("Archive Row"), barWidget);
    connect(m_archiveRow, &QToolButton::clicked, m_form, &SheetFormVM::requestArchiveRow);
    row->addWidget(m_archiveRow);
}

QToolButton* SheetFormView::toolButton(const QString& objectName) const
{
    return m_toolbar->findChild<QToolButton*>(objectName);
}

void SheetFormView::takeKeyboardFirst()
{
    if (m_form->isEditMode()) {
        m_grid->setFocus(Qt::OtherFocusReason);
    } else {
        m_title->setFocus(Qt::OtherFocusReason);
    }
}

void SheetFormView::editorAppears()
{
    qApp->installEventFilter(this);
    m_form->appear();
}

void SheetFormView::editorDisappears()
{
    qApp->removeEventFilter(this);
    m_form->disappear();
}

bool SheetFormView::placesKeysTypedEarly() const
{
    return m_form->edit().selectedCell().has_value();
}

bool SheetFormView::updateTab(const DetailTabType& tab)
{
    if (tab.kind() != m_ctx.tab.kind()) return false;
    if (tab.kind() == DetailTabType::Kind::newNote) {
        m_ctx.tab = tab;
        return true;
    }
    if (tab.kind() != DetailTabType::Kind::editNote || !tab.noteData() || !tab.noteData()->item.isSheet()) return false;
    const bool replaced = !m_ctx.tab.noteData() || !(*m_ctx.tab.noteData() == *tab.noteData());
    m_ctx.tab = tab;
    // Typing the in-cell editor has not handed over yet meets the version with the rest.
    if (replaced && m_grid->inlineEditor()->isPublishPending()) m_grid->inlineEditor()->flush();
    if (replaced) m_form->applyServerUpdate(*tab.noteData());
    return true;
}

void SheetFormView::showFields()
{
    if (m_tagRow) {
        for (TagChip* chip : m_tagRow->findChildren<TagChip*>()) {
            const QSignalBlocker quiet(chip);
            chip->setChecked(m_form->tags().contains(chip->tag().id));
        }
    }
    showFieldText(m_title, m_form->title());
}

void SheetFormView::refresh()
{
    if (m_refreshing) return;
    m_refreshing = true;
    const bool existing = m_form->isEditMode();
    if (m_unconfirmed) m_unconfirmed->setVisible(existing && m_form->draftUnconfirmed());
    m_readOnly->setVisible(m_form->isReadOnly());
    if (m_form->isReadOnly()) m_readOnly->setText(m_form->edit().readOnlyReason());
    const bool focused = m_form->isPaneFocused();
    // The version the edit builds on: a newer one merged in (pushed, refreshed, or met by a
    // save) replaces the one the tab opened with.
    const std::optional<qint64> version = existing && m_form->effectiveNote()
                                              ? std::optional<qint64>(m_form->effectiveNote()->item.version)
                                              : std::nullopt;
    bottomBar()->setState({existing, focused, m_form->isSaving(), version, m_form->hasTitle() && !m_form->isReadOnly(),
                     m_form->hasUnsavedChanges(), m_form->lastSaveFailed()});
    // The bar fills with the control background role, so an appearance switch recolours it at once.
    m_toolbar->setBackgroundRole(QPalette::Base);
    refreshToolbar();
    const SheetData& sheet = m_form->edit().sheet();
    m_tabBar->vm()->setMarkedTabs(m_form->tabMarks());
    m_tabBar->setTabs(sheet.tabs, sheet.activeIdx(), m_form->edit().showArchive());
    refreshGrid();
    refreshConflictBar();
    refreshLineBar();
    refreshPanel();
    showQuestions();
    if (isShowing()) {
        if (m_form->cellEditorFocused() && !m_value->hasFocus()) m_value->setFocus(Qt::OtherFocusReason);
        // The keyboard goes where the form sends it, out of the value field too (Return, Escape).
        if (m_form->gridFocused() && !m_grid->hasFocus()) m_grid->setFocus(Qt::OtherFocusReason);
    }
    m_refreshing = false;
}

void SheetFormView::refreshMergeIcon(bool force)
{
    // The drawn icons take the button's text colours; they are drawn again when the icon changes
    // or the palette does (light and dark).
    const bool merged = m_form->edit().isSelectedCellMerged();
    if (!force && m_mergeIconMerged == merged) return;
    m_mergeIconMerged = merged;
    m_merge->setIcon(merged ? SheetUnmergeIcon::icon(palette(), devicePixelRatioF())
                            : SheetMergeIcon::icon(palette(), devicePixelRatioF()));
}

void SheetFormView::changeEvent(QEvent* e)
{
    ItemEditorV::changeEvent(e);
    if (m_merge && (e->type() == QEvent::PaletteChange || e->type() == QEvent::StyleChange)) refreshMergeIcon(true);
}

void SheetFormView::refreshToolbar()
{
    const bool has = m_form->selected().has_value();
    m_tabSettings->setVisible(!m_form->isShared());
    const bool merged = m_form->edit().isSelectedCellMerged();
    refreshMergeIcon(false);
    m_merge->setToolTip(merged ? tr("Unmerge Cells") : tr("Merge Cells"));
    m_merge->setAccessibleName(m_merge->toolTip());
    m_merge->setEnabled(has && (merged || m_form->canMerge()));
    const SheetCellAlign eff = m_form->effectiveAlign();
    const SheetCellAlign order[] = {SheetCellAlign::left, SheetCellAlign::center, SheetCellAlign::right};
    for (int i = 0; i < m_align.size(); ++i) {
        m_align[i]->setEnabled(has);
        m_align[i]->setChecked(has && order[i] == eff);
    }
    m_textColor->setEnabled(has);
    m_bgColor->setEnabled(has);
    // A style sheet set again is applied again (a repolish), and this runs many times a keystroke.
    const auto tint = [](QToolButton* b, const std::optional<QString>& c) {
        const QString sheet = c ? QStringLiteral("QToolButton{color:%1;}").arg(*c) : QString();
        if (b->styleSheet() != sheet) b->setStyleSheet(sheet);
    };
    tint(m_textColor, m_form->cellColor(false));
    tint(m_bgColor, m_form->cellColor(true));
    m_cellRef->setText(m_form->cellRefLabel());
    m_formula->setEnabled(m_form->isFormulaMenuEnabled());
    {
        const QSignalBlocker quiet(m_value);
        if (m_value->text() != m_form->valueFieldText()) m_value->setText(m_form->valueFieldText());
    }
    m_value->setEnabled(!m_form->isCellEditorDisabled());
    m_undo->setEnabled(m_form->edit().canUndo());
    m_redo->setEnabled(m_form->edit().canRedo());
    m_deleteRow->setEnabled(has);
    m_archiveRow->setEnabled(has);
    if (m_form->showTextColorPop() || m_form->showBgColorPop()) {
        if (!m_palette) showPalette(m_form->showBgColorPop());
    } else if (m_palette) {
        m_palette->close();
    }
}

void SheetFormView::refreshGrid()
{
    SheetEditVM& e = m_form->edit();
    // The keyboard goes with the grid shown: into the archive view and back to the live grid.
    QWidget* focus = QApplication::focusWidget();
    const bool keyboardHere = focus && m_gridStack->isAncestorOf(focus);
    const auto show = [&](QWidget* page, QWidget* keyboard) {
        if (m_gridStack->currentWidget() == page) return;
        m_gridStack->setCurrentWidget(page);
        if (keyboardHere && keyboard->isVisible()) keyboard->setFocus(Qt::OtherFocusReason);
    };
    if (e.showArchive()) {
        const SheetTab tab = e.currentTab();
        // The archived rows that wait for a decision are marked as data rows are.
        QSet<int> marked;
        for (const SheetLineConflict& l : e.lineConflicts())
            if (l.archived && l.tabId == tab.id) marked.insert(l.index);
        for (const SheetGuessConflict& g : e.guessConflicts())
            if (g.archived && !g.column && g.index >= 0 && g.tabId == tab.id) marked.insert(g.index);
        for (const SheetCellConflict& c : e.cellConflicts())
            if (c.archived && c.tabId == tab.id) marked.insert(c.cell.row);
        m_archive->setMarkedRows(marked);
        m_archive->setArchive(tab.meta, tab.archive);
        show(m_archive, m_archive->grid());
        return;
    }
    show(m_grid, m_grid);
    SheetGridView::Inputs in = SheetGridView::inputsFrom(e);
    in.isEditable = !e.isReadOnly();
    in.selectedCols = m_form->showColCfg() ? m_form->editingCols() : QSet<int>{};
    in.inlineEditText = m_form->cellEditorText();
    in.inlineFocusToken = m_form->inlineFocusToken();
    in.inlineSelectAll = m_form->inlineSelectAll();
    in.inlineCaretX = m_form->inlineCaretX();
    in.revealCount = m_form->revealCount();
    m_grid->setInputs(std::move(in));
    m_grid->setViewportMemory(DetailViewportKey::of(m_form->paneId(), m_form->viewportTabId()),
                              QStringLiteral("sheet-edit-%1").arg(e.sheet().activeIdx()));
}

void SheetFormView::refreshConflictBar()
{
    const std::optional<SheetCellConflict> conflict = m_form->selectedConflict();
    m_conflictBar->setVisible(conflict.has_value());
    if (!conflict) return;
    // The bar names the value the cell does not show: the user's, or (after an Undo of the
    // merge) the other device's.
    const auto shown = [](const SheetCellVal& v) {
        const QString text = v.inner().rawText();
        return text.isEmpty() ? tr("(empty)") : text;
    };
    const bool showsMine = m_form->conflictShowsMine(*conflict);
    const QString place = m_form->conflictPlace(*conflict);
    m_conflictText->setText(showsMine ? tr("%1 was also changed on another device. It shows your value; the other device's: %2")
                                            .arg(place, shown(conflict->kept))
                                      : tr("%1 was also changed on another device, whose value it shows. Your value: %2")
                                            .arg(place, shown(conflict->local)));
    fitDecisionBar(m_conflictBar);
}

void SheetFormView::fitDecisionBar(QWidget* bar)
{
    auto* row = static_cast<QBoxLayout*>(bar->layout());
    auto* choices = bar->findChild<QWidget*>(QStringLiteral("decisionChoices"));
    auto* buttons = static_cast<QBoxLayout*>(choices->layout());
    // The choices side by side, and beside them room for a few words of the text a line.
    int side = 0;
    for (int i = 0; i < buttons->count(); ++i)
        if (QWidget* w = buttons->itemAt(i)->widget()) side += w->sizeHint().width() + (side > 0 ? buttons->spacing() : 0);
    const QMargins margins = row->contentsMargins();
    const int room = bar->width() - margins.left() - margins.right();
    constexpr int kTextRoom = 200;
    const auto direction = [](bool across) { return across ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom; };
    buttons->setDirection(direction(room >= side));
    row->setDirection(direction(room >= side + row->spacing() + kTextRoom));
}

void SheetFormView::refreshLineBar()
{
    // A cell's own conflict is offered first (its own bar); its row or column, then the tab, after it.
    const std::optional<SheetFormVM::BarDecision> shown = m_form->barDecision();
    m_lineBar->setVisible(shown.has_value());
    if (!shown) return;
    const auto& [line, tab, fields, guess] = *shown;
    QString text, keep, drop;
    if (line && line->archived) {
        const QString name = tr("Archived Row %1").arg(line->index + 1);
        text = line->takenLocally
                   ? tr("You deleted archived row %1, and another device changed it. It stays in the archive until you decide.")
                         .arg(line->index + 1)
                   : tr("Another device deleted archived row %1, and you changed it. It stays in the archive until you decide.")
                         .arg(line->index + 1);
        keep = tr("Keep %1").arg(name);
        drop = tr("Delete %1").arg(name);
    } else if (line) {
        const QString name =
            line->column ? tr("Column %1").arg(FormulaEngine::colLetters(line->index)) : tr("Row %1").arg(line->index + 1);
        text = line->takenLocally ? tr("You deleted %1, and another device changed it. It stays until you decide.").arg(name)
                                  : tr("Another device deleted %1, and you changed it. It stays until you decide.").arg(name);
        keep = tr("Keep %1").arg(name);
        drop = tr("Delete %1").arg(name);
    } else if (guess) {
        // Both readings' values, so that the user sees what each one keeps.
        text = tr("%1. This reading: %2. The other: %3.")
                   .arg(SheetFormVM::guessName(*guess), SheetFormVM::readingText(guess->merged),
                        SheetFormVM::readingText(guess->other));
        keep = tr("Keep This Reading");
        drop = tr("Take the Other Reading");
    } else if (tab) {
        text = tab->takenLocally ? tr("You deleted this tab, and another device changed it. It stays until you decide.")
                                 : tr("Another device deleted this tab, and you changed it. It stays until you decide.");
        keep = tr("Keep Tab");
        drop = tr("Delete Tab");
    } else if (fields->name) {
        text = tr("Another device named this tab “%1”, and you named it “%2”.").arg(fields->keptName, fields->mineName);
        keep = tr("Use My Name");
        drop = tr("Keep Theirs");
    } else {
        text = tr("Another device changed this tab's settings, and you changed them too. It shows the other device's.");
        keep = tr("Use My Settings");
        drop = tr("Keep Theirs");
    }
    m_lineText->setText(text);
    m_keepLine->setText(keep);
    m_keepLine->setAccessibleName(keep);
    m_deleteLine->setText(drop);
    m_deleteLine->setAccessibleName(drop);
    fitDecisionBar(m_lineBar);
}

QMessageBox* SheetFormView::askDecisions()
{
    const bool leaving = m_form->decisionQuestionLeaves();
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("sheetDecisionQuestion"));
    box->setWindowTitle(tr("Undecided Changes"));
    box->setIcon(QMessageBox::Warning);
    // Cell values are the user's and another device's text: shown as plain text.
    box->setTextFormat(Qt::PlainText);
    QStringList lines;
    for (const QString& name : m_form->waitingDecisions()) lines << QStringLiteral("• ") + name;
    box->setText((leaving ? tr("Another device changed what you changed. Decide on these before leaving:")
                          : tr("Another device changed what you changed. Decide on these before saving:"))
                 + QStringLiteral("\n\n") + lines.join(u'\n'));
    const auto add = [box](const QString& text, const char* name, QMessageBox::ButtonRole role) {
        QPushButton* b = box->addButton(text, role);
        b->setObjectName(QString::fromLatin1(name));
        b->setAccessibleName(text);
        return b;
    };
    QPushButton* dontSave = leaving ? add(tr("Don't Save"), "sheetDecideDontSave", QMessageBox::DestructiveRole) : nullptr;
    QPushButton* review = add(tr("Review"), "sheetDecideReview", QMessageBox::RejectRole);
    QPushButton* mine = add(tr("Keep All Mine"), "sheetDecideMine", QMessageBox::AcceptRole);
    QPushButton* theirs = add(tr("Keep All Theirs"), "sheetDecideTheirs", QMessageBox::AcceptRole);
    box->setDefaultButton(review);
    box->setEscapeButton(review);
    QPointer<SheetFormVM> form(m_form);
    connect(box, &QMessageBox::finished, this, [this, box, form, dontSave, mine, theirs] {
        QAbstractButton* chosen = box->clickedButton();
        m_decisionQuestion = nullptr;
        // Closed because nothing waits any more (or the editor goes): nothing to answer.
        if (!form || !form->showDecisionQuestion()) return;
        using A = SheetFormVM::DecisionAnswer;
        if (chosen && chosen == dontSave) form->answerDecisions(A::dontSave);
        else if (chosen == mine) form->answerDecisions(A::mine);
        else if (chosen == theirs) form->answerDecisions(A::theirs);
        else form->answerDecisions(A::review);
    });
    box->open();
    return box;
}

void SheetFormView::refreshPanel()
{
    int kind = 0;
    if (m_form->showColCfg() && !m_form->editingCols().isEmpty()) {
        kind = 1;
    } else if (m_form->showTabCfg()) {
        kind = 2;
    }
    if (kind == m_panelKind && (kind != 1 || m_panelCols == m_form->editingCols())) return;
    // A panel that had the keyboard gives it back to the grid when it goes; a panel that opens
    // while the grid has it takes it, so that Tab moves among the panel's controls.
    QWidget* focus = QApplication::focusWidget();
    const bool panelHadFocus = m_panel && focus && m_panel->isAncestorOf(focus);
    const bool gridHadFocus = focus && (focus == m_grid || m_grid->isAncestorOf(focus));
    if (m_panel) {
        m_panel->hide();
        m_panel->deleteLater();
        m_panel = nullptr;
    }
    m_panelKind = kind;
    m_panelCols = kind == 1 ? m_form->editingCols() : QSet<int>{};
    QWidget* made = nullptr;
    if (kind == 1 && SheetCfgPanels::colFactory()) {
        SheetColCfgInputs in;
        in.cols = m_form->editingCols();
        in.copies = &m_form->colCopies();
        in.onInsertCol = [this] { m_form->panelInsertCol(); };
        in.onDeleteCol = [this] { m_form->panelDeleteCol(); };
        in.canDeleteCol = m_form->canDeleteCol();
        in.onDismiss = [this] { m_form->confirmColSettings(); };
        in.onCancel = [this] { m_form->cancelColSettings(); };
        made = SheetCfgPanels::colFactory()(in, m_panelSlot);
    } else if (kind == 2 && SheetCfgPanels::tabFactory()) {
        SheetTabCfgInputs in;
        in.tab = m_form->edit().currentTab();
        in.copies = &m_form->tabCopies();
        in.onDismiss = [this] { m_form->finishTabSettings(true); };
        in.onCancel = [this] { m_form->finishTabSettings(false); };
        made = SheetCfgPanels::tabFactory()(in, m_panelSlot);
    }
    if (made) {
        m_panelSlot->layout()->addWidget(made);
        m_panel = made;
        m_panelWidths = {made->minimumWidth(), made->maximumWidth()};
    }
    placePanel();
    m_panelSlot->setVisible(made != nullptr);
    if (made && (gridHadFocus || panelHadFocus)) {
        // The panel's first control (its scrolling frame is no stop of its own).
        for (QWidget* w = made->nextInFocusChain(); w && w != made; w = w->nextInFocusChain()) {
            if (!made->isAncestorOf(w) || !w->isVisibleTo(made) || !w->isEnabled() || qobject_cast<QScrollArea*>(w)) continue;
            if ((w->focusPolicy() & Qt::TabFocus) != Qt::TabFocus) continue;
            w->setFocus(Qt::TabFocusReason);
            break;
        }
    } else if (!made && panelHadFocus) {
        m_grid->setFocus(Qt::OtherFocusReason);
    }
}

void SheetFormView::placePanel()
{
    // Beside the sheet while the sheet keeps room for its row numbers, two columns and its tab
    // strip; in a narrower editor (a small window, a split) below it, as wide as the editor, so
    // that the panel never squeezes the grid to a column and cuts the tab strip.
    const int panelWidth = m_panel ? std::max(m_panelWidths.first, m_panel->sizeHint().width()) : 0;
    const bool below = m_panel && m_main->width() < sheetColumnLeast + 1 + panelWidth;
    m_mainLayout->setDirection(below ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    m_mainLayout->setStretchFactor(m_panelSlot, below ? 1 : 0);
    static_cast<QBoxLayout*>(m_panelSlot->layout())->setDirection(below ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    m_panelDividers[0]->setVisible(!below);
    m_panelDividers[1]->setVisible(below);
    if (!m_panel) return;
    // Below the sheet the panel takes the editor's width; beside it, its own.
    m_panel->setMinimumWidth(below ? 0 : m_panelWidths.first);
    m_panel->setMaximumWidth(below ? QWIDGETSIZE_MAX : m_panelWidths.second);
}

void SheetFormView::showPalette(bool background)
{
    auto* pop = new QWidget(this, Qt::Popup);
    pop->setObjectName(QStringLiteral("sheetColorPalette"));
    pop->setAttribute(Qt::WA_DeleteOnClose);
    auto* col = new QVBoxLayout(pop);
    col->setContentsMargins(10, 10, 10, 10);
    col->setSpacing(8);
    auto* grid = new QGridLayout;
    grid->setSpacing(6);
    const QStringList& colors = SheetFormVM::paletteColors();
    for (int i = 0; i < colors.size(); ++i) {
        auto* swatch = new QToolButton(pop);
        swatch->setObjectName(QStringLiteral("swatch") + colors[i].mid(1));
        swatch->setAccessibleName(SheetFormVM::paletteColorName(colors[i]));
        swatch->setToolTip(swatch->accessibleName());
        swatch->setFixedSize(24, 24);
        swatch->setStyleSheet(QStringLiteral("QToolButton{background:%1;border-radius:12px;border:1px solid rgba(255,255,255,77);}")
                                  .arg(colors[i]));
        connect(swatch, &QToolButton::clicked, this, [this, background, c = colors[i]] { m_form->pickColor(background, c); });
        grid->addWidget(swatch, i / 4, i % 4);
    }
    col->addLayout(grid);
    col->addWidget(NoteScreenLook::divider(pop));
    auto* clear = new QPushButton(tr("Clear"), pop);
    clear->setObjectName(QStringLiteral("clearColorButton"));
    connect(clear, &QPushButton::clicked, this, [this, background] { m_form->pickColor(background, std::nullopt); });
    col->addWidget(clear);
    QToolButton* anchor = background ? m_bgColor : m_textColor;
    pop->adjustSize();
    pop->move(anchor->mapToGlobal(QPoint(0, anchor->height())));
    m_palette = pop;
    connect(pop, &QObject::destroyed, this, [this, background] {
        if (background ? m_form->showBgColorPop() : m_form->showTextColorPop()) m_form->toggleColorPop(background);
    });
    pop->show();
}

QMessageBox* SheetFormView::ask(const QString& title, const QString& message, const QString& confirmText, bool destructive,
                             std::function<void(bool)> answer)
{
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(title);
    box->setText(title);
    box->setInformativeText(message);
    QPushButton* cancel = box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    QPushButton* confirm = box->addButton(confirmText, destructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("confirmButton"));
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::finished, this, [box, confirm, answer = std::move(answer)] {
        answer(box->clickedButton() == confirm);
    });
    box->open();
    return box;
}

void SheetFormView::showQuestions()
{
    // Answered either way, the form sends the keyboard back to the rows the question was about,
    // not to the button that asked it.
    if (m_form->showDeleteRowConfirm() && !m_rowQuestion) {
        m_rowQuestion = ask(tr("Delete Row"), tr("Are you sure you want to delete this row?"), tr("Delete"), true,
                            [this](bool yes) { m_form->answerDeleteRow(yes); });
    } else if (m_form->showArchiveRowConfirm() && !m_rowQuestion) {
        m_rowQuestion = ask(tr("Archive Row"), tr("Are you sure you want to archive this row?"), tr("Archive"), false,
                            [this](bool yes) { m_form->answerArchiveRow(yes); });
    }
    // While decisions wait, leaving asks about them instead of the plain unsaved-changes question.
    const bool decide = m_form->showDecisionQuestion();
    if (decide && !m_decisionQuestion) {
        m_decisionQuestion = askDecisions();
    } else if (!decide && m_decisionQuestion) {
        QPointer<QMessageBox> open = m_decisionQuestion;
        m_decisionQuestion = nullptr;
        open->close();
    }
    followCloseQuestion(m_form->showCloseConfirm() && !decide,
                        {[this] { m_form->saveAndClose(); }, [this] { m_form->discardAndClose(); },
                         [this] { m_form->cancelCloseRequest(); },
                         [this] { return m_form->showCloseConfirm() && !m_form->showDecisionQuestion(); }});
}

// The grid and the value field keep Tab for moving from cell to cell, so the toolbar's controls
// for the selected cell (its colours, Insert Row, Delete Row, Archive Row...) are out of Tab's
// reach from them: F6 takes the keyboard from one part of the editor to the next, the cell
// staying selected. From the grid it goes to the toolbar's first control the cell can use; from
// there or the value field to the first control after the value field (history and rows); from
// those back to the grid. Shift+F6 takes it back to the grid from anywhere in the toolbar. False
// for any other key or place (the key goes on as it came).
bool SheetFormView::moveKeyboardAcrossToolbar(QWidget* from, Qt::KeyboardModifiers mods)
{
    const bool back = mods == Qt::ShiftModifier;
    if (mods != Qt::NoModifier && !back) return false;
    const bool inToolbar = m_toolbar->isAncestorOf(from);
    if (!inToolbar && (back || (from != m_grid && !m_grid->isAncestorOf(from)))) return false;
    QWidget* rows = m_insertRow->parentWidget();  // the group after the value field
    if (back || rows->isAncestorOf(from)) {
        m_grid->setFocus(back ? Qt::BacktabFocusReason : Qt::TabFocusReason);
        return true;
    }
    QWidget* part = inToolbar ? rows : m_toolbar;
    for (QWidget* w = part->nextInFocusChain(); w && w != part; w = w->nextInFocusChain()) {
        if (!part->isAncestorOf(w) || w == m_value || !w->isEnabled() || !w->isVisibleTo(this)) continue;
        if (!(w->focusPolicy() & Qt::TabFocus)) continue;
        w->setFocus(Qt::TabFocusReason);
        return true;
    }
    // Nothing there the keyboard can use (a sheet only read): on to the grid from the toolbar.
    if (!inToolbar) return false;
    m_grid->setFocus(Qt::TabFocusReason);
    return true;
}

bool SheetFormView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_main && event->type() == QEvent::Resize && m_panel) placePanel();
    if ((watched == m_lineBar || watched == m_conflictBar) && event->type() == QEvent::Resize)
        fitDecisionBar(static_cast<QWidget*>(watched));
    if (watched == m_value) {
        if (event->type() == QEvent::FocusIn) {
            m_form->setCellEditorFocused(true);
            // The caret goes after the last character once the focus has settled.
            QPointer<QLineEdit> field(m_value);
            QMetaObject::invokeMethod(
                m_value,
                [field] {
                    if (field && field->hasFocus()) field->end(false);
                },
                Qt::QueuedConnection);
        }
        if (event->type() == QEvent::FocusOut) m_form->setCellEditorFocused(false);
    }
    if (watched == m_grid) {
        if (event->type() == QEvent::FocusIn && !m_form->edit().isEditingCell()) {
            m_form->setGridFocused(true);
            // The keyboard came (Tab, the editor's start, the window's return): it finds a cell
            // selected. A click selects the cell it lands on itself, where it lands.
            if (static_cast<QFocusEvent*>(event)->reason() != Qt::MouseFocusReason) m_form->selectKeyboardCell();
        }
        if (event->type() == QEvent::FocusOut) {
            QWidget* next = QApplication::focusWidget();
            if (!next || !m_grid->isAncestorOf(next)) m_form->setGridFocused(false);
        }
    }
    if (m_archive && watched == m_archive->grid() && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        m_form->setArchiveFocused(event->type() == QEvent::FocusIn);
    if (watched == m_title && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && !m_form->showColCfg() && !m_form->showTabCfg()) {
        m_title->clearFocus();
        return true;
    }
    // The key monitor: every key press in this window reaches the editor's routing first.
    if (QWidget* w = isShowing() && event->type() == QEvent::KeyPress ? eventWidget(watched) : nullptr;
        w && w->window() == window() && !m_question && !m_rowQuestion) {
        auto* ke = static_cast<QKeyEvent*>(event);
        if (watched == m_value && (ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter)
            && KeyMap::modsAre(ke->modifiers(), KeyMap::Option)) {
            // Option-Return puts a line break into the value instead of committing it.
            m_value->insert(QStringLiteral("\n"));
            m_form->setCellEditorText(m_value->text());
            return true;
        }
        if (ke->key() == Qt::Key_F6 && moveKeyboardAcrossToolbar(w, ke->modifiers())) return true;
        // Return runs the toolbar's button that has the keyboard, as Space does.
        if (auto* b = qobject_cast<QToolButton*>(w); b && m_toolbar->isAncestorOf(b) && b->hasFocus()
                                                      && (ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter)
                                                      && (ke->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            if (b->isEnabled()) b->click();
            return true;
        }
        if (m_form->handleKeyDown(*ke)) return true;
    }
    return ItemEditorV::eventFilter(watched, event);
}

#include "moc_SheetFormView.cpp"
