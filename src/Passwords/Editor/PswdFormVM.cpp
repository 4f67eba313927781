/*
 * Holds the values of one password form and keeps the draft, the passwords view model and the
 * widget in step with them. m_values is what the form shows, m_orig what changes are measured
 * against, and m_sending what a running save took. The field setters end in fieldsChanged, which
 * updates the shared edit state, stages the draft and signals the widget. appear chooses the
 * starting values and disappear flushes them. A save is handed to the shared core as a set of
 * steps; afterwards editOnSaved or editOnCreated makes the stored password the new baseline.
 */
#include "Passwords/Editor/PswdFormVM.h"

#include "Core/AppServices.h"
#include "Passwords/FaviconCache.h"
#include "Passwords/PswdHooks.h"
#include "Passwords/WebLink.h"
#include "Platform/AppLogger.h"
#include "Platform/Clock.h"
#include "Platform/NotificationHub.h"
#include "Records/DecCache.h"
#include "Records/DraftMgr.h"
#include "Records/TrustGate.h"
#include "Tabs/TabNotifications.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <utility>

namespace {

std::optional<QString> pswdFormSafeId()
{
    return AppServices::session().currSafeId;
}

// Blanks as the title check counts them: tabs and space separators, never line breaks.
bool pswdFormIsBlank(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// Serves only the test for an empty title. For " a " the indexes stop at 1 and 2 and "a" remains;
// for blanks alone b meets e and the result is empty. Other space separators, such as a no-break
// space, count as blank here but are not cut by the trimming for a save.
QString pswdFormTrimBlanks(const QString& s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && pswdFormIsBlank(s.at(b))) ++b;
    while (e > b && pswdFormIsBlank(s.at(e - 1))) --e;
    return s.mid(b, e - b);
}

// What a save sends: spaces and tabs around the text go, line breaks stay.
QString pswdFormTrimSpacesTabs(const QString& s)
{
    qsizetype b = 0, e = s.size();
    const auto st = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (b < e && st(s.at(b))) ++b;
    while (e > b && st(s.at(e - 1))) --e;
    return s.mid(b, e - b);
}

// The password is left out on purpose of the trimming: spaces around it can be part of it. Taking
// the snapshot by value leaves the caller's copy as typed.
PswdEditSnapshot pswdFormPrepared(PswdEditSnapshot v)
{
    v.title = pswdFormTrimSpacesTabs(v.title);
    v.url = pswdFormTrimSpacesTabs(v.url);
    v.username = pswdFormTrimSpacesTabs(v.username);
    v.notes = pswdFormTrimSpacesTabs(v.notes);
    return v;
}

}  // namespace

// The base is built first, so it sees the inputs before they are moved into m_in. The two
// callbacks call methods of this class and must not run until the base is complete.
PswdFormVM::PswdFormVM(PswdsVM& vm, Inputs inputs, DraftMgr* drafts, TrustGate* trust, QObject* parent)
    : ItemEditorVMOf(vm, drafts ? *drafts : DraftMgr::shared(), inputs,
                     {[this] { return editedPswd(); }, [this] { return std::optional(draftFields()); }}, parent),
      m_vm(vm), m_in(std::move(inputs)), m_drafts(drafts ? drafts : &DraftMgr::shared()),
      m_trust(trust ? trust : &TrustGate::shared())
{
    connect(&m_vm, &PswdsVM::editStateChanged, this, &PswdFormVM::onEditStateChanged);
}

PswdFormVM::~PswdFormVM() = default;

// Finds the view model that already serves this password or new tab, or creates one. The key is
// worked out before attachScreen runs, and only then does one of the two callbacks move the inputs
// away.
PswdFormVM* PswdFormVM::attach(PswdsVM& vm, Inputs inputs, DraftMgr* drafts, TrustGate* trust)
{
    return Core::attachScreen<PswdFormVM>(
        vm, inputs.pswdData ? inputs.pswdData->item.id : inputs.tabId.value_or(QString()),
        [&] { return new PswdFormVM(vm, std::move(inputs), drafts, trust); },
        [&](PswdFormVM& kept) { kept.takeScreenInputs(std::move(inputs)); });
}

void PswdFormVM::takeScreenInputs(Inputs in)
{
    m_core.takeScreenInputs(m_in, in);
    // A newer version of the password that reached the tab meanwhile becomes the base.
    if (!in.detailTabId.isEmpty()) m_in.detailTabId = in.detailTabId;
    // Only a higher version replaces the base. If the form holds version 5 and a screen arrives
    // with version 4 or 5, the data the form has stays.
    if (in.pswdData && m_in.pswdData && in.pswdData->item.version > m_in.pswdData->item.version)
        setPswdData(*in.pswdData);
}

bool PswdFormVM::canSave() const
{
    return !pswdFormTrimBlanks(m_values.title).isEmpty();
}

std::optional<qint64> PswdFormVM::shownVersion() const
{
    if (!isEditMode() || !m_in.pswdData) return std::nullopt;
    return m_in.pswdData->item.version;
}

// The values shared by the screens that edit the same password. Nothing is returned for a new
// password, or when no live entry exists yet.
std::optional<PswdEditSnapshot> PswdFormVM::liveSnapshot() const
{
    const std::optional<PswdData> d = editedPswd();
    if (!d) return std::nullopt;
    const auto it = m_vm.editingLive().constFind(d->item.id);
    if (it == m_vm.editingLive().cend()) return std::nullopt;
    return *it;
}

// ---- input -----------------------------------------------------------------------------------

void PswdFormVM::setTitle(const QString& v)
{
    // An equal value must end here: it would otherwise stage a draft and signal the widget
    // although nothing changed. The other setters do the same.
    if (v == m_values.title) return;
    m_values.title = v;
    fieldsChanged();
}

void PswdFormVM::setUrl(const QString& v)
{
    if (v == m_values.url) return;
    m_values.url = v;
    fieldsChanged();
}

void PswdFormVM::setUsername(const QString& v)
{
    if (v == m_values.username) return;
    m_values.username = v;
    fieldsChanged();
}

void PswdFormVM::setPassword(const QString& v)
{
    if (v == m_values.password) return;
    m_values.password = v;
    fieldsChanged();
}

void PswdFormVM::setNotes(const QString& v)
{
    if (v == m_values.notes) return;
    m_values.notes = v;
    fieldsChanged();
}

void PswdFormVM::setTags(const QStringList& v)
{
    if (v == m_values.tags) return;
    m_values.tags = v;
    fieldsChanged();
}

void PswdFormVM::fieldsChanged()
{
    m_core.resumeIfEditedAgain();
    persistDraft();
    Q_EMIT changed();
}

// Leaving the website field shortens the link, entering it removes the note about the last
// conversion. On a step from website to username the widget first reports no field, which triggers
// the conversion, and then the username, which is merely recorded.
void PswdFormVM::setFocusedField(std::optional<Field> field)
{
    if (field == m_focusedField) return;
    m_focusedField = field;
    if (m_prevFocusedField == Field::url || field == Field::url) {
        if (field == Field::url) {
            if (!m_urlConvertedFrom.isEmpty()) {
                m_urlConvertedFrom.clear();
                Q_EMIT changed();
            }
        } else {
            normaliseUrl();
        }
    }
    // Updated last, because the test above needs the field that had the focus before this call.
    m_prevFocusedField = field;
}

std::optional<PswdFormVM::Field> PswdFormVM::nextField(Field field)
{
    switch (field) {
    case Field::title:
        return Field::url;
    case Field::url:
        return Field::username;
    case Field::username:
        return Field::password;
    case Field::password:
        return Field::notes;
    case Field::notes:
        return std::nullopt;
    }
    return std::nullopt;
}

void PswdFormVM::normaliseUrl()
{
    const QString t = m_values.url.trimmed();
    if (t.isEmpty()) return;
    const std::optional<QString> host = FaviconCache::host(t);
    if (!host || host->compare(t, Qt::CaseInsensitive) == 0) return;
    m_urlConvertedFrom = t;
    m_values.url = *host;
    // The widget does not otherwise rewrite its text fields, so it has to be told that this value
    // did not come from typing. fieldsChanged then stages the draft like any edit.
    Q_EMIT fieldsReplaced();
    fieldsChanged();
}

void PswdFormVM::toggleShowPswd()
{
    m_showPswd = !m_showPswd;
    Q_EMIT changed();
}

void PswdFormVM::setShowPswdGenerator(bool show)
{
    if (show == m_showPswdGenerator) return;
    m_showPswdGenerator = show;
    if (show) Q_EMIT generatorRequested();
    Q_EMIT changed();
}

void PswdFormVM::acceptGeneratedPswd(const QString& generated)
{
    // The user has not typed this password, so it is shown in clear to let them see what was put
    // in.
    m_showPswd = true;
    m_values.password = generated;
    Q_EMIT fieldsReplaced();
    fieldsChanged();
}

// Takes over values from the shared edit state together with the baseline they belong to. If only
// the values moved, the other device's changes would look like the user's own. Without a base
// entry the old baseline stays.
void PswdFormVM::takeSnapshot(const PswdEditSnapshot& s)
{
    m_values = s;
    const std::optional<PswdData> d = editedPswd();
    if (!d) return;
    const auto base = m_vm.editingBase().constFind(d->item.id);
    if (base != m_vm.editingBase().cend()) m_orig = PswdEditSnapshot::of(*base);
}

void PswdFormVM::onEditStateChanged()
{
    // A form that is not on screen is left alone; appear reads the shared state again.
    if (appearances() == 0 || !isEditMode()) return;
    const PswdEditChoices choices = m_vm.editingChoices().value(editedPswd()->item.id);
    const bool choicesMoved = choices != m_shownChoices;
    m_shownChoices = choices;
    const std::optional<PswdEditSnapshot> s = liveSnapshot();
    // Also catches the echo of this form's own edits, which already match the live values. The
    // widget is then signalled only if the open choices changed, and its fields are not rewritten.
    if (!s || *s == m_values) {
        if (choicesMoved) Q_EMIT changed();
        return;
    }
    takeSnapshot(*s);
    Q_EMIT fieldsReplaced();
    Q_EMIT changed();
}

std::optional<QString> PswdFormVM::otherValue(PswdChoiceField field) const
{
    const std::optional<PswdData> d = editedPswd();
    if (!d) return std::nullopt;
    return m_vm.editingChoices().value(d->item.id).of(field);
}

void PswdFormVM::keepMine(PswdChoiceField field)
{
    if (const std::optional<PswdData> d = editedPswd(); d && otherValue(field)) m_vm.settleEditChoice(d->item.id, field);
}

// Copies the other value before anything else, since settling the choice removes it from the
// shared state. The value goes through fieldsChanged like an edit, and only then is the choice
// settled.
void PswdFormVM::useTheirs(PswdChoiceField field)
{
    const std::optional<PswdData> d = editedPswd();
    const std::optional<QString> other = otherValue(field);
    if (!d || !other) return;
    (field == PswdChoiceField::username   ? m_values.username
     : field == PswdChoiceField::password ? m_values.password
                                          : m_values.notes) = *other;
    Q_EMIT fieldsReplaced();
    fieldsChanged();
    m_vm.settleEditChoice(d->item.id, field);
}

// Takes a newer password under the form. Live values win if there are any; an untouched form moves
// to the new data; a form with changes but no live entry keeps both its text and its old baseline.
void PswdFormVM::setPswdData(const PswdData& d)
{
    m_in.pswdData = d;
    const auto live = m_vm.editingLive().constFind(d.item.id);
    m_workingData = d;
    if (live != m_vm.editingLive().cend()) {
        takeSnapshot(*live);
    } else if (!hasChanges()) {
        m_values = PswdEditSnapshot::of(d);
        m_orig = m_values;
    }
    Q_EMIT fieldsReplaced();
    Q_EMIT changed();
}

// ---- link ------------------------------------------------------------------------------------

bool PswdFormVM::canOpenLink(const QString& link) const
{
    // A new password has no stored record to check, so its link counts as openable here. For an
    // existing one the link must equal the stored one and both the item and the registry must say
    // verified. Changing one letter is enough to hide the button until the link is saved.
    const std::optional<PswdData> d = editedPswd();
    if (!d) return true;
    const PswdItem& item = d->item;
    if (link != item.url || item.metadataTrust != MetadataTrust::verified) return false;
    const auto it = m_trust->registry.constFind(item.id);
    return it != m_trust->registry.cend() && *it == MetadataTrust::verified;
}

void PswdFormVM::openLink(const QString& link)
{
    if (!canOpenLink(link)) {
        // The system log at its default level, the in-app list as a warning.
        const QString line = QStringLiteral("[PswdForm] 開啟 URL 被信任複核擋下");
        AppLogger::shared().log(SystemLogType::defaultType, line);
        AppLogger::record(LogLevel::warning, line);
        return;
    }
    // Passing the trust check is not enough: the text must also yield a web link, otherwise the
    // user gets a message and nothing opens.
    const std::optional<QUrl> url = openableWebURL(link, true);
    if (!url) {
        showWarningBanner(QCoreApplication::translate("PswdFormV", "Only http and https links can be opened"));
        return;
    }
    PswdHooks::openUrl(*url);
}

void PswdFormVM::copyUsername() const
{
    if (!m_values.username.isEmpty()) PswdHooks::copy(m_values.username, true);
}

void PswdFormVM::copyPassword() const
{
    if (!m_values.password.isEmpty()) PswdHooks::copy(m_values.password, true);
}

// ---- lifecycle -------------------------------------------------------------------------------

void PswdFormVM::appear()
{
    if (!screenAppears()) return;
    const std::optional<QString> safeId = pswdFormSafeId();
    if (!m_in.pswdData) {
        m_orig = {};
        if (m_in.tabId && safeId) {
            const auto draft = DraftMgr::PswdDraft::fromRecord(m_drafts->loadDraft(DraftMgr::pswdKey(*safeId, *m_in.tabId)));
            // The snapshot is filled by position, so this order has to follow the order of its
            // fields.
            if (draft) {
                m_values = {draft->title, draft->url, draft->username, draft->password, draft->notes, draft->tags};
                m_core.loadPendingCreate();
                logInfo(QStringLiteral("[PswdFormV] 已還原分頁草稿：") + *m_in.tabId);
            } else if (!m_in.prefillTitle.isEmpty() || !m_in.prefillUrl.isEmpty()) {
                // A prefilled tab is clean until the user changes something.
                m_values.title = m_orig.title = m_in.prefillTitle;
                m_values.url = m_orig.url = m_in.prefillUrl;
            }
            // Also needed without a draft: it gives the tab its title and change state for the
            // values just chosen.
            persistDraft();
        }
    } else {
        const PswdData& d = *m_in.pswdData;
        const QString id = d.item.id;
        // An existing live entry is newer than the stored draft, because another screen may be
        // editing the password, so the draft is restored only when there is none. The restore
        // comes first since the next two lines read what it puts in place.
        if (!m_vm.editingLive().contains(id)) m_vm.restoreEditDraft(d);
        m_orig = PswdEditSnapshot::of(m_vm.editingBase().value(id, d));
        m_values = m_vm.editingLive().value(id, PswdEditSnapshot::of(d));
        m_core.refreshDraftUnconfirmed();
    }
    // Set only once, so that a screen coming back does not replace the data a save has produced
    // since.
    if (!m_workingData) m_workingData = m_in.pswdData;
    if (const std::optional<PswdData> d = editedPswd()) {
        m_vm.beginEditing(*d);
        m_shownChoices = m_vm.editingChoices().value(d->item.id);
    }
    m_core.shown();
}

void PswdFormVM::disappear()
{
    if (!screenDisappears()) return;
    // Written out before the edit state is touched, while the values still belong to a running
    // session.
    flushDraft();
    const std::optional<PswdData> d = editedPswd();
    if (!d) return;
    // With the edit tab still open, the values stay in the shared state for the tab's next screen.
    // Otherwise the editing of this password ends.
    if (m_vm.hasEditTab(d->item.id)) {
        m_vm.setEditingLive(d->item.id, m_values);
    } else {
        m_vm.endEditing(d->item.id);
    }
}

// ---- drafts ----------------------------------------------------------------------------------

void PswdFormVM::persistDraft()
{
    if (const std::optional<PswdData> d = editedPswd()) {
        // The live values first: the change flag's signal finds them already equal.
        m_vm.setEditingLive(d->item.id, m_values);
        m_vm.setEditingHasChanges(d->item.id, hasChanges());
    } else if (m_in.tabId) {
        m_vm.updateNewPswdTab(*m_in.tabId, m_values.title, hasChanges());
    } else {
        return;
    }
    // The fields are passed as a function and not as a finished map, so the core can read them
    // when it needs them.
    m_core.stageDraft(hasChanges(), [this] { return draftFields(); });
    if (isEditMode()) m_core.refreshDraftUnconfirmed();
}

QVariantMap PswdFormVM::draftFields() const
{
    return QVariantMap{{QStringLiteral("title"), m_values.title},
                       {QStringLiteral("url"), m_values.url},
                       {QStringLiteral("username"), m_values.username},
                       {QStringLiteral("password"), m_values.password},
                       {QStringLiteral("notes"), m_values.notes},
                       {QStringLiteral("tags"), m_values.tags},
                       {QStringLiteral("savedAt"), Clock::shared().nowSeconds()}};
}

// ---- saving ------------------------------------------------------------------------------------

QCoro::Task<void> PswdFormVM::beginSave()
{
    return m_core.save(saveSteps());
}

// Describes the save to the core. take freezes the values, then write or create sends the trimmed
// copy, and unchanged tells whether the user typed on meanwhile.
PswdFormVM::Core::SaveSteps PswdFormVM::saveSteps()
{
    Core::SaveSteps steps;
    steps.ready = [this] { return canSave(); };
    // A field changed on both devices is saved only once the user has chosen its value.
    steps.check = [this] {
        static const std::pair<PswdChoiceField, const char*> waiting[] = {
            {PswdChoiceField::password, QT_TR_NOOP("Choose which password to keep before saving")},
            {PswdChoiceField::username, QT_TR_NOOP("Choose which username to keep before saving")},
            {PswdChoiceField::notes, QT_TR_NOOP("Choose which notes to keep before saving")},
        };
        for (const auto& [field, refusal] : waiting) {
            if (!otherValue(field)) continue;
            showDangerBanner(tr(refusal));
            // The save may have been started by a request to close. With a choice still open the
            // tab has to stay, so that request is withdrawn too.
            m_core.withdrawClose();
            return false;
        }
        return true;
    };
    steps.take = [this] {
        m_sending = m_values;
        return true;
    };
    steps.write = [this](PswdData d) -> QCoro::Task<std::optional<Core::Written>> {
        // A local copy, because the user can go on typing while the write is awaited and the
        // result must describe what was sent.
        const PswdEditSnapshot sent = *m_sending;
        const PswdEditSnapshot out = pswdFormPrepared(sent);
        const FileWriteOutcome r = co_await m_vm.updatePswd(d, out.title, out.url, out.username, out.password, out.notes, out.tags);
        if (r.kind != FileWriteOutcome::Kind::updated) co_return std::nullopt;
        co_return Core::Written{savedPswd(d, sent, r.result), r.result.merged.has_value()};
    };
    steps.create = [this](QString uuid) -> QCoro::Task<std::optional<PswdData>> {
        const PswdEditSnapshot out = pswdFormPrepared(*m_sending);
        co_return co_await m_vm.createPswd(out.title, out.url, out.username, out.password, out.notes, out.tags, uuid);
    };
    // Compares untrimmed with untrimmed: a title "Mail " is sent as "Mail", yet the field still
    // matches what was taken and does not count as edited.
    steps.unchanged = [this] { return m_values == *m_sending; };
    steps.editOn = [this](const PswdData& saved, bool) { editOnSaved(saved); };
    steps.editOnCreated = [this](const PswdData& created) { editOnCreated(created); };
    steps.uncheckedCreate = tr("Unable to check whether this password was already saved. Try again when the server can be reached.");
    return steps;
}

// Builds the new state from what was sent and the version and time in the reply, so the password
// need not be loaded again. Fields not set here come from the old item.
PswdData PswdFormVM::savedPswd(const PswdData& base, const PswdEditSnapshot& sent, const FileUpdateResult& r)
{
    const PswdEditSnapshot out = pswdFormPrepared(sent);
    PswdData saved;
    saved.item = base.item;
    saved.item.title = out.title;
    saved.item.username = out.username;
    // The link as the view model stored it (its host when one can be read).
    saved.item.url = PswdsVM::writtenUrl(out.url, base.item.url);
    saved.item.tags = out.tags;
    saved.item.version = r.version;
    saved.item.updatedAt = PointInTime(r.updatedAt);
    saved.item.isDecFailed = false;
    saved.item.metadataTrust = MetadataTrust::unverified;
    saved.password = out.password;
    saved.notes = out.notes;
    // The cached file key comes before the one in the base, which may be older.
    saved.fileKeyData = DecCache::shared().fileKey(base.item.id).value_or(base.fileKeyData);
    return saved;
}

// The baseline moves first, so that persistDraft measures against the saved values. Ending and
// beginning the edit makes the saved password the base of the shared state, and whatever was typed
// during the save remains as a change.
void PswdFormVM::editOnSaved(const PswdData& saved)
{
    const QString id = saved.item.id;
    m_workingData = saved;
    m_orig = PswdEditSnapshot::of(saved);
    m_vm.endEditing(id);
    m_vm.beginEditing(saved);
    persistDraft();
    m_vm.switchTabToEdit(id, saved);
    Q_EMIT changed();
}

void PswdFormVM::editOnCreated(const PswdData& created)
{
    const QString uuid = *m_in.tabId;
    // From here on the form is in edit mode, which persistDraft needs to update the password's
    // edit state and not the new tab. The uuid was copied above to name the tab that is converted.
    m_in.pswdData = created;
    m_orig = PswdEditSnapshot::of(created);
    m_workingData = created;
    m_vm.beginEditing(created);
    persistDraft();
    m_vm.convertNewTabToEdit(uuid, created);
    Q_EMIT changed();
}

std::optional<QString> PswdFormVM::whyNotSavable() const
{
    if (canSave()) return std::nullopt;
    return tr("A password needs a title before it can be saved");
}

#include "moc_PswdFormVM.cpp"
