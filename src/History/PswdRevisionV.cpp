/*
 * Fills the two columns of a password's history pane from the state of its view model.
 * refreshColumns replaces the header and body of both columns on each call, so the row widgets
 * keep no state of their own. The content column shows the fields that changed, and the compare
 * column shows either one diff section per differing field or all fields in full. A reveal button
 * only flips a flag in the view model; a row shows the other form once it is built again.
 * makeColumns has to run first, since refreshColumns does nothing without both columns.
 */
#include "History/PswdRevisionV.h"

#include "Passwords/PswdHooks.h"
#include "History/RevisionDiffV.h"
#include "History/RevisionLook.h"
#include "History/RevisionStateViews.h"
#include "Tabs/DetailScrollBridge.h"
#include "Tabs/SecretText.h"
#include "Tabs/TabLook.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Callers pass selectable as false for text that is not a value of the record, such as the
// password mask or "(No notes)", so that it cannot be selected and copied as if it were one.
QLabel* textLabel(const QString& text, const QFont& font, RevisionLabel::Tone tone, bool selectable)
{
    auto* l = new RevisionLabel(text, tone);
    l->setFont(font);
    l->setWordWrap(true);
    if (selectable) l->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return l;
}

// An old password or its notes: copied only concealed and expiring, never selectable into the
// primary selection.
QLabel* secretLabel(const QString& text, const QFont& font)
{
    auto* l = new SecretLabel([](const QString& t) { PswdHooks::copy(t, true); });
    l->setText(text);
    l->setCopyable(true);
    l->setFont(font);
    l->setWordWrap(true);
    return l;
}

// The fixed width makes the texts of all rows start at the same x, whichever symbol stands before
// them. With topPad 0 the symbol is centred on the row's height. With a positive topPad it stays
// at the top, that many pixels down, and the stretch takes the rest, so it stands beside the first
// line of a long text.
QWidget* symbolFrame(const QString& name, const QColor& color, int topPad = 0)
{
    auto* box = new QWidget;
    box->setFixedWidth(16);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, topPad, 0, 0);
    auto* s = new RevisionSymbol(name, 12, box);
    s->setColor(color);
    v->addWidget(s, 0, Qt::AlignHCenter | (topPad ? Qt::AlignTop : Qt::AlignVCenter));
    if (topPad) v->addStretch(1);
    return box;
}

// The layout of a column of field rows: 12 points of padding, 10 between rows.
QVBoxLayout* fieldsColumn(QWidget* column)
{
    auto* v = new QVBoxLayout(column);
    v->setContentsMargins(12, 12, 12, 12);
    v->setSpacing(10);
    return v;
}

}  // namespace

// The base receives the same view model that m_vm keeps under its own type. A virtual call made by
// the base constructor could not reach this class's makeColumns, so both column pointers are still
// null when construction ends.
PswdRevisionV::PswdRevisionV(PswdRevisionVM* vm, PaneId paneId, QString detailTabId, std::function<void()> onClose,
                             QWidget* parent)
    : RevisionPaneV(vm, paneId, std::move(detailTabId), std::move(onClose), parent), m_vm(vm)
{
}

// The list gives the content column before the compare column. The members are QPointers, so a
// column deleted elsewhere reads as null here instead of dangling.
QList<RevisionColumn*> PswdRevisionV::makeColumns()
{
    m_content = new RevisionColumn;
    m_compare = new RevisionColumn;
    return {m_content, m_compare};
}

void PswdRevisionV::refreshColumns()
{
    // Null before makeColumns has run, and again after a column has been deleted.
    if (!m_content || !m_compare) return;
    QHBoxLayout* h = m_content->resetHeader();
    h->addWidget(headerLabel(m_vm->contentHeaderText()));
    h->addStretch(1);
    if (m_vm->selectedRevision()) {
        // Holds the view model weakly: a restore asked for after it is gone does nothing.
        const auto restore = [vm = QPointer<PswdRevisionVM>(m_vm)] {
            if (vm) vm->restoreSelected();
        };
        // restoreArea can return null; the header then carries only its label.
        if (QWidget* area = restoreArea(restore)) h->addWidget(area);
    }
    switch (m_vm->contentState()) {
    case PswdRevisionVM::ContentState::noSelection:
        m_content->setBody(new RevisionPlaceholderView(revisionText("Select a version from the left")));
        break;
    case PswdRevisionVM::ContentState::loading: m_content->setBody(new RevisionLoadingView); break;
    case PswdRevisionVM::ContentState::failed:
        m_content->setBody(new RevisionPlaceholderView(revisionText("Failed to load content")));
        break;
    case PswdRevisionVM::ContentState::fields:
        // The two columns pass different slot names, so their scroll areas are told apart within
        // the same tab and pane.
        m_content->setBody(scrolled(changedFieldsView(), QStringLiteral("revision-selected")));
        break;
    }

    QHBoxLayout* ch = m_compare->resetHeader();
    ch->addWidget(headerLabel(m_vm->compareHeaderText()));
    ch->addStretch(1);
    switch (m_vm->compareState()) {
    // fieldCompareView returns a body that is ready to use, already scrolled where needed.
    // Wrapping it here, as is done for fullFieldsView, would nest one scroll area in another.
    case PswdRevisionVM::CompareState::fieldCompare: m_compare->setBody(fieldCompareView()); break;
    case PswdRevisionVM::CompareState::fullFields:
        m_compare->setBody(scrolled(fullFieldsView(), QStringLiteral("revision-current")));
        break;
    case PswdRevisionVM::CompareState::placeholder:
        m_compare->setBody(new RevisionPlaceholderView(revisionText("Select a version from the left")));
        break;
    }
}

// The area takes ownership of the column. Because the area is resizable, the column follows the
// viewport's width, and its word-wrapped labels break anew when the pane is resized.
QWidget* PswdRevisionV::scrolled(QWidget* column, const QString& slot)
{
    auto* area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setWidget(column);
    new DetailScrollBridge(m_detailTabId, m_paneId, slot, true, column);
    return area;
}

// A user name is not treated as a secret: it is an ordinary label that can be selected by mouse
// and keyboard, unlike the password and the notes.
QWidget* PswdRevisionV::usernameRow(const QString& username)
{
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    h->addWidget(symbolFrame(QStringLiteral("person"), QColor()));
    QLabel* l = textLabel(username, TabLook::font(this, 13), RevisionLabel::Tone::primary, true);
    l->setAccessibleName(revisionText("Username"));
    h->addWidget(l, 1);
    return row;
}

// Builds the row for one reveal state. The button does not exchange the label in place: toggle
// changes the flag the caller read shown from, and the next build passes the new value.
QWidget* PswdRevisionV::passwordRow(const QString& password, bool shown, const std::function<void()>& toggle)
{
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    h->addWidget(symbolFrame(QStringLiteral("key"), QColor()));
    // The mask is eight bullets whatever the password's length, so a password of 3 characters and
    // one of 30 look the same while hidden.
    QLabel* l = shown ? secretLabel(password, RevisionLook::mono(this, 13))
                      : textLabel(QString(8, QChar(0x2022)), TabLook::font(this, 13), RevisionLabel::Tone::secondary, false);
    // The text of a password never becomes an accessible name or description.
    l->setAccessibleName(revisionText("Password"));
    l->setAccessibleDescription(shown ? revisionText("Shown") : revisionText("Hidden"));
    h->addWidget(l);
    auto* eye = new QToolButton;
    eye->setAutoRaise(true);
    // The symbol shows what a click will do, not the present state: the struck-out eye while the
    // password is shown. The tooltip serves as the accessible name too, as the button has no text.
    eye->setIcon(revisionSymbolIcon(shown ? QStringLiteral("eye.slash") : QStringLiteral("eye"), 11,
                                    TabLook::secondary(this)));
    const QString tip = shown ? revisionText("Hide Password") : revisionText("Show Password");
    eye->setToolTip(tip);
    eye->setAccessibleName(tip);
    eye->setCursor(Qt::PointingHandCursor);
    // The connection keeps its own copy of toggle, so the reference needs to be valid only during
    // this call.
    connect(eye, &QToolButton::clicked, this, toggle);
    h->addWidget(eye);
    h->addStretch(1);
    return row;
}

// Notes are shown without a mask but copied like a password, through the secret label. Empty notes
// become a plain grey remark that offers no copying.
QWidget* PswdRevisionV::notesText(const QString& notes)
{
    const bool empty = notes.isEmpty();
    QLabel* l = empty ? textLabel(revisionText("(No notes)"), RevisionLook::mono(this, 13), RevisionLabel::Tone::secondary, false)
                      : secretLabel(notes, RevisionLook::mono(this, 13));
    l->setAccessibleName(revisionText("Notes"));
    return l;
}

// Shows the selected version's values for just the fields that changedFields names. If only the
// password changed, the column holds one password row, with no divider and no notes. Without a
// loaded predecessor all three count as changed, so each gets its row even when its value is
// empty.
QWidget* PswdRevisionV::changedFieldsView()
{
    auto* column = new QWidget;
    QVBoxLayout* v = fieldsColumn(column);
    const PswdRevisionVM::Fields& sel = m_vm->selected();
    const PswdRevisionVM::ChangedFields changed = m_vm->changedFields();
    if (changed.username) v->addWidget(usernameRow(sel.username.value_or(QString())));
    if (changed.password) {
        QPointer<PswdRevisionVM> vm = m_vm;
        // The flag is read at the time of the click, not captured when the row is built, so the
        // click inverts the current state.
        v->addWidget(passwordRow(sel.password.value_or(QString()), m_vm->showSelPswd(), [vm] {
            if (vm) vm->setShowSelPswd(!vm->showSelPswd());
        }));
    }
    // The divider separates the notes from the rows above them, so it is left out when there are
    // none.
    if (changed.notes && (changed.username || changed.password)) {
        auto* line = new QFrame;
        line->setFrameShape(QFrame::HLine);
        line->setObjectName(QStringLiteral("fieldsDivider"));
        v->addWidget(line);
    }
    if (changed.notes) {
        auto* row = new QWidget;
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(6);
        h->addWidget(symbolFrame(QStringLiteral("note.text"), QColor(), 2));
        h->addWidget(notesText(sel.notes.value_or(QString())), 1);
        v->addWidget(row);
    }
    if (!changed.any()) v->addWidget(new RevisionPlaceholderView(revisionText("No changes")));
    v->addStretch(1);
    return column;
}

QWidget* PswdRevisionV::fieldCompareView()
{
    const QList<PswdRevisionVM::FieldDiff> diffs = m_vm->fieldDiffs();
    // An empty change list makes RevisionDiffV build only its "no changes" view and return, so the
    // remaining inputs have no effect here.
    if (diffs.isEmpty())
        return new RevisionDiffV({{}, true, false, PaneId::left, QString(), QStringLiteral("revision-diff"), 40});
    auto* column = new QWidget;
    auto* v = new QVBoxLayout(column);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    for (const PswdRevisionVM::FieldDiff& d : diffs) v->addWidget(fieldDiffSection(d));
    v->addStretch(1);
    return scrolled(column, QStringLiteral("revision-current"));
}

// One field's part of the comparison: a strip with symbol and label, and below it the diff of that
// field's text. The section's object name is its label.
QWidget* PswdRevisionV::fieldDiffSection(const PswdRevisionVM::FieldDiff& diff)
{
    auto* section = new QWidget;
    section->setObjectName(diff.label);
    auto* v = new QVBoxLayout(section);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto* strip = new RevisionDivider(nullptr, 0.2);
    auto* h = new QHBoxLayout(strip);
    h->setContentsMargins(12, 6, 12, 6);
    h->setSpacing(4);
    auto* s = new RevisionSymbol(diff.symbol, 11, strip);
    h->addWidget(s);
    h->addWidget(headerLabel(diff.label, 12, true));
    h->addStretch(1);
    v->addWidget(strip);
    RevisionDiffInputs in{diff.changes, false, true, PaneId::left, QString(), QStringLiteral("revision-diff"), 40};
    // Only the password's diff is concealed, which keeps its text out of the model's display and
    // accessible roles.
    in.concealed = diff.field == PswdRevisionVM::Field::password;
    v->addWidget(new RevisionDiffV(in));
    return section;
}

// Shown when there is no loaded predecessor to compare with. An empty user name or password gets
// no row, while the notes always do, if only as "(No notes)". The emptiness tests also make the
// dereferences valid, since an absent value reads as empty.
QWidget* PswdRevisionV::fullFieldsView()
{
    auto* column = new QWidget;
    QVBoxLayout* v = fieldsColumn(column);
    const PswdRevisionVM::Fields& sel = m_vm->selected();
    if (!sel.username.value_or(QString()).isEmpty()) v->addWidget(usernameRow(*sel.username));
    if (!sel.password.value_or(QString()).isEmpty()) {
        QPointer<PswdRevisionVM> vm = m_vm;
        // The same password can stand in both columns. This row uses its own flag, so revealing it
        // here leaves the content column's row masked.
        v->addWidget(passwordRow(*sel.password, m_vm->showOrigPswd(), [vm] {
            if (vm) vm->setShowOrigPswd(!vm->showOrigPswd());
        }));
    }
    v->addWidget(notesText(sel.notes.value_or(QString())));
    v->addStretch(1);
    return column;
}

#include "moc_PswdRevisionV.cpp"
