#include "Notes/Screens/NoteFormView.h"

#include "Notes/Markdown/CodeMirrorEditor.h"
#include "Notes/Markdown/MdInsert.h"
#include "Notes/Markdown/MdToolbar.h"
#include "Notes/Screens/NoteChainRecoveryBannerV.h"
#include "Notes/Screens/NoteScreenLook.h"
#include "Notes/Screens/NoteScreenParts.h"
#include "Tabs/ScreenKeys.h"
#include "Platform/KeyMap.h"
#include "Platform/NotificationHub.h"
#include "Tabs/TabLook.h"
#include "Tabs/TabNotifications.h"
#include "Tags/TagsMgr.h"
#include "Tags/Views/TagPickerView.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace {



NoteFormVM::Inputs inputsOf(const DetailContentContext& c)
{
    NoteFormVM::Inputs in;
    in.paneId = c.paneId;
    in.detailTabId = c.detailTabId.isEmpty() ? std::nullopt : std::optional<QString>(c.detailTabId);
    if (c.tab.kind() == DetailTabType::Kind::editNote) {
        in.noteData = *c.tab.noteData();
    } else if (const NewTabState* s = c.tab.newTab()) {
        in.tabId = s->uuid;
    }
    in.onDismiss = c.onDismiss ? c.onDismiss : c.onClose;
    in.onSavedAndClose = c.onSavedAndClose;
    return in;
}

}  // namespace

NoteFormView::NoteFormView(NotesVM& vm, const DetailContentContext& context, DraftMgr* drafts, QWidget* parent)
    : ItemEditorV(context, parent), m_form(NoteFormVM::attach(vm, inputsOf(context), drafts))
{
    setObjectName(QStringLiteral("noteFormView"));
    QVBoxLayout* col = column();

    m_unconfirmed = NoteScreenParts::shared().makeUnconfirmedDraftBanner([this] { m_form->confirmDraft(); }, this);
    if (m_unconfirmed) col->addWidget(m_unconfirmed);
    m_recovery = new NoteChainRecoveryBannerV([this] { m_form->saveConflictCopy(); },
                                              [this] { m_form->discardAndLoadRemote(); }, this);
    col->addWidget(m_recovery);

    m_title = NoteScreenLook::titleField(QStringLiteral("noteTitleField"), this);
    connect(m_title, &QLineEdit::textEdited, m_form, &NoteFormVM::setTitle);
    col->addWidget(m_title);
    col->addWidget(NoteScreenLook::divider(this));

    // The tags to pick from, each a chip that toggles. The picker follows the tag list while the
    // editor is open (a tag added in Tags shows at once, a deleted one goes and can no longer be
    // picked); with no tags defined the row and its divider are hidden.
    TagsMgr& tags = TagsMgr::shared();
    m_tagRow = new QWidget(this);
    m_tagRow->setObjectName(QStringLiteral("noteTagPicker"));
    m_tagRow->setAccessibleName(tr("Tags"));
    auto* tagBox = new QVBoxLayout(m_tagRow);
    tagBox->setContentsMargins(20, 8, 20, 8);
    m_tagPicker = new TagPickerView(tags, m_tagRow);
    tagBox->addWidget(m_tagPicker);
    connect(m_tagPicker, &TagPickerView::selectedChanged, m_form, &NoteFormVM::setTags);
    col->addWidget(m_tagRow);
    m_tagDivider = NoteScreenLook::divider(this);
    col->addWidget(m_tagDivider);
    const auto showTagRow = [this, &tags] {
        const bool any = !tags.tags().isEmpty();
        m_tagRow->setVisible(any);
        m_tagDivider->setVisible(any);
    };
    connect(&tags, &TagsMgr::tagsChanged, this, showTagRow);
    showTagRow();

    m_toolbar = new MdToolbar(m_form->editorTabId(), this);
    col->addWidget(m_toolbar);
    col->addWidget(NoteScreenLook::divider(this));

    CodeMirrorEditorProps props;
    props.tabId = m_form->editorTabId();
    props.paneId = paneName(context.paneId);
    props.autoFocus = m_form->noteData().has_value();
    props.searchQuery = context.search.query;
    props.searchMatchIndex = context.search.matchIndex;
    props.searchActive = context.search.active;
    props.searchNavigateSignal = qint64(context.search.navigateSignal);
    props.searchPlacement = context.search.placement;
    props.contentFocusSignal = qint64(context.search.contentFocusSignal);
    m_editor = new CodeMirrorEditor(props, this);
    m_editor->setObjectName(QStringLiteral("noteEditor"));
    m_editor->setAccessibleName(tr("Note"));
    // Its least height only: a least width would push the editor past a narrow pane (one of a
    // split in the smallest window), cutting the bars above and below it.
    m_editor->setMinimumHeight(200);
    col->addWidget(m_editor, 1);
    // A command run from the bar by keyboard acts at the text's caret, and the keyboard goes back
    // there (Find & Replace: to the page, whose search field has it).
    connect(m_toolbar, &MdToolbar::returnToText, m_editor, &CodeMirrorEditor::takeKeyboard);
    connect(m_toolbar, &MdToolbar::returnToPage, m_editor, &CodeMirrorEditor::takeFocus);
    connect(m_editor, &CodeMirrorEditor::textEdited, m_form, &NoteFormVM::setContent);
    connect(m_editor, &CodeMirrorEditor::saveCommand, this, [this] { m_form->save(); });
    connect(m_editor, &CodeMirrorEditor::closeCommand, m_form, &NoteFormVM::requestClose);
    connect(m_editor, &CodeMirrorEditor::searchResult, this, [this](qint64 count, qint64 index) {
        if (m_ctx.onDetailSearchResult) m_ctx.onDetailSearchResult(int(count), int(index));
    });
    col->addWidget(NoteScreenLook::divider(this));

    EditorBottomBarV::Config barConfig;
    barConfig.objectName = QStringLiteral("noteFormBottomBar");
    barConfig.closeHint = NoteScreenLook::hint(u"⌘E");
    barConfig.saveHint = NoteScreenLook::hint(u"⌘S");
    barConfig.onBack = [this] { m_form->requestClose(); };
    barConfig.onSave = [this] { m_form->save(); };
    EditorBottomBarV* bar = addBottomBar(std::move(barConfig));
    bar->installEventFilter(this);
    bar->versionLabel()->setFont(TabLook::font(bar, 11, false));
    m_words = new QLabel(bar);
    m_words->setFont(TabLook::font(bar, 11));
    bar->addAfterVersion(m_words);

    m_keys = new ScreenKeys(this);
    const auto live = [this] { return m_form->isPaneFocused(); };
    m_keys->bindDesigned(u"⌘E", [this] { m_form->requestClose(); }, live);
    m_keys->bindDesigned(u"⌘S", [this] { m_form->save(); }, live);

    connect(m_form, &NoteFormVM::changed, this, &NoteFormView::refresh);
    connect(m_form, &NoteFormVM::fieldsReplaced, this, &NoteFormView::showFields);
    connect(m_form, &NoteFormVM::closeConfirmChanged, this, &NoteFormView::showCloseQuestion);
    connect(m_form, &NoteFormVM::saveQuestionChanged, this, &NoteFormView::showSaveQuestion);
    connect(m_form, &NoteFormVM::titleFocusRequested, this, [this] {
        // A new note's editor takes the keyboard where it starts unless the tab's pane put it
        // elsewhere in this editor already (the body the user typed in before the tab was left).
        if (QWidget* f = window()->focusWidget(); f && isAncestorOf(f)) return;
        takeKeyboardFirst();
    });
    refresh();
}

NoteFormView::~NoteFormView()
{
    if (isShowing()) m_form->disappear();
    // The edit session is the tab's: a save on its way runs to its end when this screen goes
    // (another tab selected), and the tab's next screen shows it.
    disconnect(m_form, nullptr, this, nullptr);
    m_form->detach();
}

void NoteFormView::editorAppears()
{
    m_form->appear();
}

void NoteFormView::editorDisappears()
{
    m_form->disappear();
}

void NoteFormView::setSearchInputs(const DetailSearchInputs& in)
{
    m_ctx.search = in;
    m_editor->setSearch(in.query, in.matchIndex, in.active, qint64(in.navigateSignal), in.placement);
}

bool NoteFormView::updateTab(const DetailTabType& tab)
{
    if (tab.kind() != m_ctx.tab.kind()) return false;
    if (tab.kind() == DetailTabType::Kind::newNote) {
        m_ctx.tab = tab;
        return true;
    }
    if (tab.kind() != DetailTabType::Kind::editNote || !tab.noteData() || !tab.isMarkdownNote()) return false;
    const bool replaced = !m_ctx.tab.noteData() || !(*m_ctx.tab.noteData() == *tab.noteData());
    m_ctx.tab = tab;
    if (replaced) m_form->setNoteData(*tab.noteData());
    return true;
}

void NoteFormView::takeKeyboard(const QString& lastFocused)
{
    // The body's keyboard lands in its web page, which may still be loading: the editor holds
    // the keys typed meanwhile and hands them to the page once it is ready.
    if (lastFocused == m_editor->objectName()) {
        m_editor->takeKeyboard();
        return;
    }
    ItemEditorV::takeKeyboard(lastFocused);
}

void NoteFormView::takeKeyboardFirst()
{
    // A new note with a title already (its tab restored with what was typed) goes on in its body,
    // as an existing note does: the caret shows there, and what is typed next is body text.
    if (m_form->editsExistingNote() || !m_form->title().isEmpty()) {
        m_editor->takeKeyboard();
    } else {
        m_title->setFocus(Qt::OtherFocusReason);
    }
}

void NoteFormView::changeEvent(QEvent* e)
{
    ItemEditorV::changeEvent(e);
    // The bar's colour follows a switch between light and dark.
    if (e->type() == QEvent::PaletteChange && bottomBar()) refresh();
}

void NoteFormView::showFields()
{
    m_tagPicker->setSelected(m_form->tags());
    showFieldText(m_title, m_form->title());
    if (m_editor->text() != m_form->content()) m_editor->setText(m_form->content());
}

void NoteFormView::refresh()
{
    const bool existing = m_form->editsExistingNote();
    if (m_unconfirmed) m_unconfirmed->setVisible(existing && m_form->draftUnconfirmed());
    const std::optional<NoteChainRecoveryState> recovery = m_form->recovery();
    m_recovery->setVisible(recovery.has_value());
    if (recovery) m_recovery->setState(*recovery);
    const bool focused = m_form->isPaneFocused();
    m_toolbar->setPaneFocused(focused);
    bottomBar()->setState({existing, focused, m_form->isSaving(), m_form->openedVersion(), m_form->canSave(),
                     m_form->hasChanges(), m_form->lastSaveFailed()});
    m_words->setVisible(m_form->wordCount() >= 1);
    const int words = m_form->wordCount();
    m_words->setText(words == 1 ? tr("1 word") : tr("%1 words").arg(words));
}

void NoteFormView::showCloseQuestion()
{
    followCloseQuestion(m_form->showCloseConfirm(),
                        {[this] { m_form->answerSave(); }, [this] { m_form->answerDontSave(); },
                         [this] { m_form->answerCancel(); }, [this] { return m_form->showCloseConfirm(); }});
}

void NoteFormView::showSaveQuestion()
{
    using Q = NoteFormVM::SaveQuestion;
    const Q asked = m_form->saveQuestion();
    if (asked == Q::none) {
        if (m_saveQuestion) m_saveQuestion->close();
        return;
    }
    if (m_saveQuestion) return;
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The titles are the vault's text: shown as they are.
    box->setTextFormat(Qt::PlainText);
    QPushButton* first = nullptr;
    QPushButton* second = nullptr;
    if (asked == Q::titleChoice) {
        box->setObjectName(QStringLiteral("titleChoiceQuestion"));
        box->setWindowTitle(tr("Title Changed on Another Device"));
        box->setText(tr("This note was renamed \u201c%1\u201d on another device. Your title is \u201c%2\u201d.")
                         .arg(m_form->otherTitle().value_or(QString()), m_form->title()));
        box->setInformativeText(tr("Which title do you want to keep?"));
        first = box->addButton(tr("Keep My Title"), QMessageBox::AcceptRole);
        first->setObjectName(QStringLiteral("keepMyTitleButton"));
        second = box->addButton(tr("Use Other Title"), QMessageBox::ActionRole);
        second->setObjectName(QStringLiteral("useOtherTitleButton"));
    } else {
        box->setObjectName(QStringLiteral("conflictBlocksQuestion"));
        box->setWindowTitle(tr("Conflict Blocks Remain"));
        box->setText(tr("This note still holds conflict blocks from a merge with another device's version."));
        box->setInformativeText(tr("Saved as they are, they reach every device. Save anyway?"));
        first = box->addButton(tr("Save Anyway"), QMessageBox::AcceptRole);
        first->setObjectName(QStringLiteral("saveAnywayButton"));
    }
    QPushButton* cancel = box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    box->setDefaultButton(asked == Q::titleChoice ? first : cancel);
    box->setEscapeButton(cancel);
    m_saveQuestion = box;
    connect(box, &QMessageBox::finished, this, [this, box, first, second, asked] {
        QAbstractButton* chosen = box->clickedButton();
        m_saveQuestion = nullptr;
        if (chosen && chosen == first) {
            if (asked == Q::titleChoice) m_form->keepMyTitle();
            else m_form->saveWithConflictBlocks();
        } else if (chosen && chosen == second) {
            m_form->useOtherTitle();
        } else {
            m_form->cancelSave();
        }
    });
    box->open();
}

void NoteFormView::blur()
{
    m_title->clearFocus();
    if (QWidget* f = QApplication::focusWidget(); f && isAncestorOf(f)) f->clearFocus();
    const std::optional<QString> tabId = m_form->editorTabId();
    NotificationHub::shared().post(MdNotification::blurRequested, tabId ? QVariant(*tabId) : QVariant());
}

bool NoteFormView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_title) {
        if (event->type() == QEvent::FocusIn)
            NotificationHub::shared().post(TabNotifications::paneFocusRequested, QVariant::fromValue(m_form->paneId()));
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Escape) {
                blur();
                return true;
            }
            // Tab, Return and Enter go on to the body: the web view takes the keyboard and hands
            // it to the editor inside its page. Left to the toolkit, Tab gives the view the
            // keyboard but not the page's editor, and what is typed next is lost.
            const bool onward = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
                                (key->key() == Qt::Key_Tab && !(key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)));
            if (onward) {
                m_editor->takeFocus();
                m_editor->call(QStringLiteral("focus"), {});
                return true;
            }
        }
    }
    if (watched == bottomBar() && event->type() == QEvent::MouseButtonPress) blur();
    return ItemEditorV::eventFilter(watched, event);
}

#include "moc_NoteFormView.cpp"
