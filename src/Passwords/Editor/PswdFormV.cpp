/*
 * Builds the password editor's widgets around a form view model that belongs to the tab and can
 * outlive them. Typing goes straight to the view model's setters. Values come back through two
 * signals: changed runs refresh, which adjusts visibility, icons and the footer, while
 * fieldsReplaced runs showFields, which also rewrites the text fields. An event filter on the five
 * text fields reports the keyboard focus to the view model and turns Enter into a step to the next
 * field. The constructor has to create the widgets before its closing refresh, and the destructor
 * reports the disappearance before it detaches.
 */
#include "Passwords/Editor/PswdFormV.h"

#include "Passwords/Editor/PswdChoiceBarV.h"
#include "Passwords/Editor/PswdEditorIcons.h"
#include "Passwords/Editor/PswdEditorKeys.h"
#include "Passwords/Editor/PswdGeneratorView.h"
#include "Passwords/Editor/PswdStrengthIndicator.h"
#include "Passwords/PswdHooks.h"
#include "Platform/KeyMap.h"
#include "Platform/NotificationHub.h"
#include "Tabs/DetailScrollBridge.h"
#include "Tabs/SecretText.h"
#include "Tabs/TabLook.h"
#include "Tabs/TabNotifications.h"
#include "Tags/TagsMgr.h"
#include "Tags/Views/TagPickerView.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QToolButton>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// One factory serves all forms of the process. It is a function-local static, so it exists from
// the first call on, whichever code asks first, and it starts empty, which the constructor reads
// as a wish for the plain strip.
PswdFormV::BannerFactory& pswdFormBannerFactory()
{
    static PswdFormV::BannerFactory factory;
    return factory;
}

// Fills only the half of the inputs that fits the tab's kind: an edit tab gives the password, a
// new tab its uuid and prefill. The view model later tells the two modes apart by whether pswdData
// is set, so an edit tab without data must not reach this point.
PswdFormVM::Inputs pswdFormInputsOf(const DetailContentContext& c)
{
    PswdFormVM::Inputs in;
    in.paneId = c.paneId;
    // The constructor uses the same fallback to the tab's own id for the scroll position and the
    // notes' caret. The places must agree, or one tab's state would be filed under two ids.
    in.detailTabId = c.detailTabId.isEmpty() ? c.tab.id() : c.detailTabId;
    if (c.tab.kind() == DetailTabType::Kind::editPswd) {
        if (const PswdData* d = c.tab.pswdData()) in.pswdData = *d;
    } else if (const NewTabState* s = c.tab.newTab()) {
        in.tabId = s->uuid;
        in.prefillTitle = s->prefillTitle;
        in.prefillUrl = s->prefillUrl;
    }
    in.onDismiss = c.onDismiss ? c.onDismiss : c.onClose;
    in.onSavedAndClose = c.onSavedAndClose;
    return in;
}

QFrame* pswdFormDivider(QWidget* parent)
{
    auto* d = new QFrame(parent);
    d->setFrameShape(QFrame::HLine);
    d->setFrameShadow(QFrame::Plain);
    return d;
}

// A 28-point button of the trailing slot; hidden it keeps its room so the boxes stay aligned.
QToolButton* pswdFormSlotButton(const QString& symbol, const QString& tip, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    // Only the symbol's name is stored here. applySymbols looks for this property and draws the
    // icon, so a change of palette can redraw it in the new colour.
    b->setProperty("pswdSymbol", symbol);
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setAutoRaise(true);
    b->setFixedSize(28, 28);
    QSizePolicy sp = b->sizePolicy();
    sp.setRetainSizeWhenHidden(true);
    b->setSizePolicy(sp);
    return b;
}

// The rounded input box of a field without a frame of its own. While the keyboard is anywhere
// inside it the box draws an outline in the accent colour, as a framed field shows its focus on
// its own frame: the focus reads in every field of the form, in light and dark.
class PswdFormInputBox final : public QFrame {
public:
    explicit PswdFormInputBox(QWidget* parent) : QFrame(parent)
    {
        setFrameShape(QFrame::StyledPanel);
        setBackgroundRole(QPalette::Base);
        setAutoFillBackground(true);
        // The signal covers the whole application, so each box filters it. Both ends of a move are
        // tested because the box that loses the focus has to erase its outline just as the gaining
        // one has to draw it. With this as the context object, the connection ends when the box
        // goes.
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget* before, QWidget* now) {
            if ((before && isAncestorOf(before)) || (now && isAncestorOf(now))) update();
        });
    }

protected:
    void paintEvent(QPaintEvent* e) override
    {
        QFrame::paintEvent(e);
        const QWidget* focus = QApplication::focusWidget();
        if (!focus || !isAncestorOf(focus)) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(TabLook::accent(this), 1.5));
        p.setBrush(Qt::NoBrush);
        // The pen is 1.5 wide and centred on its path, so the path is inset by half of that. In a
        // box 200 wide it runs from 0.75 to 199.25 and the stroke covers 0 to 200, with nothing
        // cut off at the edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 3, 3);
    }
};

// The rounded input box: a leading symbol and the field.
QFrame* pswdFormInputBox(const QString& symbol, QWidget* field, QWidget* parent)
{
    auto* box = new PswdFormInputBox(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(8);
    auto* icon = new QLabel(box);
    icon->setProperty("pswdSymbol", symbol);
    icon->setFixedWidth(20);
    icon->setAlignment(Qt::AlignCenter);
    row->addWidget(icon);
    // Adding the field to the row makes the box its parent, whatever parent it was created with.
    // The focus outline depends on this, since the box asks whether it is an ancestor of the
    // focused widget.
    row->addWidget(field, 1);
    return box;
}

// Turns a line edit into a field for pswdFormInputBox: its own frame goes, as the box draws one. A
// caller that needs a special line edit passes it as f and has already given it a parent; parent
// then serves only for the font.
QLineEdit* pswdFormLineField(const QString& label, QWidget* parent, QLineEdit* f = nullptr)
{
    if (!f) f = new QLineEdit(parent);
    f->setPlaceholderText(label);
    f->setAccessibleName(label);
    f->setFrame(false);
    f->setFont(TabLook::font(parent, 14));
    return f;
}

}  // namespace

// Affects forms built after the call, since the constructor reads the factory once. An empty
// factory brings back the plain strip.
void PswdFormV::setUnconfirmedBannerFactory(BannerFactory factory)
{
    pswdFormBannerFactory() = std::move(factory);
}

// The view model comes from attach and may already hold a session that an earlier screen of the
// same tab began. For that reason nothing here resets its values, and loading is left to appear,
// which editorAppears calls.
PswdFormV::PswdFormV(PswdsVM& vm, const DetailContentContext& context, DraftMgr* drafts, TagsMgr* tags,
                     TrustGate* trust, QWidget* parent)
    : ItemEditorV(context, parent), m_form(PswdFormVM::attach(vm, pswdFormInputsOf(context), drafts, trust))
{
    setObjectName(QStringLiteral("pswdFormView"));
    QVBoxLayout* col = column();

    const auto confirm = [this] { m_form->confirmDraft(); };
    if (const BannerFactory& make = pswdFormBannerFactory()) {
        m_unconfirmed = make(confirm, this);
    } else {
        m_unconfirmed = new QWidget(this);
        auto* row = new QHBoxLayout(m_unconfirmed);
        row->setContentsMargins(20, 8, 20, 8);
        row->addWidget(new QLabel(tr("This draft was saved before a security update. Review it before saving."), m_unconfirmed), 1);
        auto* ok = new QPushButton(tr("Confirm"), m_unconfirmed);
        ok->setAccessibleName(tr("Confirm"));
        connect(ok, &QPushButton::clicked, this, confirm);
        row->addWidget(ok);
    }
    m_unconfirmed->setObjectName(QStringLiteral("unconfirmedDraftBanner"));
    col->addWidget(m_unconfirmed);
    // Kept as a member because the line belongs to the strip: refresh hides both together, so no
    // stray divider stays at the top of the form.
    m_bannerLine = pswdFormDivider(this);
    col->addWidget(m_bannerLine);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("pswdFormScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // A click between the fields or on a button that takes no focus leaves the keyboard in its
    // field: the scrolling frame around the form never takes it.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* form = new QWidget(scroll);
    auto* rows = new QVBoxLayout(form);
    m_rows = rows;
    rows->setContentsMargins(20, 20, 20, 20);
    rows->setSpacing(16);
    // The form's scroll position is remembered per tab and pane.
    new DetailScrollBridge(context.detailTabId.isEmpty() ? context.tab.id() : context.detailTabId, context.paneId,
                           QStringLiteral("form"), true, form);

    m_title = new QLineEdit(form);
    m_title->setObjectName(QStringLiteral("pswdTitleField"));
    m_title->setPlaceholderText(tr("Title"));
    m_title->setAccessibleName(tr("Title"));
    m_title->setFont(TabLook::font(this, 14));
    // textEdited reports what the user types and not text set by code. Values that showFields
    // writes into a line edit therefore do not come back as edits and cannot mark the form as
    // changed.
    connect(m_title, &QLineEdit::textEdited, m_form, &PswdFormVM::setTitle);
    rows->addWidget(m_title);

    auto* tagBlock = new QVBoxLayout;
    tagBlock->setSpacing(6);
    auto* tagLabel = new QLabel(tr("Tags"), form);
    tagLabel->setFont(TabLook::font(this, 12, true));
    tagBlock->addWidget(tagLabel);
    m_tags = new TagPickerView(tags ? *tags : TagsMgr::shared(), form);
    m_tags->setObjectName(QStringLiteral("pswdTagPicker"));
    m_tags->setAccessibleName(tr("Tags"));
    connect(m_tags, &TagPickerView::selectedChanged, m_form, &PswdFormVM::setTags);
    tagBlock->addWidget(m_tags);
    rows->addLayout(tagBlock);

    // Website row with the conversion note under it.
    auto* urlBlock = new QVBoxLayout;
    urlBlock->setSpacing(4);
    auto* urlRow = new QHBoxLayout;
    urlRow->setSpacing(8);
    m_url = pswdFormLineField(tr("Website"), form);
    m_url->setObjectName(QStringLiteral("pswdUrlField"));
    connect(m_url, &QLineEdit::textEdited, m_form, &PswdFormVM::setUrl);
    urlRow->addWidget(pswdFormInputBox(QStringLiteral("link"), m_url, form), 1);
    m_openLink = pswdFormSlotButton(QStringLiteral("open"), tr("Open URL"), form);
    m_openLink->setObjectName(QStringLiteral("pswdOpenUrlButton"));
    // Opens the view model's link and not the field's text, so the value opened is the one refresh
    // tested when it decided to show the button. openLink checks it again.
    connect(m_openLink, &QToolButton::clicked, this, [this] { m_form->openLink(m_form->url()); });
    urlRow->addWidget(m_openLink);
    urlBlock->addLayout(urlRow);
    m_urlNote = new QLabel(form);
    m_urlNote->setObjectName(QStringLiteral("pswdUrlNote"));
    // The note is read as HTML, so text that comes from the user has to be escaped before it is
    // set, as refresh does.
    m_urlNote->setTextFormat(Qt::RichText);
    m_urlNote->setFont(TabLook::font(this, 11));
    urlBlock->addWidget(m_urlNote);
    rows->addLayout(urlBlock);

    // The strip under a field that another device changed too, with the choice between values.
    const auto choiceBar = [this, form](const QString& what, bool secret, PswdChoiceField field, const char* name) {
        auto* bar = new PswdChoiceBarV(what, secret, form);
        bar->setObjectName(QString::fromLatin1(name));
        connect(bar, &PswdChoiceBarV::keepMine, m_form, [this, field] { m_form->keepMine(field); });
        connect(bar, &PswdChoiceBarV::useTheirs, m_form, [this, field] { m_form->useTheirs(field); });
        return bar;
    };

    auto* userRow = new QHBoxLayout;
    userRow->setSpacing(8);
    m_username = pswdFormLineField(tr("Username"), form);
    m_username->setObjectName(QStringLiteral("pswdUsernameField"));
    connect(m_username, &QLineEdit::textEdited, m_form, &PswdFormVM::setUsername);
    userRow->addWidget(pswdFormInputBox(QStringLiteral("person"), m_username, form), 1);
    m_copyUser = pswdFormSlotButton(QStringLiteral("copy"), tr("Copy Username"), form);
    m_copyUser->setObjectName(QStringLiteral("pswdCopyUsernameButton"));
    connect(m_copyUser, &QToolButton::clicked, m_form, &PswdFormVM::copyUsername);
    userRow->addWidget(m_copyUser);
    auto* userBlock = new QVBoxLayout;
    userBlock->setSpacing(6);
    userBlock->addLayout(userRow);
    m_userChoice = choiceBar(tr("username"), false, PswdChoiceField::username, "pswdUsernameChoice");
    userBlock->addWidget(m_userChoice);
    rows->addLayout(userBlock);

    auto* pswdBlock = new QVBoxLayout;
    pswdBlock->setSpacing(8);
    auto* pswdRow = new QHBoxLayout;
    pswdRow->setSpacing(8);
    auto* pswdInner = new QWidget(form);
    auto* pswdInnerRow = new QHBoxLayout(pswdInner);
    pswdInnerRow->setContentsMargins(0, 0, 0, 0);
    pswdInnerRow->setSpacing(8);
    // Shown in clear, the password is copied only through the clipboard manager.
    m_pswd = pswdFormLineField(tr("Password"), pswdInner,
                               new SecretLineEdit([](const QString& t) { PswdHooks::copy(t, true); }, pswdInner));
    m_pswd->setObjectName(QStringLiteral("pswdPasswordField"));
    m_pswd->setEchoMode(QLineEdit::Password);
    connect(m_pswd, &QLineEdit::textEdited, m_form, &PswdFormVM::setPassword);
    pswdInnerRow->addWidget(m_pswd, 1);
    // No symbol name is set here. applySymbols passes over the button for now, and the
    // constructor's closing refresh finds the missing name different from "eye" and sets both name
    // and icon.
    m_reveal = new QToolButton(pswdInner);
    m_reveal->setObjectName(QStringLiteral("pswdRevealButton"));
    m_reveal->setAutoRaise(true);
    connect(m_reveal, &QToolButton::clicked, m_form, &PswdFormVM::toggleShowPswd);
    pswdInnerRow->addWidget(m_reveal);
    m_generate = new QToolButton(pswdInner);
    m_generate->setObjectName(QStringLiteral("pswdGenerateButton"));
    m_generate->setAutoRaise(true);
    m_generate->setProperty("pswdSymbol", QStringLiteral("wand"));
    m_generate->setToolTip(tr("Generate Password"));
    m_generate->setAccessibleName(tr("Generate Password"));
    // The sheet opens by a detour: the view model records the request and emits
    // generatorRequested, which runs showGenerator. A click while the request is still recorded
    // does nothing.
    connect(m_generate, &QToolButton::clicked, this, [this] { m_form->setShowPswdGenerator(true); });
    pswdInnerRow->addWidget(m_generate);
    pswdRow->addWidget(pswdFormInputBox(QStringLiteral("key"), pswdInner, form), 1);
    m_copyPswd = pswdFormSlotButton(QStringLiteral("copy"), tr("Copy Password"), form);
    m_copyPswd->setObjectName(QStringLiteral("pswdCopyPasswordButton"));
    connect(m_copyPswd, &QToolButton::clicked, m_form, &PswdFormVM::copyPassword);
    pswdRow->addWidget(m_copyPswd);
    pswdBlock->addLayout(pswdRow);
    // The other device's password stays masked until the user asks to see it.
    m_pswdChoice = choiceBar(tr("password"), true, PswdChoiceField::password, "pswdPasswordChoice");
    pswdBlock->addWidget(m_pswdChoice);
    m_strength = new PswdStrengthIndicator(form);
    pswdBlock->addWidget(m_strength);
    rows->addLayout(pswdBlock);

    auto* notesBox = new QFrame(form);
    notesBox->setFrameShape(QFrame::StyledPanel);
    notesBox->setBackgroundRole(QPalette::Base);
    notesBox->setAutoFillBackground(true);
    auto* notesLayout = new QVBoxLayout(notesBox);
    notesLayout->setContentsMargins(8, 8, 8, 8);
    m_notes = new SecretPlainTextEdit([](const QString& t) { PswdHooks::copy(t, true); }, notesBox);
    m_notes->setObjectName(QStringLiteral("pswdNotesField"));
    m_notes->setAccessibleName(tr("Notes"));
    m_notes->setFrameShape(QFrame::NoFrame);
    m_notes->setFont(TabLook::font(this, 14));
    m_notes->setMinimumHeight(100);
    m_notes->setTabChangesFocus(true);
    // Unlike textEdited, this signal also fires when code sets the text, which is why showFields
    // blocks the editor's signals while it writes. setNotes ignores a text equal to the one it
    // holds.
    connect(m_notes, &QPlainTextEdit::textChanged, this, [this] { m_form->setNotes(m_notes->toPlainText()); });
    m_caretKey = DetailViewportKey::of(context.paneId, context.detailTabId.isEmpty() ? context.tab.id() : context.detailTabId);
    // Has to come before the two connections below, because storeNotesCaret hands this token over
    // with every caret it stores.
    m_caretToken = DetailViewportStore::shared().activate(m_caretKey);
    connect(m_notes, &QPlainTextEdit::cursorPositionChanged, this, &PswdFormV::storeNotesCaret);
    // The caret signal alone would miss changes that move only the anchor: when a selection is
    // cleared and the caret stays where it is, the position is the same but the stored selection
    // is not.
    connect(m_notes, &QPlainTextEdit::selectionChanged, this, &PswdFormV::storeNotesCaret);
    notesLayout->addWidget(m_notes);
    // Lies over the editor while it is empty; clicks pass through to the editor.
    m_notesPlaceholder = new QLabel(tr("Notes Field"), m_notes->viewport());
    m_notesPlaceholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_notesPlaceholder->setObjectName(QStringLiteral("pswdNotesPlaceholder"));
    m_notesPlaceholder->setFont(TabLook::font(this, 14));
    // Over the text field a label draws in the field's text role: the placeholder role instead,
    // so that it never reads as content (in light and dark).
    m_notesPlaceholder->setForegroundRole(QPalette::PlaceholderText);
    m_notesPlaceholder->move(4, 4);
    auto* notesBlock = new QVBoxLayout;
    notesBlock->setSpacing(6);
    notesBlock->addWidget(notesBox);
    m_notesChoice = choiceBar(tr("notes"), false, PswdChoiceField::notes, "pswdNotesChoice");
    notesBlock->addWidget(m_notesChoice);
    rows->addLayout(notesBlock);
    rows->addStretch(1);
    scroll->setWidget(form);
    col->addWidget(scroll, 1);
    col->addWidget(pswdFormDivider(this));

    EditorBottomBarV::Config barConfig;
    barConfig.objectName = QStringLiteral("pswdFormFooter");
    barConfig.versionName = QStringLiteral("pswdVersionLabel");
    barConfig.centredVersion = true;
    barConfig.closeHint = KeyMap::hint("editor.close");
    barConfig.saveHint = KeyMap::hint("editor.save");
    barConfig.onBack = [this] { m_form->requestClose(); };
    barConfig.onSave = [this] { m_form->beginSave(); };
    EditorBottomBarV* footer = addBottomBar(std::move(barConfig));
    QFont mono = TabLook::font(footer, 11);
    mono.setStyleHint(QFont::Monospace);
    footer->versionLabel()->setFont(mono);

    m_keys = new PswdEditorKeys(this);
    // Two forms can stand side by side in a split and both bind the same two commands. This
    // condition ties a form's bindings to its own pane having the focus.
    const auto live = [this] { return m_form->isPaneFocused(); };
    m_keys->bind("editor.close", [this] { m_form->requestClose(); }, live);
    m_keys->bind("editor.save", [this] { m_form->beginSave(); }, live);

    // These are the five widgets that fieldOf recognises. A new text field has to be added in both
    // places and in focusField, or its focus and its Enter key go unnoticed.
    for (QWidget* w : {static_cast<QWidget*>(m_title), static_cast<QWidget*>(m_url), static_cast<QWidget*>(m_username),
                       static_cast<QWidget*>(m_pswd), static_cast<QWidget*>(m_notes)})
        w->installEventFilter(this);
    // Tab goes from field to field in the order the form reads; the tag chips and the buttons
    // beside the fields come after the notes.
    setTabOrder(m_title, m_url);
    // Qt places the second widget directly after the first, so each call builds on the one before
    // it. In another order the calls would pull the chain apart.
    setTabOrder(m_url, m_username);
    setTabOrder(m_username, m_pswd);
    setTabOrder(m_pswd, m_notes);

    applySymbols();
    connect(m_form, &PswdFormVM::changed, this, &PswdFormV::refresh);
    connect(m_form, &PswdFormVM::fieldsReplaced, this, &PswdFormV::showFields);
    connect(m_form, &PswdFormVM::closeConfirmChanged, this, &PswdFormV::showCloseQuestion);
    connect(m_form, &PswdFormVM::generatorRequested, this, &PswdFormV::showGenerator);
    connect(m_form, &PswdFormVM::titleFocusRequested, this, [this] {
        // Unless the tab's pane put the keyboard in this editor already (where it was before).
        if (QWidget* f = window()->focusWidget(); f && isAncestorOf(f)) return;
        m_title->setFocus(Qt::OtherFocusReason);
    });
    // The view model may have emitted its signals before this widget was connected, so the first
    // state is fetched here and not waited for.
    refresh();
}

PswdFormV::~PswdFormV()
{
    // The caret is the tab's: what the field does as it goes is not.
    disconnect(m_notes, nullptr, this, nullptr);
    // Called here because the base destructor can no longer reach this class's editorDisappears.
    // It runs while the view model is still attached, so that the draft is flushed and the live
    // values are handed over.
    if (isShowing()) m_form->disappear();
    // The edit session is the tab's: a save on its way runs to its end when this screen goes
    // (another tab selected), and the tab's next screen shows it.
    disconnect(m_form, nullptr, this, nullptr);
    m_form->detach();
}

void PswdFormV::takeKeyboardFirst()
{
    m_title->setFocus(Qt::OtherFocusReason);
}

void PswdFormV::editorAppears()
{
    m_form->appear();
}

void PswdFormV::editorDisappears()
{
    m_form->disappear();
}

// Returns false when this form cannot show the tab: the kind differs, or an edit tab brings no
// decrypted password. A new tab only replaces the stored tab, since its values live in the view
// model.
bool PswdFormV::updateTab(const DetailTabType& tab)
{
    if (tab.kind() != m_ctx.tab.kind()) return false;
    if (tab.kind() == DetailTabType::Kind::newPswd) {
        m_ctx.tab = tab;
        return true;
    }
    if (tab.kind() != DetailTabType::Kind::editPswd || !tab.pswdData()) return false;
    // Compared before the stored tab is overwritten, or the new data would be compared with
    // itself. Equal data is not passed on, because setPswdData makes the form rewrite its fields
    // each time.
    const bool replaced = !m_ctx.tab.pswdData() || !(*m_ctx.tab.pswdData() == *tab.pswdData());
    m_ctx.tab = tab;
    if (replaced) m_form->setPswdData(*tab.pswdData());
    return true;
}

void PswdFormV::changeEvent(QEvent* e)
{
    ItemEditorV::changeEvent(e);
    // The footer's colour follows a switch between light and dark.
    if (e->type() == QEvent::PaletteChange && bottomBar()) {
        applySymbols();
        refresh();
    }
}

void PswdFormV::resizeEvent(QResizeEvent* e)
{
    ItemEditorV::resizeEvent(e);
    // In a narrow pane (one of a split in a small window) the fields keep most of the width.
    const int margin = width() < 320 ? 8 : 20;
    m_rows->setContentsMargins(margin, 20, margin, 20);
}

void PswdFormV::applySymbols()
{
    // Symbols in the secondary colour; the generator's wand in the accent colour.
    const QColor secondary = TabLook::secondary(this);
    // The search goes through all descendants, so a button or label made anywhere in the form is
    // coloured as soon as it carries the property. Widgets without it are left alone.
    for (QWidget* w : findChildren<QWidget*>()) {
        const QString name = w->property("pswdSymbol").toString();
        if (name.isEmpty()) continue;
        const QIcon icon = PswdEditorIcons::icon(name, w == m_generate ? TabLook::accent(this) : secondary);
        if (auto* b = qobject_cast<QToolButton*>(w)) b->setIcon(icon);
        if (auto* l = qobject_cast<QLabel*>(w)) l->setPixmap(icon.pixmap(16, 16));
    }
}

// Runs when the view model has changed values itself, for example after a link was shortened, a
// password was generated or another device's value was taken.
void PswdFormV::showFields()
{
    showFieldText(m_title, m_form->title());
    showFieldText(m_url, m_form->url());
    showFieldText(m_username, m_form->username());
    showFieldText(m_pswd, m_form->password());
    // Setting the text also clears the undo history, so equal notes are left as they are.
    if (m_notes->toPlainText() != m_form->notes()) {
        // Blocks the caret signals too. Otherwise the jump to the start that setPlainText causes
        // would be stored over the caret that is restored just below.
        const QSignalBlocker quiet(m_notes);
        m_notes->setPlainText(m_form->notes());
        // Set anew, the text would put the caret at its start: it goes back where it stood.
        restoreNotesCaret();
    }
    m_tags->setSelected(m_form->tags());
    refresh();
}

// Brings everything but the text fields in line with the view model. It runs on each changed
// signal, hence on each keystroke, so it must stay cheap and must not emit edits of its own.
void PswdFormV::refresh()
{
    const bool edit = m_form->isEditMode();
    m_unconfirmed->setVisible(edit && m_form->draftUnconfirmed());
    // isHidden asks only whether the strip itself was hidden. isVisible would also be false while
    // the whole form is not on screen yet, as during the constructor, and the line would then be
    // missing under a strip that is due to show.
    m_bannerLine->setVisible(!m_unconfirmed->isHidden());

    const QString& url = m_form->url();
    m_openLink->setVisible(!url.isEmpty() && m_form->canOpenLink(url));
    const QString& from = m_form->urlConvertedFrom();
    m_urlNote->setVisible(!from.isEmpty());
    if (!from.isEmpty()) {
        // The four values go in with a single arg call, which replaces them in one pass. With
        // chained calls a link that contains "%20" could be taken for a placeholder of the next
        // call.
        m_urlNote->setText(QStringLiteral("<span style=\"color:%1\"><s>%2</s> → </span><span style=\"color:%3\">%4</span>")
                               .arg(TabLook::secondary(this).name(), from.toHtmlEscaped(), TabLook::accent(this).name(),
                                    url.toHtmlEscaped()));
    }
    m_copyUser->setVisible(!m_form->username().isEmpty());
    m_userChoice->setOther(m_form->otherValue(PswdChoiceField::username));
    m_pswdChoice->setOther(m_form->otherValue(PswdChoiceField::password));
    m_notesChoice->setOther(m_form->otherValue(PswdChoiceField::notes));
    const bool shown = m_form->showPswd();
    m_pswd->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    // The icon is drawn again only when the symbol really changes, as this code runs on each
    // keystroke.
    if (m_reveal->property("pswdSymbol").toString() != (shown ? QLatin1String("eye.slash") : QLatin1String("eye"))) {
        m_reveal->setProperty("pswdSymbol", shown ? QStringLiteral("eye.slash") : QStringLiteral("eye"));
        m_reveal->setIcon(PswdEditorIcons::icon(m_reveal->property("pswdSymbol").toString(), TabLook::secondary(this)));
    }
    m_reveal->setToolTip(shown ? tr("Hide") : tr("Show"));
    m_reveal->setAccessibleName(shown ? tr("Hide") : tr("Show"));
    m_copyPswd->setVisible(!m_form->password().isEmpty());
    m_strength->setVisible(!m_form->password().isEmpty());
    m_strength->setPswd(m_form->password());
    m_notesPlaceholder->setVisible(m_form->notes().isEmpty());

    // The values are matched by position and most are plain flags, so two of them swapped would
    // still compile and show a wrong footer.
    bottomBar()->setState({edit, m_form->isPaneFocused(), m_form->isSaving(), m_form->shownVersion(), m_form->canSave(),
                        m_form->hasChanges(), m_form->lastSaveFailed()});
}

// Passes on whether the question is open, the three answers, and a way to ask again later whether
// it still is, since the state can change while the question is on screen.
void PswdFormV::showCloseQuestion()
{
    followCloseQuestion(m_form->showCloseConfirm(),
                        {[this] { m_form->answerSave(); }, [this] { m_form->answerDontSave(); },
                         [this] { m_form->answerCancel(); }, [this] { return m_form->showCloseConfirm(); }});
}

// Opens at most one sheet at a time. The generated password goes to the view model, which writes
// it into the field through fieldsReplaced; the sheet does not touch the form's widgets.
void PswdFormV::showGenerator()
{
    if (m_generator) return;
    // A guarded pointer: it turns null if the view model is deleted while the sheet is still open,
    // and the callback then does nothing.
    QPointer<PswdFormVM> form(m_form);
    auto* sheet = new PswdGeneratorView([form](const QString& generated) {
        if (form) form->acceptGeneratedPswd(generated);
    }, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_generator = sheet;
    connect(sheet, &QDialog::finished, this, [this] {
        // The closed sheet goes later; a new one may open before that.
        m_generator = nullptr;
        // Needed after every way of closing. setShowPswdGenerator ignores a value it already has,
        // so with the flag left at true the next click on the wand would open nothing.
        m_form->setShowPswdGenerator(false);
    });
    sheet->open();
}

void PswdFormV::storeNotesCaret()
{
    const QTextCursor c = m_notes->textCursor();
    DetailViewportStore::shared().storeSelection({c.anchor(), c.position()}, m_caretKey, m_caretToken);
}

void PswdFormV::restoreNotesCaret()
{
    const std::optional<DetailViewportStore::EditorSelection> kept = DetailViewportStore::shared().selection(m_caretKey);
    if (!kept) return;
    // characterCount includes the closing paragraph mark, so the last valid position is one less.
    // Notes of 10 characters count 11 and give 10; a stored position of 25 from a longer text is
    // then clamped to 10. Empty notes give 0.
    const int end = m_notes->document()->characterCount() - 1;
    QTextCursor c(m_notes->document());
    // The first call moves anchor and caret together, the second moves only the caret. This keeps
    // the direction of a selection: anchor 8 and head 3 come back as a selection made backwards.
    c.setPosition(std::clamp(kept->anchor, 0, end));
    c.setPosition(std::clamp(kept->head, 0, end), QTextCursor::KeepAnchor);
    m_notes->setTextCursor(c);
}

std::optional<PswdFormVM::Field> PswdFormV::fieldOf(QObject* w) const
{
    using F = PswdFormVM::Field;
    if (w == m_title) return F::title;
    if (w == m_url) return F::url;
    if (w == m_username) return F::username;
    if (w == m_pswd) return F::password;
    if (w == m_notes) return F::notes;
    return std::nullopt;
}

void PswdFormV::focusField(PswdFormVM::Field field)
{
    using F = PswdFormVM::Field;
    QWidget* target = field == F::title ? static_cast<QWidget*>(m_title)
                      : field == F::url ? static_cast<QWidget*>(m_url)
                      : field == F::username ? static_cast<QWidget*>(m_username)
                      : field == F::password ? static_cast<QWidget*>(m_pswd)
                                             : static_cast<QWidget*>(m_notes);
    // With the Tab reason a line edit selects its text, so a step by Enter feels the same as one
    // by Tab.
    target->setFocus(Qt::TabFocusReason);
}

// Watches the five text fields. Apart from an Enter that is used up here, events go on to the base
// class and the field, so typing and focus work as usual.
bool PswdFormV::eventFilter(QObject* watched, QEvent* event)
{
    if (const std::optional<PswdFormVM::Field> field = fieldOf(watched)) {
        switch (event->type()) {
        case QEvent::FocusIn:
            m_form->setFocusedField(field);
            // A click into a field of the other half of a split thereby asks for that pane to
            // become the focused one.
            NotificationHub::shared().post(TabNotifications::paneFocusRequested, QVariant::fromValue(m_form->paneId()));
            break;
        case QEvent::FocusOut: {
            // Another window or a popup taking the keyboard leaves the field's focus in place.
            const Qt::FocusReason why = static_cast<QFocusEvent*>(event)->reason();
            if (why != Qt::ActiveWindowFocusReason && why != Qt::PopupFocusReason) m_form->setFocusedField(std::nullopt);
            break;
        }
        case QEvent::KeyPress: {
            const auto* key = static_cast<QKeyEvent*>(event);
            const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
            // Notes are left out because Enter starts a new line there. From the title, Enter
            // leads to the website, then the username, the password and finally the notes. With a
            // modifier such as Shift the key goes on to the field.
            if (enter && key->modifiers() == Qt::NoModifier && *field != PswdFormVM::Field::notes) {
                if (const std::optional<PswdFormVM::Field> next = PswdFormVM::nextField(*field)) focusField(*next);
                return true;
            }
            break;
        }
        default:
            break;
        }
    }
    return ItemEditorV::eventFilter(watched, event);
}

#include "moc_PswdFormV.cpp"
