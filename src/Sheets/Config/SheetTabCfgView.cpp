/*
 * Builds the tab settings panel, wires its controls to the view model and repaints them from it.
 * An edit goes from a widget signal to a view model setter, comes back as changed(), and ends in
 * refresh(), which writes the current values into the widgets without setting off their signals
 * again. The first show event calls opened() to load the state. The calendar is a popup window of
 * its own, so an event filter reports its closing back to the view model, and the destructor has
 * to detach that filter before it hides the popup.
 */
#include "Sheets/Config/SheetTabCfgView.h"

#include "Sheets/Config/SheetCfgWidgets.h"
#include "Sheets/FormulaEngine.h"
#include "Sheets/Grid/SheetGridLook.h"
#include "Tabs/TabLook.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A settings line: the label, a flexible space, then the control.
QHBoxLayout* tabCfgLine(const QString& text, QWidget* parent)
{
    // Made without a parent, so the caller must add it to another layout, which then takes
    // ownership. Whatever the caller adds next lands after the stretch, at the right edge.
    auto* h = new QHBoxLayout;
    h->setSpacing(6);
    auto* l = new QLabel(text, parent);
    l->setFont(SheetGridLook::font(13));
    h->addWidget(l);
    h->addStretch(1);
    return h;
}

// Centred with a minimum width, so the buttons on either side stay put when the number grows from,
// say, 9 to 10.
QLabel* tabCfgValueLabel(QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setFont(SheetGridLook::font(13, QFont::Medium, true));
    l->setAlignment(Qt::AlignCenter);
    l->setMinimumWidth(36);
    return l;
}

// 24 with "pt" gives "24 pt"; an empty unit gives the bare number, without a trailing space.
QString tabCfgValueText(int value, const QString& unit)
{
    return unit.isEmpty() ? QString::number(value) : QString::number(value) + QLatin1Char(' ') + unit;
}

// Each item shows the column letters and carries the column index as data, so index 27 appears as
// "AB". Because refresh() runs on each change, the list is rebuilt only when the columns differ.
// Rebuilding loses the selection, so refresh() calls selectByData() right after this.
void tabCfgFillColumns(QComboBox* combo, const QList<int>& cols)
{
    QList<int> shown;
    for (int i = 0; i < combo->count(); ++i) shown << combo->itemData(i).toInt();
    if (shown == cols) return;
    // clear() and the first addItem() move the current index; blocked, these passing states reach
    // no listener.
    const QSignalBlocker block(combo);
    combo->clear();
    for (int c : cols) combo->addItem(FormulaEngine::colLetters(c), c);
}

}  // namespace

// The view model is created in the initializer list because the connections below need it as
// receiver. It is a child of the panel and goes with it. The constructor builds and wires the
// widgets; their values come from refresh().
SheetTabCfgView::SheetTabCfgView(const SheetTabCfgInputs& inputs, QWidget* parent)
    : QWidget(parent), m_vm(new SheetTabCfgVM(inputs, this))
{
    using namespace SheetCfgWidgets;
    setFixedWidth(320);
    setAccessibleName(sheetLocalized("Tab Settings"));
    setAutoFillBackground(true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(16, 16, 16, 16);
    v->setSpacing(16);
    scroll->setWidget(content);
    // The scroll area takes the spare height. The button bar is added to this outer layout further
    // down, not to the scrolled content, so cancel and confirm stay in view.
    outer->addWidget(scroll, 1);

    auto* title = new QLabel(sheetLocalized("Tab Settings"), content);
    title->setFont(SheetGridLook::font(16, QFont::DemiBold));
    v->addWidget(title);

    auto* nameBox = new QVBoxLayout;
    nameBox->setSpacing(6);
    nameBox->addWidget(heading(sheetLocalized("Tab Name"), content));
    m_name = new QLineEdit(content);
    m_name->setPlaceholderText(sheetLocalized("Tab Name"));
    m_name->setAccessibleName(sheetLocalized("Tab Name"));
    // textEdited fires for typing but not for setText(), so filling the field from refresh() does
    // not come back as an edit.
    connect(m_name, &QLineEdit::textEdited, m_vm, &SheetTabCfgVM::setTabName);
    nameBox->addWidget(m_name);
    v->addLayout(nameBox);
    v->addWidget(divider(content));

    // Fills in one minus, value, plus group. The label and buttons are passed as references to
    // member pointers because refresh() needs them later. The step function is captured by value
    // in the click handlers, since the parameter itself is gone by the time a button is pressed.
    auto stepper = [&](QHBoxLayout* line, QLabel*& label, QToolButton*& down, QToolButton*& up, const QString& what,
                       std::function<void(int)> step) {
        down = plainButton(QStringLiteral("−"), sheetLocalized("Decrease") + QLatin1Char(' ') + what, content);
        up = plainButton(QStringLiteral("+"), sheetLocalized("Increase") + QLatin1Char(' ') + what, content);
        label = tabCfgValueLabel(content);
        label->setAccessibleName(what);
        connect(down, &QToolButton::clicked, m_vm, [step] { step(-1); });
        connect(up, &QToolButton::clicked, m_vm, [step] { step(1); });
        line->addWidget(down);
        line->addWidget(label);
        line->addWidget(up);
    };
    QHBoxLayout* rowLine = tabCfgLine(sheetLocalized("Row Height"), content);
    stepper(rowLine, m_rowHeightLabel, m_rowHeightDown, m_rowHeightUp, sheetLocalized("Row Height"),
            [this](int d) { m_vm->stepRowHeight(d); });
    v->addLayout(rowLine);
    QHBoxLayout* fontLine = tabCfgLine(sheetLocalized("Font Size"), content);
    stepper(fontLine, m_fontSizeLabel, m_fontDown, m_fontUp, sheetLocalized("Font Size"),
            [this](int d) { m_vm->stepFontSize(d); });
    v->addLayout(fontLine);
    v->addWidget(divider(content));

    auto* freeze = new QVBoxLayout;
    freeze->setSpacing(6);
    freeze->addWidget(heading(sheetLocalized("Freeze"), content));
    m_freezeRow = new QCheckBox(sheetLocalized("Freeze First Row"), content);
    // toggled also fires when code changes the box, unlike clicked. That is why refresh() sets the
    // boxes through setCheckedQuietly().
    connect(m_freezeRow, &QCheckBox::toggled, m_vm, &SheetTabCfgVM::setFrozenRow);
    m_freezeCol = new QCheckBox(sheetLocalized("Freeze First Column"), content);
    connect(m_freezeCol, &QCheckBox::toggled, m_vm, &SheetTabCfgVM::setFrozenCol);
    freeze->addWidget(m_freezeRow);
    freeze->addWidget(m_freezeCol);
    v->addLayout(freeze);
    v->addWidget(divider(content));

    // Works on the view model through its SheetTypeFmtModel side, so the edits made in this group
    // land in the new-column default.
    m_group = new TypeFmtGroup(m_vm, TypeFmtGroup::Place::tab, content);
    v->addWidget(m_group);
    v->addWidget(divider(content));

    // Auto date.
    auto* ad = new QVBoxLayout;
    ad->setSpacing(6);
    ad->addWidget(heading(sheetLocalized("Auto Date"), content));
    m_autoDate = new QCheckBox(sheetLocalized("Auto Date"), content);
    connect(m_autoDate, &QCheckBox::toggled, m_vm, &SheetTabCfgVM::setAutoDateEnabled);
    ad->addWidget(m_autoDate);
    // One container for the detail lines, so a single setVisible() in refresh() shows or hides
    // them together.
    m_autoDateDetails = new QWidget(content);
    auto* adv = new QVBoxLayout(m_autoDateDetails);
    adv->setContentsMargins(0, 0, 0, 0);
    adv->setSpacing(6);
    QHBoxLayout* colLine = tabCfgLine(sheetLocalized("Date Column"), m_autoDateDetails);
    m_dateCol = new QComboBox(m_autoDateDetails);
    m_dateCol->setAccessibleName(sheetLocalized("Date Column"));
    // The argument is the position in the list, and the column is the item's data: with choices 2
    // and 5, picking position 1 sets column 5. activated fires for a user's choice, not when
    // refresh() selects an item.
    connect(m_dateCol, &QComboBox::activated, this, [this](int i) { m_vm->setAutoDateCol(m_dateCol->itemData(i).toInt()); });
    colLine->addWidget(m_dateCol);
    adv->addLayout(colLine);
    m_fillGaps = new QCheckBox(sheetLocalized("Fill Missing Days"), m_autoDateDetails);
    connect(m_fillGaps, &QCheckBox::toggled, m_vm, &SheetTabCfgVM::setAutoDateFillGaps);
    adv->addWidget(m_fillGaps);
    QHBoxLayout* startLine = tabCfgLine(sheetLocalized("Start Row"), m_autoDateDetails);
    m_adStartDown = plainButton(QStringLiteral("−"), sheetLocalized("Earlier Start Row"), m_autoDateDetails);
    m_adStartUp = plainButton(QStringLiteral("+"), sheetLocalized("Later Start Row"), m_autoDateDetails);
    m_adStartLabel = tabCfgValueLabel(m_autoDateDetails);
    m_adStartLabel->setAccessibleName(sheetLocalized("Start Row"));
    // Wired by hand instead of through the stepper, because these buttons have accessible names of
    // their own and sit in the details widget.
    connect(m_adStartDown, &QToolButton::clicked, m_vm, [this] { m_vm->stepAutoDateStartRow(-1); });
    connect(m_adStartUp, &QToolButton::clicked, m_vm, [this] { m_vm->stepAutoDateStartRow(1); });
    startLine->addWidget(m_adStartDown);
    startLine->addWidget(m_adStartLabel);
    startLine->addWidget(m_adStartUp);
    adv->addLayout(startLine);
    QHBoxLayout* anchorLine = tabCfgLine(sheetLocalized("Start Date"), m_autoDateDetails);
    anchorLine->setSpacing(4);
    m_anchor = new QLineEdit(m_autoDateDetails);
    m_anchor->setFixedWidth(110);
    m_anchor->setPlaceholderText(QStringLiteral("yyyy-MM-dd"));
    m_anchor->setAccessibleName(sheetLocalized("Start Date"));
    connect(m_anchor, &QLineEdit::textEdited, m_vm, &SheetTabCfgVM::setAnchorDateText);
    m_calendarButton = plainButton(QStringLiteral("📅"), sheetLocalized("Choose Start Date"), m_autoDateDetails);
    connect(m_calendarButton, &QToolButton::clicked, m_vm, &SheetTabCfgVM::toggleAnchorPicker);
    anchorLine->addWidget(m_anchor);
    anchorLine->addWidget(m_calendarButton);
    adv->addLayout(anchorLine);
    ad->addWidget(m_autoDateDetails);
    v->addLayout(ad);

    // Qt::Popup makes the frame a top-level window that closes on a click outside it; the parent
    // still owns it.
    m_calendarPop = new QFrame(this, Qt::Popup);
    m_calendarPop->setFrameShape(QFrame::StyledPanel);
    m_calendarPop->setAccessibleName(sheetLocalized("Start Date"));
    auto* popLayout = new QVBoxLayout(m_calendarPop);
    popLayout->setContentsMargins(8, 8, 8, 8);
    m_calendar = new QCalendarWidget(m_calendarPop);
    m_calendar->setAccessibleName(sheetLocalized("Start Date"));
    m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    // A mouse click sends clicked, while Enter or a double click sends activated, so both are
    // needed for mouse and keyboard. One date can therefore be set more than once in a row.
    connect(m_calendar, &QCalendarWidget::clicked, m_vm, &SheetTabCfgVM::setAnchorDate);
    connect(m_calendar, &QCalendarWidget::activated, m_vm, &SheetTabCfgVM::setAnchorDate);
    popLayout->addWidget(m_calendar);
    m_calendarPop->installEventFilter(this);
    v->addWidget(divider(content));

    // Auto archive.
    auto* ar = new QVBoxLayout;
    ar->setSpacing(6);
    ar->addWidget(heading(sheetLocalized("Auto Archive"), content));
    m_autoArchive = new QCheckBox(sheetLocalized("Auto Archive"), content);
    connect(m_autoArchive, &QCheckBox::toggled, m_vm, &SheetTabCfgVM::setArchiveEnabled);
    ar->addWidget(m_autoArchive);
    m_archiveDetails = new QWidget(content);
    auto* arv = new QVBoxLayout(m_archiveDetails);
    arv->setContentsMargins(0, 0, 0, 0);
    arv->setSpacing(6);
    QHBoxLayout* monLine = tabCfgLine(sheetLocalized("Monitor Column"), m_archiveDetails);
    m_archiveCol = new QComboBox(m_archiveDetails);
    m_archiveCol->setAccessibleName(sheetLocalized("Monitor Column"));
    connect(m_archiveCol, &QComboBox::activated, this,
            [this](int i) { m_vm->setArchiveCol(m_archiveCol->itemData(i).toInt()); });
    monLine->addWidget(m_archiveCol);
    arv->addLayout(monLine);
    QHBoxLayout* condLine = tabCfgLine(sheetLocalized("Condition"), m_archiveDetails);
    m_condType = new QComboBox(m_archiveDetails);
    m_condType->setAccessibleName(sheetLocalized("Condition"));
    // The enum value travels as item data and is cast back when an item is picked, so the order of
    // the list has no meaning of its own.
    for (SheetAutoArchiveCondType t : allCases<SheetAutoArchiveCondType>()) m_condType->addItem(label(t), int(t));
    connect(m_condType, &QComboBox::activated, this, [this](int i) {
        m_vm->setArchiveCondType(SheetAutoArchiveCondType(m_condType->itemData(i).toInt()));
    });
    condLine->addWidget(m_condType);
    arv->addLayout(condLine);
    QHBoxLayout* thrLine = tabCfgLine(sheetLocalized("Threshold"), m_archiveDetails);
    m_threshold = new QLineEdit(m_archiveDetails);
    m_threshold->setFixedWidth(80);
    m_threshold->setPlaceholderText(QStringLiteral("30"));
    m_threshold->setAlignment(Qt::AlignRight);
    m_threshold->setAccessibleName(sheetLocalized("Threshold"));
    connect(m_threshold, &QLineEdit::textEdited, m_vm, &SheetTabCfgVM::setArchiveCondVal);
    thrLine->addWidget(m_threshold);
    arv->addLayout(thrLine);
    ar->addWidget(m_archiveDetails);
    v->addLayout(ar);
    v->addStretch(1);

    outer->addWidget(divider(this));
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(16, 10, 16, 10);
    m_cancel = barButton(QStringLiteral("✕"), sheetLocalized("Cancel"), this);
    m_confirm = barButton(QStringLiteral("✓"), sheetLocalized("Apply"), this);
    setBarButtonFill(m_cancel, QColor(128, 128, 128, 128), false);
    connect(m_cancel, &QToolButton::clicked, m_vm, &SheetTabCfgVM::cancel);
    connect(m_confirm, &QToolButton::clicked, m_vm, &SheetTabCfgVM::confirm);
    bar->addWidget(m_cancel);
    bar->addStretch(1);
    bar->addWidget(m_confirm);
    outer->addLayout(bar);

    // Connected after the widgets exist, because refresh() dereferences nearly every pointer set
    // above.
    connect(m_vm, &SheetTabCfgVM::changed, this, &SheetTabCfgView::refresh);
    // The fill of the confirm button is computed from the palette inside refresh(), so a switch of
    // colours needs a repaint even when no setting changed.
    TabLook::followPalette(this, [this] { refresh(); });
}

SheetTabCfgView::~SheetTabCfgView()
{
    // The view model goes before the widgets; open pop-overs must not report to it on the way.
    m_calendarPop->removeEventFilter(this);
    // hide() delivers a Hide event at once, which eventFilter() would turn into a call on the view
    // model; the filter must already be off here.
    m_calendarPop->hide();
    m_group->colorPopover()->closeQuietly();
}

// Loads the state on the first show only. Hiding and showing the panel again keeps unfinished
// edits, since another opened() would load the copies afresh and take a new snapshot.
void SheetTabCfgView::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    if (m_opened) return;
    // Set before the call, so a show event arriving while opened() runs cannot load a second time.
    m_opened = true;
    m_vm->opened();
}

// Also runs when refresh() itself hides the calendar; by then showAnchorPicker() is already false.
// The event is passed on to the base class, so the popup still handles it as usual.
bool SheetTabCfgView::eventFilter(QObject* watched, QEvent* e)
{
    // The platform closing the calendar (a click outside it) closes it in the model too.
    if (watched == m_calendarPop && e->type() == QEvent::Hide) m_vm->anchorPickerDismissed();
    return QWidget::eventFilter(watched, e);
}

// Rewrites the widgets from the view model on each changed(). Whatever is set here must stay
// silent towards the view model, or one change would start the next round.
void SheetTabCfgView::refresh()
{
    using namespace SheetCfgWidgets;
    const SheetTabCfgCopies& c = m_vm->copies();
    // A field with focus is left alone, because replacing its text would move the cursor under the
    // user's typing. The anchor and threshold fields below follow the same rule.
    if (!m_name->hasFocus()) setTextQuietly(m_name, c.tabName);
    m_rowHeightLabel->setText(tabCfgValueText(c.rowHeight, QStringLiteral("pt")));
    m_rowHeightDown->setEnabled(m_vm->canStepRowHeight(-1));
    m_rowHeightUp->setEnabled(m_vm->canStepRowHeight(1));
    m_fontSizeLabel->setText(tabCfgValueText(c.fontSize, QStringLiteral("pt")));
    m_fontDown->setEnabled(m_vm->canStepFontSize(-1));
    m_fontUp->setEnabled(m_vm->canStepFontSize(1));
    setCheckedQuietly(m_freezeRow, c.frozenRowEnabled);
    setCheckedQuietly(m_freezeCol, c.frozenColEnabled);
    m_group->refresh();

    setCheckedQuietly(m_autoDate, m_vm->autoDateEnabled());
    m_autoDateDetails->setVisible(m_vm->autoDateEnabled());
    // The choices have to be in the list before selectByData() can find the column; the archive
    // column below needs the same order.
    tabCfgFillColumns(m_dateCol, m_vm->dateColumnChoices());
    selectByData(m_dateCol, m_vm->autoDateCol());
    setCheckedQuietly(m_fillGaps, m_vm->autoDateFillGaps());
    m_adStartLabel->setText(tabCfgValueText(m_vm->autoDateStartRow(), QString()));
    m_adStartDown->setEnabled(m_vm->canStepAutoDateStartRow(-1));
    m_adStartUp->setEnabled(m_vm->canStepAutoDateStartRow(1));
    if (!m_anchor->hasFocus()) setTextQuietly(m_anchor, m_vm->anchorDateText());
    // An invalid anchor leaves the calendar on its last selection. The comparison avoids setting
    // the same date again, which could turn the calendar back from a month the user has paged to.
    if (c.anchorDate.isValid() && m_calendar->selectedDate() != c.anchorDate) {
        const QSignalBlocker block(m_calendar);
        m_calendar->setSelectedDate(c.anchorDate);
    }
    // The details must be really visible, which also fails while the panel itself is hidden, so
    // the popup does not open without its button on screen. As a window it is placed in screen
    // coordinates: the button's lower left corner is mapped to global, after adjustSize() has
    // settled the popup's size.
    if (m_vm->showAnchorPicker() && m_autoDateDetails->isVisible() && !m_calendarPop->isVisible()) {
        m_calendarPop->adjustSize();
        m_calendarPop->move(m_calendarButton->mapToGlobal(QPoint(0, m_calendarButton->height())));
        m_calendarPop->show();
    } else if (!m_vm->showAnchorPicker() && m_calendarPop->isVisible()) {
        // Comes back through eventFilter() and anchorPickerDismissed() before refresh() goes on to
        // the next line.
        m_calendarPop->hide();
    }

    setCheckedQuietly(m_autoArchive, m_vm->archiveEnabled());
    m_archiveDetails->setVisible(m_vm->archiveEnabled());
    tabCfgFillColumns(m_archiveCol, m_vm->archiveColumnChoices());
    selectByData(m_archiveCol, m_vm->archiveCol());
    selectByData(m_condType, int(m_vm->archiveCondType()));
    if (!m_threshold->hasFocus()) setTextQuietly(m_threshold, m_vm->archiveCondVal());

    // Shows only in the look: the button stays enabled without changes and gets a translucent grey
    // fill instead of green. The "highlighted" property holds the same state for readers that
    // should not have to compare colours.
    const bool changed = m_vm->hasChanges();
    setBarButtonFill(m_confirm, changed ? SheetGridLook::green(palette()) : QColor(128, 128, 128, 89), true);
    m_confirm->setProperty("highlighted", changed);
}

#include "moc_SheetTabCfgView.cpp"
