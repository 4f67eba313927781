#include "Sheets/Screens/SheetTabBarView.h"

#include "Notes/Screens/NoteScreenLook.h"
#include "Platform/Clock.h"
#include "Platform/EventTarget.h"
#include "Tabs/OutsideText.h"
#include "Tabs/TabLook.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>

namespace {

// A tab's label is its name; a longer name than this gives up its end to an ellipsis, the whole
// name staying the tab's tooltip and what a screen reader reads.
constexpr int kSheetTabLabelMost = 140;
// Padding of a tab's label on either side, and the least width of a tab.
constexpr int kSheetTabPadding = 14;
constexpr int kSheetTabLeast = 60;
// The arrows beside the tabs while they do not fit.
constexpr int kSheetTabArrowWidth = 20;

bool sheetTabFocusIsTextEditor()
{
    QWidget* f = QApplication::focusWidget();
    return qobject_cast<QLineEdit*>(f) || qobject_cast<QTextEdit*>(f) || qobject_cast<QPlainTextEdit*>(f)
           || qobject_cast<QAbstractSpinBox*>(f);
}

}  // namespace

SheetTabBarView::SheetTabBarView(bool isEditable, SheetTabBarVM::Actions actions, QWidget* parent)
    : QWidget(parent), m_vm(new SheetTabBarVM(isEditable, std::move(actions), this))
{
    setObjectName(QStringLiteral("sheetTabBar"));
    setAccessibleName(tr("Sheet tabs"));
    setFixedHeight(36);
    setAutoFillBackground(true);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 8, 0);
    outer->setSpacing(0);
    // Tabs that do not fit the strip keep their width and scroll sideways a whole tab at a time
    // (scrollToTab()): the wheel and the arrows beside them turn them, and the active tab is kept
    // in sight.
    const auto arrow = [this](const char* name, const QString& text, int step) {
        auto* b = new QToolButton(this);
        b->setObjectName(QString::fromLatin1(name));
        b->setAccessibleName(text);
        b->setToolTip(text);
        b->setAutoRaise(true);
        // The keyboard reaches each tab itself; the arrows are the pointer's.
        b->setFocusPolicy(Qt::NoFocus);
        b->setFixedSize(kSheetTabArrowWidth, 36);
        b->hide();
        connect(b, &QToolButton::clicked, this, [this, step] { scrollToTab(m_firstShown + step); });
        return b;
    };
    m_earlier = arrow("earlierSheetTabs", tr("Earlier Tabs"), -1);
    outer->addWidget(m_earlier);
    m_scroll = new QScrollArea(this);
    // No stop of the keyboard's: a click on a tab leaves the keyboard where it was (the grid).
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    m_row = new QWidget(m_scroll);
    m_rowLayout = new QHBoxLayout(m_row);
    m_rowLayout->setContentsMargins(4, 0, 4, 0);
    m_rowLayout->setSpacing(0);
    m_scroll->setWidget(m_row);
    outer->addWidget(m_scroll, 1);
    m_later = arrow("laterSheetTabs", tr("Later Tabs"), 1);
    outer->addWidget(m_later);
    m_scroll->viewport()->installEventFilter(this);
    // Scrolled by anything else (the keyboard going to a tab past the edge): on to a tab's start.
    connect(m_scroll->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int at) {
        if (m_placing) return;
        const QList<int> starts = layRow().starts;
        int first = 0;
        while (first + 1 < starts.size() && starts[first] < at - 1) ++first;
        scrollToTab(first);
    });
    m_archive = new QToolButton(this);
    m_archive->setObjectName(QStringLiteral("archiveToggle"));
    m_archive->setAutoRaise(true);
    m_archive->setCheckable(true);
    m_archive->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_archive->setIconSize(QSize(14, 14));
    m_archive->setAccessibleName(tr("Archived Rows"));
    m_archive->setToolTip(tr("Archived Rows"));
    connect(m_archive, &QToolButton::clicked, m_vm, [this] { m_vm->toggleArchive(); });
    outer->addWidget(m_archive);
    connect(m_vm, &SheetTabBarVM::changed, this, &SheetTabBarView::rebuild);
    rebuild();
}

SheetTabBarView::~SheetTabBarView()
{
    setMonitor(false);
}

void SheetTabBarView::rebuild()
{
    // Where the keyboard was before a rename starts: it goes back there when the rename ends.
    if (!m_rename && m_vm->renamingIdx()) {
        QWidget* focus = QApplication::focusWidget();
        m_focusBeforeRename = focus && !isAncestorOf(focus) ? focus : nullptr;
    }
    // The name field goes last: deleting it while it reports its own end is left to the loop.
    if (m_rename) {
        m_rename->removeEventFilter(this);
        m_rename->disconnect(this);
        m_rename->hide();
        m_rename->deleteLater();
        m_rename = nullptr;
    }
    for (QToolButton* b : std::as_const(m_buttons)) {
        b->hide();
        b->deleteLater();
    }
    m_buttons.clear();
    m_items.clear();
    if (m_add) {
        m_add->hide();
        m_add->deleteLater();
        m_add = nullptr;
    }
    while (QLayoutItem* item = m_rowLayout->takeAt(0)) delete item;

    const QList<SheetTab>& tabs = m_vm->tabs();
    for (int i = 0; i < tabs.size(); ++i) {
        if (m_vm->renamingIdx() == i) {
            auto* field = new QLineEdit(m_vm->renameText(), m_row);
            field->setObjectName(QStringLiteral("sheetTabRenameField"));
            field->setAccessibleName(tr("Tab name"));
            field->setAlignment(Qt::AlignCenter);
            field->setFont(TabLook::font(this, 13, true));
            // As wide as the label it stands in for.
            field->setMinimumWidth(std::max(kSheetTabLeast, std::min(field->fontMetrics().horizontalAdvance(tabs[i].name), kSheetTabLabelMost)
                                                                + 2 * kSheetTabPadding));
            field->installEventFilter(this);
            connect(field, &QLineEdit::textEdited, m_vm, &SheetTabBarVM::setRenameText);
            connect(field, &QLineEdit::editingFinished, m_vm, [this, i] {
                if (m_vm->renamingIdx() == i) m_vm->commitRename(i);
            });
            m_rowLayout->addWidget(field);
            field->show();  // at once: a rebuilt strip never shows a frame without its tabs
            m_rename = field;
            m_items << field;
            field->setFocus(Qt::OtherFocusReason);
            field->selectAll();
            continue;
        }
        const bool active = i == m_vm->activeIdx();
        auto* b = new QToolButton(m_row);
        b->setObjectName(QStringLiteral("sheetTab%1").arg(i));
        b->setProperty("sheetTabIndex", i);
        b->setFont(TabLook::font(this, 13, active));
        // Never squeezed below its label (see applyColors()): a long name ends in an ellipsis.
        b->setText(OutsideText::literal(b->fontMetrics().elidedText(tabs[i].name, Qt::ElideRight, kSheetTabLabelMost)));
        // A screen reader reads the name, then what waits on the tab.
        b->setAccessibleName(tabs[i].name);
        const QString waits = m_vm->isMarked(i) ? tr("Waits for your decision: %1").arg(m_vm->markNote(i)) : QString();
        b->setAccessibleDescription(waits);
        b->setToolTip(OutsideText::toolTip(waits.isEmpty() ? tabs[i].name : tabs[i].name + u'\n' + waits));
        b->setProperty("waitsForDecision", m_vm->isMarked(i));
        b->setAutoRaise(true);
        b->setCheckable(true);
        b->setChecked(active);
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // As high as the strip: the active tab's bar along its bottom edge shows whole.
        b->setFixedHeight(height());
        b->installEventFilter(this);
        connect(b, &QToolButton::clicked, m_vm, [this, i] { m_vm->selectTab(i); });
        if (m_vm->isEditable()) {
            b->setContextMenuPolicy(Qt::CustomContextMenu);
            connect(b, &QToolButton::customContextMenuRequested, this, [this, i, b](const QPoint& at) {
                QMenu* menu = contextMenuFor(i);
                if (!menu) return;
                menu->setAttribute(Qt::WA_DeleteOnClose);
                menu->popup(b->mapToGlobal(at));
            });
        }
        m_rowLayout->addWidget(b);
        b->show();
        m_buttons << b;
        m_items << b;
    }
    if (m_vm->isEditable()) {
        m_add = new QToolButton(m_row);
        m_add->setObjectName(QStringLiteral("addSheetTabButton"));
        m_add->setText(QStringLiteral("+"));
        m_add->setToolTip(tr("Add Tab"));
        m_add->setAccessibleName(tr("Add Tab"));
        m_add->setAutoRaise(true);
        m_add->setFixedSize(36, 36);
        m_add->setFont(TabLook::font(this, 14, true));
        connect(m_add, &QToolButton::clicked, m_vm, &SheetTabBarVM::add);
        m_rowLayout->addWidget(m_add);
        m_add->show();
    }
    m_rowLayout->addStretch(1);

    const int archived = m_vm->archiveCount();
    m_archive->setVisible(archived > 0);
    m_archive->setChecked(m_vm->showArchive());
    m_archive->setText(QString::number(archived));
    applyColors();
    setMonitor(m_vm->renamingIdx().has_value());
    showActive();
    if (m_vm->showDeleteTabConfirm() && !m_question) showDeleteQuestion();
}

SheetTabBarView::RowPlaces SheetTabBarView::layRow()
{
    // Never narrower than its tabs (the scroll area widens it to the same at its next turn).
    const int content = m_rowLayout->minimumSize().width();
    if (m_row->width() < content) m_row->resize(content, m_row->height());
    m_rowLayout->activate();
    RowPlaces out;
    out.content = content;
    for (QWidget* w : std::as_const(m_items)) {
        out.starts << w->geometry().left();
        out.ends << w->geometry().right() + 1;
    }
    return out;
}

void SheetTabBarView::showActive()
{
    showTab(m_vm->renamingIdx().value_or(m_vm->activeIdx()));
}

void SheetTabBarView::showTab(int index)
{
    if (index < 0 || index >= m_items.size()) {
        scrollToTab(m_firstShown);
        return;
    }
    const RowPlaces row = layRow();
    const int view = m_scroll->viewport()->width();
    // The fewest tabs scrolled: from the first tab in sight now, or the tab itself before it.
    int first = std::min(m_firstShown, index);
    while (first < index && row.ends[index] - row.starts[first] > view) ++first;
    scrollToTab(first);
}

void SheetTabBarView::scrollToTab(int first)
{
    if (m_placing) return;
    m_placing = true;
    const RowPlaces row = layRow();
    const int tabs = int(row.starts.size());
    const int view = m_scroll->viewport()->width();
    // Too many tabs for the strip (its width with the arrows gone counted while they show, so that
    // they do not come and go).
    const bool over = tabs > 0 && row.content > view + (m_earlier->isVisibleTo(this) ? 2 * kSheetTabArrowWidth : 0);
    // The first tab in sight starts at the strip's left edge, so no label is cut at its start (one
    // at the right edge loses its end); the last first tab is the one from which all the rest fit.
    int last = 0;
    if (over) {
        last = tabs - 1;
        for (int k = 0; k < tabs; ++k) {
            if (row.content - row.starts[k] > view) continue;
            last = k;
            break;
        }
    }
    first = std::clamp(first, 0, last);
    // Room behind the last tabs for that last first tab to start at the left edge.
    const int width = over ? std::max(row.content, row.starts[last] + view) : 0;
    m_row->setMinimumWidth(width);
    m_row->resize(std::max({width, row.content, view}), m_row->height());
    m_scroll->horizontalScrollBar()->setValue(first == 0 ? 0 : row.starts[first]);
    m_firstShown = first;
    m_earlier->setVisible(over);
    m_later->setVisible(over);
    m_earlier->setEnabled(first > 0);
    m_later->setEnabled(first < last);
    m_placing = false;
}

void SheetTabBarView::applyColors()
{
    // Worked out from the palette of the moment, and again on every palette change (the switch
    // between light and dark), so the tabs' texts never keep the appearance they were built in.
    const QColor accent = TabLook::accent(this);
    const QColor dimmed = TabLook::withAlpha(TabLook::primary(this), 0.7);
    // A tab that waits for the user's decision has the conflict's amber along its bottom edge.
    const QString amber = QStringLiteral("#E08A00");
    for (QToolButton* b : std::as_const(m_buttons)) {
        const bool marked = b->property("waitsForDecision").toBool();
        const QString room = QStringLiteral("padding:6px %1px;").arg(kSheetTabPadding);
        b->setStyleSheet(b->isChecked() ? QStringLiteral("QToolButton{%3color:white;background:%1;border:none;border-bottom:%2;}")
                                              .arg(accent.name(),
                                                   marked ? QStringLiteral("3px solid ") + amber : QStringLiteral("2px solid ") + accent.name(),
                                                   room)
                                        : QStringLiteral("QToolButton{%3color:%1;border:none;%2}")
                                              .arg(dimmed.name(QColor::HexArgb),
                                                   marked ? QStringLiteral("border-bottom:3px solid ") + amber + u';' : QString(), room));
        // At least as wide as its label and padding, which the style has just measured: the
        // strip's row never squeezes a tab below it (the tabs scroll instead). 60 at the least.
        b->setMinimumWidth(std::max(kSheetTabLeast, b->sizeHint().width()));
    }
    const QColor archiveInk = m_vm->showArchive() ? accent : dimmed;
    m_archive->setStyleSheet(QStringLiteral("QToolButton{padding:6px 10px;border-radius:6px;color:%1;background:%2;}")
                                 .arg(archiveInk.name(QColor::HexArgb),
                                      m_vm->showArchive() ? TabLook::withAlpha(accent, 0.12).name(QColor::HexArgb)
                                                          : QStringLiteral("transparent")));
    // The archive box drawn before the count in the toggle's colour, not a glyph a font may lack.
    m_archive->setIcon(TabLook::symbolIcon(QStringLiteral("archivebox"), archiveInk, 14));
    m_earlier->setIcon(TabLook::symbolIcon(QStringLiteral("chevron.left"), dimmed, 12));
    m_later->setIcon(TabLook::symbolIcon(QStringLiteral("chevron.right"), dimmed, 12));
    applyBackground();
}

void SheetTabBarView::applyBackground()
{
    // Read from the surroundings, never from the strip's own (already tinted) palette: tinting
    // the tint on every rebuild flipped the strip between light and dark grey.
    const QColor base = (parentWidget() ? parentWidget()->palette() : QApplication::palette()).color(QPalette::Window);
    const bool dark = base.lightness() < 128;
    const QColor over = dark ? QColor(255, 255, 255) : QColor(0, 0, 0);
    const double alpha = dark ? 0.10 : 0.20;
    const QColor fill(int(base.red() * (1 - alpha) + over.red() * alpha + 0.5),
                      int(base.green() * (1 - alpha) + over.green() * alpha + 0.5),
                      int(base.blue() * (1 - alpha) + over.blue() * alpha + 0.5));
    if (palette().color(QPalette::Window) == fill) return;
    QPalette p = palette();
    p.setColor(QPalette::Window, fill);
    setPalette(p);
}

void SheetTabBarView::changeEvent(QEvent* e)
{
    QWidget::changeEvent(e);
    if (e->type() == QEvent::PaletteChange) applyColors();
    else if (e->type() == QEvent::ParentChange) applyBackground();
}

QMenu* SheetTabBarView::contextMenuFor(int index)
{
    if (!m_vm->isEditable()) return nullptr;
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("sheetTabMenu"));
    QAction* rename = menu->addAction(tr("Rename Tab"));
    rename->setObjectName(QStringLiteral("renameTabAction"));
    connect(rename, &QAction::triggered, m_vm, [this, index] { m_vm->startRename(index); });
    if (m_vm->offersDelete()) {
        QAction* del = menu->addAction(tr("Delete Tab"));
        del->setObjectName(QStringLiteral("deleteTabAction"));
        connect(del, &QAction::triggered, m_vm, [this, index] { m_vm->requestDelete(index); });
    }
    return menu;
}

void SheetTabBarView::showDeleteQuestion()
{
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(tr("Delete Tab"));
    box->setText(tr("Delete Tab"));
    box->setInformativeText(tr("Are you sure you want to delete this tab? This action cannot be undone."));
    QPushButton* cancel = box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    QPushButton* del = box->addButton(tr("Delete"), QMessageBox::DestructiveRole);
    del->setObjectName(QStringLiteral("deleteButton"));
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    m_question = box;
    connect(box, &QMessageBox::finished, this, [this, box, del] {
        const bool confirmed = box->clickedButton() == del;
        m_question = nullptr;
        if (confirmed) {
            m_vm->confirmDelete();
        } else {
            m_vm->cancelDelete();
        }
    });
    box->open();
}

void SheetTabBarView::setMonitor(bool on)
{
    if (on == m_monitoring) return;
    m_monitoring = on;
    if (on) {
        qApp->installEventFilter(this);
    } else {
        qApp->removeEventFilter(this);
    }
}

void SheetTabBarView::endRenameByKey(bool commit)
{
    // The keyboard goes back where it was before the rename, rather than to whatever control
    // follows the field that goes away (a tab of the strip, "+", a button of the window).
    const QPointer<QWidget> back = m_focusBeforeRename;
    const bool hadFocus = m_rename && m_rename->hasFocus();
    if (commit) {
        if (const std::optional<int> i = m_vm->renamingIdx()) m_vm->commitRename(*i);
    } else {
        m_vm->cancelRename();
    }
    if (hadFocus && back && back->isVisible() && back->isEnabled()) back->setFocus(Qt::OtherFocusReason);
}

bool SheetTabBarView::eventFilter(QObject* watched, QEvent* event)
{
    // Return (or Enter) and Escape end the rename and nothing else: the field takes the key, so
    // that it goes on to no other control, the editor's commands or the window's.
    if (watched == m_rename && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter) {
            endRenameByKey(key != Qt::Key_Escape);
            return true;
        }
    }
    if (watched == m_scroll->viewport()) {
        if (event->type() == QEvent::Resize) showActive();
        // The wheel, which turns vertically, turns the tabs a tab a notch.
        if (event->type() == QEvent::Wheel) {
            const QPoint d = static_cast<QWheelEvent*>(event)->angleDelta();
            m_wheelRest += d.x() != 0 ? d.x() : d.y();
            const int notches = m_wheelRest / 120;
            m_wheelRest %= 120;
            if (notches != 0) scrollToTab(m_firstShown - notches);
            return true;
        }
    }
    // The keyboard on a tab: the tab comes whole into sight.
    if (event->type() == QEvent::FocusIn) {
        const auto at = std::find_if(m_items.cbegin(), m_items.cend(),
                                     [watched](const QWidget* w) { return static_cast<const QObject*>(w) == watched; });
        if (at != m_items.cend()) showTab(int(at - m_items.cbegin()));
    }
    if (event->type() == QEvent::MouseButtonDblClick) {
        // Compared by address: the filter sees objects whose type cannot be checked.
        const auto hit = std::find_if(m_buttons.cbegin(), m_buttons.cend(),
                                      [watched](const QToolButton* b) { return static_cast<const QObject*>(b) == watched; });
        if (hit != m_buttons.cend()) {
            m_vm->startRename((*hit)->property("sheetTabIndex").toInt());
            return true;
        }
    }
    if (m_monitoring && event->type() == QEvent::MouseButtonPress && eventWidget(watched)) {
        // The click is passed on; a moment later, when the focus has settled, a rename whose
        // field lost the focus to something that is not a text field ends without renaming.
        const std::optional<int> noted = m_vm->renamingIdx();
        QPointer<SheetTabBarView> self(this);
        Clock::shared().schedule(50, [self, noted] {
            if (self) self->m_vm->endRenameAfterClick(noted, sheetTabFocusIsTextEditor());
        });
    }
    return QWidget::eventFilter(watched, event);
}

#include "moc_SheetTabBarView.cpp"
