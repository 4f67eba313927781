/*
 * Builds the pages around the preview: choosing a source, unlocking a KeePass database, waiting
 * for the duplicate check, following the upload and reporting an error. The constructors lay out
 * the widgets and connect input to ImportVM or, for choosing a file and unlocking, to
 * ImportSheetV. The way back runs through the view model's signals: refresh() reads the state
 * again and rewrites the widgets, and a page that has this method calls it once at the end of its
 * constructor. The checking page has none, as its note follows its own signal. View model and
 * sheet must outlive the pages that keep references to them.
 */
#include "Import/Screens/ImportPagesV.h"

#include "Import/Screens/ImportLook.h"
#include "Tabs/TabLook.h"
#include "Import/Screens/ImportSheetV.h"
#include "Import/Screens/ImportVM.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>

using namespace importlook;

namespace {

// Looks the text up under the context ImportSheetV, the same one the preview pages use; a
// translation filed under another context is not found, and the English text comes back.
QString importPagesUiText(const char* text)
{
    return QCoreApplication::translate("ImportSheetV", text);
}

// The drawn symbol that stands for each source in the list: drawn, so that it never depends on
// the fonts installed.
QString sourceSymbol(ImportSource s)
{
    switch (s) {
    case ImportSource::chrome: return QStringLiteral("circle.circle");
    case ImportSource::firefox: return QStringLiteral("flame");
    case ImportSource::safari: return QStringLiteral("compass");
    case ImportSource::onePassword: return QStringLiteral("1.circle");
    case ImportSource::keepass: return QStringLiteral("diamond.fill");
    case ImportSource::generic: return QStringLiteral("tablecells");
    }
    return {};
}

QLabel* bullet(const QString& text)
{
    QLabel* l = label(QStringLiteral("•  ") + text, 9, QFont::Normal, true);
    // label() has taken the text with its dot as the accessible name; this puts the bare text
    // there, so a screen reader does not read the dot.
    l->setAccessibleName(text);
    return l;
}

// The note a page shows while a request of the run waits for a server that does not answer.
QLabel* makeNotAnsweringNote(const QString& text, ImportVM& vm, QWidget* page)
{
    QLabel* l = label(text, 10, QFont::Normal, false, page);
    l->setObjectName(QStringLiteral("importServerNotAnswering"));
    l->setAccessibleName(text);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignHCenter);
    l->setMaximumWidth(400);
    setTextColor(l, orange());
    // The label already has its page as parent here. Without one, setVisible(true) would open it
    // as a window of its own.
    l->setVisible(vm.serverNotAnswering());
    // With the label as context object the connection ends when the label is destroyed, so the
    // captured pointer is not used afterwards.
    QObject::connect(&vm, &ImportVM::serverNotAnsweringChanged, l, [l, &vm] { l->setVisible(vm.serverNotAnswering()); });
    return l;
}

// A vertical stack centred in its page.
QVBoxLayout* centredColumn(QWidget* page, int spacing, QMargins margins)
{
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(margins);
    outer->setSpacing(spacing);
    // This is the upper half of the centring: the caller has to close the column with a second
    // addStretch(1), or the content sinks to the bottom of the page.
    outer->addStretch(1);
    return outer;
}

}  // namespace

// ---- source button --------------------------------------------------------------------------------

ImportSourceButton::ImportSourceButton(ImportSource source, QWidget* parent)
    : QPushButton(ImportSources::rawValue(source), parent), m_source(source)
{
    setAccessibleName(ImportSources::rawValue(source));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // The choice is kept in m_selected and not in the button's checked state, so a click alone
    // changes nothing here; the page sets the mark once the view model has the new source.
    setCheckable(false);
    setMinimumWidth(280);
    setMaximumWidth(400);
}

void ImportSourceButton::setSelected(bool selected)
{
    if (m_selected == selected) return;
    m_selected = selected;
    setAccessibleDescription(selected ? importPagesUiText("Selected") : QString());
    update();
}

QString ImportSourceButton::symbol() const
{
    return sourceSymbol(m_source);
}

QRectF ImportSourceButton::symbolRect() const
{
    // Centred over the height: a button 42 high puts the 18 pixel symbol at (42 - 18) / 2 = 12
    // from the top.
    return {19, (height() - 18) / 2.0, 18, 18};
}

QSize ImportSourceButton::sizeHint() const
{
    const QFontMetrics fm(font());
    return {360, fm.height() + 24};
}

// Paints the whole button itself without calling the base class, so the style's own frame, pressed
// look and focus ring do not appear; the fill and outline below stand in for them.
void ImportSourceButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, 8, 8);
    const QColor accent = palette().color(QPalette::Highlight);
    QColor fill = palette().color(QPalette::Base);
    if (m_selected) {
        fill = accent;
        fill.setAlphaF(0.1f);
    }
    p.fillPath(path, fill);
    // The outline serves both states, and focus wins: a focused button is outlined in the text
    // colour whether chosen or not, an unfocused chosen one in the accent colour.
    if (m_selected || hasFocus()) {
        p.setPen(QPen(hasFocus() ? palette().color(QPalette::Text) : accent, 1));
        p.drawPath(path);
    }
    TabLook::paintSymbol(p, symbolRect(), symbol(), palette().color(QPalette::Text));
    p.setPen(palette().color(QPalette::Text));
    // The text runs from 52 to width() - 38 and stops 4 short of the check mark at width() - 34.
    // In a button 360 wide that is 52 to 322, with the mark from 326 to 342.
    p.drawText(QRect(52, 0, width() - 90, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    if (m_selected) {
        TabLook::paintSymbol(p, QRectF(width() - 34, (height() - 16) / 2.0, 16, 16), QStringLiteral("checkmark"), accent, 2.0);
    }
}

// ---- source choice --------------------------------------------------------------------------------

ImportSourcePage::ImportSourcePage(ImportSheetV& sheet, ImportVM& vm, QWidget* parent) : QWidget(parent), m_vm(vm)
{
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 24, 0, 0);
    col->setSpacing(16);
    col->addWidget(label(importPagesUiText("Select import source"), 11, QFont::Normal, true), 0, Qt::AlignHCenter);
    auto* list = new QVBoxLayout;
    list->setSpacing(8);
    for (ImportSource s : ImportSources::all()) {
        auto* b = new ImportSourceButton(s, this);
        // The click only tells the view model; the marks move when selectedSourceChanged leads
        // back to refresh().
        connect(b, &QPushButton::clicked, this, [this, s] { m_vm.setSelectedSource(s); });
        m_buttons << b;
        list->addWidget(b, 0, Qt::AlignHCenter);
    }
    col->addLayout(list);
    m_instructions = label({}, 9, QFont::Normal, true, this);
    m_instructions->setWordWrap(true);
    m_instructions->setAlignment(Qt::AlignHCenter);
    m_instructions->setFixedWidth(350);
    // Holds room for two lines and 4 pixels more, so that the button below stays put when one
    // source's instructions take one line and the next one's two. With a line spacing of 15 this
    // is 34.
    m_instructions->setMinimumHeight(m_instructions->fontMetrics().lineSpacing() * 2 + 4);
    col->addWidget(m_instructions, 0, Qt::AlignHCenter);
    m_choose = button(importPagesUiText("Choose File"), ButtonKind::prominent, this);
    m_choose->setMinimumWidth(120);
    connect(m_choose, &QPushButton::clicked, &sheet, &ImportSheetV::chooseFile);
    col->addWidget(m_choose, 0, Qt::AlignHCenter);
    col->addStretch(1);
    connect(&vm, &ImportVM::selectedSourceChanged, this, &ImportSourcePage::refresh);
    refresh();
}

void ImportSourcePage::refresh()
{
    for (ImportSourceButton* b : std::as_const(m_buttons)) b->setSelected(b->source() == m_vm.selectedSource());
    m_instructions->setText(ImportSources::instructions(m_vm.selectedSource()));
    m_instructions->setAccessibleName(m_instructions->text());
}

ImportSourceButton* ImportSourcePage::sourceButton(ImportSource source) const
{
    for (ImportSourceButton* b : m_buttons)
        if (b->source() == source) return b;
    return nullptr;
}

// ---- master password ------------------------------------------------------------------------------

ImportPasswordPage::ImportPasswordPage(ImportSheetV& sheet, ImportVM& vm, QWidget* parent)
    : QWidget(parent), m_sheet(sheet), m_vm(vm)
{
    auto* col = centredColumn(this, 16, QMargins(32, 20, 32, 20));
    auto* title = new QHBoxLayout;
    title->setSpacing(10);
    auto* shield = new SymbolView(QStringLiteral("lock.shield"), 26, this);
    shield->setObjectName(QStringLiteral("lockedSymbol"));
    shield->setColorRole(QPalette::Highlight);
    shield->setAccessibleName(importPagesUiText("Locked database"));
    title->addWidget(shield);
    title->addWidget(label(importPagesUiText("Enter KeePass Master Password"), 13, QFont::DemiBold));
    col->addLayout(title);
    col->setAlignment(title, Qt::AlignHCenter);

    auto* notice = new TintedBox(orange(), 0.06, 0.2, this);
    notice->setMaximumWidth(400);
    auto* box = new QVBoxLayout(notice);
    box->setContentsMargins(12, 12, 12, 12);
    box->setSpacing(6);
    box->addWidget(label(importPagesUiText("Only the following fields will be imported:"), 9, QFont::Medium));
    box->addWidget(bullet(importPagesUiText("Title, Username, Password, URL, Notes, Group (as tag)")));
    box->addSpacing(4);
    box->addWidget(label(importPagesUiText("The following will NOT be imported:"), 9, QFont::Medium));
    box->addWidget(bullet(importPagesUiText("Attachments, Custom Fields, TOTP/OTP")));
    box->addWidget(bullet(importPagesUiText("Icons, Entry History")));
    box->addWidget(bullet(importPagesUiText("Key File authentication (password only)")));
    col->addWidget(notice, 0, Qt::AlignHCenter);

    m_consent = new QCheckBox(importPagesUiText("I understand that unsupported data will not be imported"), this);
    m_consent->setAccessibleName(m_consent->text());
    m_consent->setMaximumWidth(400);
    // The box writes to the view model, and refresh() writes back to the box; the loop ends
    // because setting a box to the state it already has emits no toggled.
    connect(m_consent, &QCheckBox::toggled, &vm, &ImportVM::setKdbxDisclaimerAgreed);
    col->addWidget(m_consent, 0, Qt::AlignHCenter);

    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    QLabel* fieldLabel = label(importPagesUiText("Master Password"), 11, QFont::Medium);
    fieldLabel->setAccessibleName(importPagesUiText("Master Password"));
    row->addWidget(fieldLabel);
    m_field = new QLineEdit(this);
    m_field->setEchoMode(QLineEdit::Password);
    m_field->setPlaceholderText(importPagesUiText("Enter password"));
    m_field->setAccessibleName(importPagesUiText("Master Password"));
    m_field->setMinimumHeight(40);
    m_field->setMinimumWidth(220);
    setPointSize(m_field, 14);
    fieldLabel->setBuddy(m_field);
    // textEdited comes from the user's edits only, not from clear() or setText(), so wiping the
    // field in refresh() does not send a new password to the view model.
    connect(m_field, &QLineEdit::textEdited, &vm, &ImportVM::setMasterPswd);
    // Return in the field is taken here and ends here: left to go on to the screen, it would
    // press whatever button the answer put the keyboard on (the error page's "Retry").
    m_field->installEventFilter(this);
    row->addWidget(m_field, 1);
    auto* rowBox = new QWidget(this);
    rowBox->setLayout(row);
    rowBox->setMaximumWidth(400);
    col->addWidget(rowBox, 0, Qt::AlignHCenter);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    m_back = button(importPagesUiText("Back"), ButtonKind::bordered, this);
    connect(m_back, &QPushButton::clicked, &vm, &ImportVM::reset);
    m_unlock = button(importPagesUiText("Unlock"), ButtonKind::prominent, this);
    m_unlock->setMinimumSize(120, 20);
    connect(m_unlock, &QPushButton::clicked, &sheet, &ImportSheetV::unlock);
    buttons->addWidget(m_back);
    buttons->addWidget(m_unlock);
    col->addLayout(buttons);
    col->setAlignment(buttons, Qt::AlignHCenter);
    col->addStretch(1);

    connect(&vm, &ImportVM::hasMasterPswdChanged, this, &ImportPasswordPage::refresh);
    connect(&vm, &ImportVM::isParsingKdbxChanged, this, &ImportPasswordPage::refresh);
    connect(&vm, &ImportVM::kdbxDisclaimerAgreedChanged, this, &ImportPasswordPage::refresh);
    refresh();
}

// Sees the events of m_field before the field does. Returning true ends the key there; whatever is
// not a plain Return or Enter is handed on and edits the field as usual.
bool ImportPasswordPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // The Enter key of the number pad arrives with KeypadModifier set, so that bit is masked
        // out before the test; Shift or Ctrl with Return does not match and goes on to the field.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            // Without the consent, or while a database is read, Return does nothing; an empty
            // password goes on and is answered with what is missing.
            if (!key->isAutoRepeat() && !m_vm.isParsingKdbx() && m_vm.kdbxDisclaimerAgreed()) m_sheet.unlock();
            // Also reached when unlock() was not called: a held key's repeats, or Return without
            // consent, are swallowed rather than passed to the screen.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ImportPasswordPage::refresh()
{
    // The field shows what the view model holds: once the password is wiped there, it goes here too.
    if (!m_vm.hasMasterPswd() && !m_field->text().isEmpty()) m_field->clear();
    // Brings the box in line when the consent was changed in the view model rather than by a
    // click.
    if (m_consent->isChecked() != m_vm.kdbxDisclaimerAgreed()) m_consent->setChecked(m_vm.kdbxDisclaimerAgreed());
    const bool parsing = m_vm.isParsingKdbx();
    // Read-only and not disabled, since Qt takes the focus away from a widget that gets disabled.
    m_field->setReadOnly(parsing);
    m_unlock->setText(parsing ? importPagesUiText("Unlocking…") : importPagesUiText("Unlock"));
    m_unlock->setAccessibleName(importPagesUiText("Unlock"));
    // Stricter than Return in the field: the button also needs a password, whereas eventFilter()
    // lets an empty one through to unlock().
    m_unlock->setEnabled(m_vm.hasMasterPswd() && !parsing && m_vm.kdbxDisclaimerAgreed());
}

// ---- duplicate check --------------------------------------------------------------------------------

ImportCheckingPage::ImportCheckingPage(ImportVM& vm, QWidget* parent) : QWidget(parent)
{
    auto* col = centredColumn(this, 16, QMargins(32, 32, 32, 32));
    auto* busy = new QProgressBar(this);
    // Minimum and maximum both 0 make the bar show an endless busy motion, as this page reads no
    // progress figure.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setMaximumWidth(200);
    busy->setAccessibleName(importPagesUiText("Checking for exact duplicates..."));
    col->addWidget(busy, 0, Qt::AlignHCenter);
    col->addWidget(label(importPagesUiText("Checking for exact duplicates..."), 11, QFont::Normal, true), 0, Qt::AlignHCenter);
    col->addWidget(label(importPagesUiText("Please authorize on your mobile device if prompted"), 9, QFont::Normal, true), 0,
                   Qt::AlignHCenter);
    m_notAnswering = makeNotAnsweringNote(
        importPagesUiText("The server is not answering. The check goes on when it does, or you can skip it."), vm, this);
    col->addWidget(m_notAnswering);
    col->addSpacing(8);
    m_skip = button(importPagesUiText("Skip"), ButtonKind::bordered, this);
    connect(m_skip, &QPushButton::clicked, &vm, &ImportVM::skipExactCheck);
    col->addWidget(m_skip, 0, Qt::AlignHCenter);
    col->addStretch(1);
}

// ---- progress ---------------------------------------------------------------------------------------

ImportProgressPage::ImportProgressPage(ImportVM& vm, QWidget* parent) : QWidget(parent), m_vm(vm)
{
    auto* col = centredColumn(this, 16, QMargins(32, 32, 32, 32));
    m_bar = new QProgressBar(this);
    m_bar->setRange(0, 1000);
    m_bar->setTextVisible(false);
    m_bar->setFixedWidth(200);
    m_bar->setAccessibleName(importPagesUiText("Import progress"));
    col->addWidget(m_bar, 0, Qt::AlignHCenter);
    m_batch = label({}, 10, QFont::Normal, true, this);
    col->addWidget(m_batch, 0, Qt::AlignHCenter);
    m_percent = label({}, 11, QFont::Medium, false, this);
    col->addWidget(m_percent, 0, Qt::AlignHCenter);
    m_notAnswering = makeNotAnsweringNote(
        importPagesUiText("The server is not answering. The import goes on when it does; leaving this page stops it."),
        vm, this);
    col->addWidget(m_notAnswering);
    col->addStretch(1);
    connect(&vm, &ImportVM::importProgressChanged, this, &ImportProgressPage::refresh);
    connect(&vm, &ImportVM::currImportItemChanged, this, &ImportProgressPage::refresh);
    refresh();
}

QString ImportProgressPage::percentText(double progress)
{
    // Rounds to whole percents, so the text can reach the end before the bar: 0.996 gives "100%"
    // while refresh() sets the bar to 996 of 1000. The doubled percent sign prints one.
    return QString::asprintf("%.0f%%", progress * 100);
}

void ImportProgressPage::refresh()
{
    // Adding 0.5 before int() cuts off the fraction rounds to the nearest step: 0.4567 becomes
    // 457.2 and then 457. QProgressBar ignores values outside its range, so the bar follows only a
    // progress between 0 and 1.
    m_bar->setValue(int(m_vm.importProgress() * 1000 + 0.5));
    m_batch->setText(importPagesUiText("Importing: %1").arg(m_vm.currImportItem()));
    m_batch->setAccessibleName(m_batch->text());
    m_percent->setText(percentText(m_vm.importProgress()));
    m_percent->setAccessibleName(m_percent->text());
}

// ---- error -----------------------------------------------------------------------------------------

ImportErrorPage::ImportErrorPage(ImportVM& vm, QWidget* parent) : QWidget(parent), m_vm(vm)
{
    auto* col = centredColumn(this, 16, QMargins(0, 0, 0, 0));
    QLabel* icon = label({}, 36);
    icon->setObjectName(QStringLiteral("importErrorSymbol"));
    icon->setPixmap(TabLook::symbolPixmap(QStringLiteral("exclamationmark.triangle.fill"), orange(), 44));
    icon->setAccessibleName(importPagesUiText("Import Failed"));
    col->addWidget(icon, 0, Qt::AlignHCenter);
    col->addWidget(label(importPagesUiText("Import Failed"), 14, QFont::DemiBold), 0, Qt::AlignHCenter);
    m_text = label({}, 11, QFont::Normal, true, this);
    m_text->setObjectName(QStringLiteral("importErrorText"));
    m_text->setWordWrap(true);
    m_text->setAlignment(Qt::AlignHCenter);
    m_text->setFixedWidth(300);
    m_text->setMinimumHeight(m_text->fontMetrics().lineSpacing() * 3);
    col->addWidget(m_text, 0, Qt::AlignHCenter);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->setContentsMargins(0, 16, 0, 0);
    m_back = button(importPagesUiText("Back"), ButtonKind::bordered, this);
    connect(m_back, &QPushButton::clicked, &vm, &ImportVM::reset);
    m_retry = button(importPagesUiText("Retry"), ButtonKind::prominent, this);
    connect(m_retry, &QPushButton::clicked, &vm, &ImportVM::retry);
    buttons->addWidget(m_back);
    buttons->addWidget(m_retry);
    col->addLayout(buttons);
    col->setAlignment(buttons, Qt::AlignHCenter);
    col->addStretch(1);
    // The report page listens to this same signal, so refresh() can also run when the new state is
    // no error; it then takes whatever text that state carries.
    connect(&vm, &ImportVM::importStateChanged, this, &ImportErrorPage::refresh);
    refresh();
}

void ImportErrorPage::refresh()
{
    // Text first, then height: heightForWidth() measures the text set now. With a line spacing of
    // 15, one line keeps the floor of three, 45, while five lines raise the minimum to about 75.
    m_text->setText(m_vm.importState().text);
    m_text->setAccessibleName(m_text->text());
    // Centred at its fixed width, the text gets the height its lines need, however many.
    m_text->setMinimumHeight(std::max(m_text->fontMetrics().lineSpacing() * 3, m_text->heightForWidth(m_text->width())));
}

#include "moc_ImportPagesV.cpp"
