/*
 * Keeps a note's text in step between the application and a CodeMirror page. The host's m_lastText
 * is the authority: pushContent() sends it under a rising m_docGeneration, and an edit coming back
 * through handleMessage() is applied when it names the current generation and passes the checks; a
 * stale one is dropped, a bad one makes the host text go out again. handleReady() sets up a page
 * and pageLost() undoes that, so a fresh page gets the current text, search and viewport. Calls to
 * the page go through callPage(), and word counts run on a worker.
 */
#include "Notes/Markdown/CodeMirrorCoordinator.h"

#include "Notes/Markdown/CodeMirrorDocSync.h"
#include "Notes/Markdown/MdWordCount.h"
#include "Platform/AppLogger.h"
#include "Platform/Clock.h"
#include "Platform/NotificationHub.h"

#include <QFutureWatcher>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

const QString kTag = QStringLiteral("[CodeMirror] ");

bool isText(const QVariant& v)
{
    return v.typeId() == QMetaType::QString;
}

}  // namespace

// Lets a page error into the log only as a code of fixed form, so that free text stays out:
// "editor_linewise_copy" passes, while a digit, space, capital or more than 64 characters fails.
bool isLoggableJsErrorCode(const QString& text)
{
    if (!text.startsWith(QStringLiteral("editor_linewise_")) || text.size() > 64) return false;
    for (QChar c : text) {
        if (c != u'_' && !(c >= u'a' && c <= u'z')) return false;
    }
    return true;
}

CodeMirrorCoordinator::CodeMirrorCoordinator(const CodeMirrorEditorProps& props, QObject* parent)
    : QObject(parent), m_props(props), m_lastText(props.text)
{
}

CodeMirrorCoordinator::~CodeMirrorCoordinator()
{
    if (m_wordCountTimer) Clock::shared().cancel(m_wordCountTimer);
    NotificationHub::shared().removeObservers(this);
    LinewiseClipboardRegistry::shared().unregisterReceiver(this);
}

void CodeMirrorCoordinator::setPage(CodeMirrorPage* page)
{
    m_page = page;
    bindViewport();
}

// Without a page the call is dropped and done is not run, so no caller may rely on an answer.
// Without a done, a failure is logged by kind, with neither the arguments nor the page's answer.
void CodeMirrorCoordinator::callPage(const QString& function, const QVariantList& args, CodeMirrorPage::Done done)
{
    if (!m_page) return;
    if (!done) {
        const bool isInsert = function == u"insertText";
        done = [isInsert](bool ok, const QVariant&) {
            if (ok) return;
            logError(kTag + (isInsert ? QStringLiteral("insertText 執行失敗") : QStringLiteral("執行腳本失敗")));
        };
    }
    m_page->call(function, args, std::move(done));
}

// --- Readiness, pushes and edits ---------------------------------------------------------------

void CodeMirrorCoordinator::handleReady()
{
    // Runs whenever a page reports itself ready, also after pageLost(). The flag comes first, as
    // typeText() and the search test it. The content goes in before the viewport, the focus and
    // the held keys, since these need a text to place the caret in.
    m_isEditorReady = true;
    // The page counts the keys it handles and numbers its edits from its start.
    m_keysForwarded = 0;
    m_keysHandled = 0;
    m_pageEditSeq = 0;
    logInfo(kTag + QStringLiteral("編輯器已就緒 readOnly=%1").arg(m_props.readOnly ? u"true" : u"false"));
    if (!m_keyBindings.isEmpty()) callPage(QStringLiteral("setKeyBindings"), {m_keyBindings});
    if (m_props.readOnly) callPage(QStringLiteral("setReadOnly"), {true});
    pushContent(m_lastText);
    m_hasFlushedInitial = true;
    // The count of the text the editor opens with shows at once, not only after the first key.
    scheduleWordCount(m_lastText, 0);
    const bool wantsFocus = !m_props.readOnly && m_page->keyboardWanted(m_props.autoFocus);
    // The page's own focus call moves the caret into its editor but not the window's keyboard:
    // the web view takes that here, or what is typed next goes to whatever had it before.
    if (wantsFocus) m_page->takeFocus();
    // The wish for focus is passed along here, so a separate focus call follows only when there
    // was nothing to restore.
    const bool restoring = restoreViewport(wantsFocus);
    callPage(QStringLiteral("installViewportReporter"));
    installDetailSearchBridge();
    LinewiseClipboardRegistry::shared().registerReceiver(this);
    if (wantsFocus && !restoring) callPage(QStringLiteral("focus"));
    // Keys typed while the page loaded reach the note now, where its caret is back.
    typeText(m_page->takeHeldText());
    Q_EMIT editorReady();
    // A read-only editor takes no insert, search or blur requests; m_observing keeps a second
    // ready message from registering the observers twice.
    if (m_props.readOnly || m_observing) return;
    m_observing = true;
    QPointer<CodeMirrorCoordinator> self(this);
    NotificationHub& hub = NotificationHub::shared();
    hub.observe(MdNotification::insertRequested, this, [self](const Notification& n) {
        if (!self) return;
        if (const auto insert = mdInsert(n, self->m_props.tabId)) self->handleInsert(*insert);
    });
    hub.observe(MdNotification::openSearch, this, [self](const Notification& n) {
        if (!self) return;
        // A request that names no tab is taken by every editor observing it; one that names tab A
        // is skipped by tab B and by an editor without a tab.
        if (isText(n.object) && (!self->m_props.tabId || n.object.toString() != *self->m_props.tabId)) return;
        NotificationHub::shared().post(MdNotification::detailSearchShortcut, mdTabObject(self->m_props.tabId),
                                       {{QStringLiteral("action"), QStringLiteral("cancel")}});
        self->callPage(QStringLiteral("openSearch"), {true});
    });
    hub.observe(MdNotification::blurRequested, this, [self](const Notification& n) {
        if (!self) return;
        // Stricter than openSearch: a request without a tab matches only an editor without a tab.
        const std::optional<QString> object = isText(n.object) ? std::optional(n.object.toString()) : std::nullopt;
        if (object != self->m_props.tabId) return;
        if (self->m_isEditorReady) self->callPage(QStringLiteral("blur"));
    });
}

// Sends the host text as a new generation, so that edits and reports made against the former one
// no longer match. m_editorLength is the length in the page's count, against which the next edit
// is checked. With shownText, the text the page has now, the difference goes along as a list of
// changes.
void CodeMirrorCoordinator::pushContent(const QString& text, const std::optional<QString>& shownText)
{
    ++m_docGeneration;
    m_lastTextMayContainCR = text.contains(u'\r');
    m_editorLength = CodeMirrorDocSync::editorLength(text);
    QVariantList args{text, double(m_docGeneration)};
    if (shownText) {
        QVariantList changes;
        for (const CodeMirrorDocSync::Change& c : CodeMirrorDocSync::changesBetween(*shownText, text)) {
            changes.append(QVariantMap{{QStringLiteral("from"), double(c.from)},
                                       {QStringLiteral("to"), double(c.to)},
                                       {QStringLiteral("insert"), c.insert}});
        }
        // The QVariant wrapper is needed: append() with a bare list would join its elements to
        // args instead of adding one argument.
        args.append(QVariant(changes));
        // The page's last edit this text holds: the page carries its later ones over onto it.
        args.append(double(m_pageEditSeq));
    }
    callPage(QStringLiteral("setContent"), args);
}

// Retries a failed push once. If generation 7 fails, the text goes out again as 8 and 8 is noted;
// if 8 fails too, it equals the note and the pushing stops. A later push, say 9, has its own
// retry.
void CodeMirrorCoordinator::handleContentPushFailed(const QVariant& body)
{
    const auto generation = parseGenerationReport(body);
    if (!generation) {
        logError(kTag + QStringLiteral("忽略格式不符的內容替換失敗回報"));
        return;
    }
    if (*generation != m_docGeneration) return;
    if (!m_retriedPushGeneration || *m_retriedPushGeneration != *generation) {
        logError(kTag + QStringLiteral("編輯器替換內容失敗，重新推送一次 generation=%1").arg(*generation));
        pushContent(m_lastText);
        // Must follow pushContent(), which raises m_docGeneration to the number to be noted.
        m_retriedPushGeneration = m_docGeneration;
        return;
    }
    logError(kTag + QStringLiteral("重新推送仍失敗，停止重推 generation=%1").arg(*generation));
}

void CodeMirrorCoordinator::refuse(const QString& reason)
{
    logError(kTag + QStringLiteral("編輯訊息檢查失敗：%1，以主程式文字重設編輯器").arg(reason));
    pushContent(m_lastText);
}

// Checks an edit from the page and returns the new text, or nothing when it is stale or refused.
// m_lastText is left for handleMessage() to replace; the length, the line-ending flag and the
// page's edit number are taken over here.
std::optional<QString> CodeMirrorCoordinator::handleContentChanged(const QVariant& body)
{
    const auto report = parseContentChangedReport(body);
    if (!report) {
        refuse(QStringLiteral("format mismatch"));
        return std::nullopt;
    }
    // Made on a text that has since been replaced: dropped without a reset, as the newer push is
    // already out.
    if (report->generation != m_docGeneration) return std::nullopt;
    const auto checked = validateEditorChanges(report->changes, m_editorLength);
    if (const QString* reason = std::get_if<QString>(&checked)) {
        refuse(*reason);
        return std::nullopt;
    }
    const auto& ok = std::get<EditorChangesChecked>(checked);
    // Both sides work out the new length; a difference means their texts have drifted apart, even
    // if each change is in range.
    if (ok.lengthAfter != report->length) {
        refuse(QStringLiteral("length after the edit does not match (host %1, page %2)")
                   .arg(ok.lengthAfter)
                   .arg(report->length));
        return std::nullopt;
    }
    std::optional<QString> next;
    bool keptEndings = false;
    // The page counts a line break as one, so in "a\r\nb" the b is at 2 for the page and at 3 in
    // m_lastText. The plain apply() fits only a text without carriage returns.
    if (m_lastTextMayContainCR) {
        if (auto r = CodeMirrorDocSync::applyPreservingLineEndings(ok.changes, m_lastText)) {
            next = std::move(r->first);
            keptEndings = r->second;
        }
    } else {
        next = CodeMirrorDocSync::apply(ok.changes, m_lastText);
    }
    if (!next) {
        refuse(QStringLiteral("offset outside the text or not on a scalar boundary"));
        return std::nullopt;
    }
    m_editorLength = report->length;
    m_lastTextMayContainCR = keptEndings;
    if (report->seq) m_pageEditSeq = *report->seq;
    return next;
}

// --- Host updates --------------------------------------------------------------------------------

void CodeMirrorCoordinator::update(const CodeMirrorEditorProps& props)
{
    // m_isInternalUpdate is set while handleMessage() emits textEdited, so a host that answers the
    // signal with update() at once does not have the page's own edit pushed back to it.
    m_props = props;
    bindViewport();
    if (!m_isInternalUpdate) {
        const bool same = props.text == m_lastText;
        const QString shown = m_lastText;
        m_lastText = props.text;
        if (m_isEditorReady && m_hasFlushedInitial && !same) {
            m_isSearchContentDirty = true;
            // As changes to what the page shows, so that its caret moves with the text before it.
            pushContent(props.text, shown);
            // A text put in from outside (a merged server version) is counted like typing.
            scheduleWordCount(props.text);
        }
    }
    // The same props may arrive many times, so an insert runs once per id.
    if (props.insertTrigger && (!m_lastInsertId || *m_lastInsertId != props.insertTrigger->id)) {
        m_lastInsertId = props.insertTrigger->id;
        handleInsert(*props.insertTrigger);
    }
    updateSearch(props.searchQuery, props.searchMatchIndex, props.searchActive, props.searchNavigateSignal,
                 props.searchPlacement, false);
    applyContentFocus(props.contentFocusSignal);
}

void CodeMirrorCoordinator::focusEditor()
{
    if (!m_isEditorReady || m_props.readOnly || !m_page) return;
    m_page->takeFocus();
    callPage(QStringLiteral("focus"));
}

void CodeMirrorCoordinator::typeText(const QString& text)
{
    if (text.isEmpty() || !m_isEditorReady || m_props.readOnly) return;
    callPage(QStringLiteral("typeText"), {text});
}

// Puts typed text straight into the note while no page is ready. With "ab\r\ncd" and a kept caret
// at 3, "X" goes in at raw offset 4, giving "ab\r\nXcd", and the caret kept for the page becomes
// 4. A kept selection is replaced by the text; without a kept caret the text goes to the start.
void CodeMirrorCoordinator::typeBeforeReady(const QString& text)
{
    if (text.isEmpty() || m_isEditorReady || m_props.readOnly) return;
    const qint64 length = CodeMirrorDocSync::editorLength(m_lastText);
    qint64 from = 0;
    qint64 to = 0;
    if (const std::optional<MdEditorSelection> kept = keptCaret()) {
        // The head may lie before the anchor, and the kept offsets may stem from a longer text:
        // hence the ordering and the clamp.
        from = std::clamp(std::min(kept->anchor, kept->head), qint64(0), length);
        to = std::clamp(std::max(kept->anchor, kept->head), qint64(0), length);
    }
    std::vector<qint64> points{from};
    if (to != from) points.push_back(to);
    const auto raw = CodeMirrorDocSync::rawOffsets(points, m_lastText);
    if (!raw) {
        // Without usable raw offsets the text goes to the end, and the caret follows it there.
        from = to = length;
    }
    const qsizetype rawFrom = raw ? qsizetype(raw->at(from)) : m_lastText.size();
    const qsizetype rawTo = raw ? qsizetype(raw->at(to)) : m_lastText.size();
    const QString next = QString(m_lastText).replace(rawFrom, rawTo - rawFrom, text);
    m_lastText = next;
    m_props.text = next;
    // The page, once ready, puts its caret after the text typed, where the next key goes on.
    if (m_viewportKey && m_viewportToken) {
        MdViewportStore& store = MdViewportStore::shared();
        const qint64 caret = from + CodeMirrorDocSync::editorLength(text);
        if (!store.anchor(*m_viewportKey)) store.storeAnchor({}, *m_viewportKey, m_viewportToken);
        store.storeSelection({caret, caret}, *m_viewportKey, m_viewportToken);
    }
    Q_EMIT textEdited(next);
}

void CodeMirrorCoordinator::keyForwarded()
{
    if (m_isEditorReady) ++m_keysForwarded;
}

// Acts on a rise of the signal, not on its value: the first one seen after ready, say 4, is just
// noted, 5 then focuses, and a second 5 does nothing.
void CodeMirrorCoordinator::applyContentFocus(qint64 signal)
{
    if (!m_isEditorReady || m_props.readOnly || !m_page) return;
    if (!m_lastContentFocusSignal) {
        m_lastContentFocusSignal = signal;
        return;
    }
    if (signal > *m_lastContentFocusSignal) {
        m_lastContentFocusSignal = signal;
        focusEditor();
    }
}

// --- Messages ------------------------------------------------------------------------------------

void CodeMirrorCoordinator::handleMessage(const QString& name, const QVariant& body)
{
    if (name == u"contentChanged") {
        const std::optional<QString> next = handleContentChanged(body);
        if (!next) return;
        m_isSearchContentDirty = true;
        m_isInternalUpdate = true;
        // Stored before the signal, so that a slot reading or returning the text meets the new
        // one. The caret is stored last, as its check uses the new length.
        m_lastText = *next;
        m_props.text = *next;
        Q_EMIT textEdited(*next);
        m_isInternalUpdate = false;
        scheduleWordCount(*next);
        storeEditSelection(body);
    } else if (name == u"keysHandled") {
        const QVariantMap report = body.toMap();
        const std::optional<qint64> keys = editorInt(report.value(QStringLiteral("keys")), 0, CodeMirrorDocSync::kMaxGeneration);
        if (!keys) {
            logError(kTag + QStringLiteral("忽略格式不符的按鍵回報"));
            return;
        }
        const bool wasInFlight = hasKeysInFlight();
        // The count is a running total, so an older report arriving late cannot lower it. With 3
        // keys forwarded and 1 handled, a report of 3 settles them and emits once.
        m_keysHandled = std::max(m_keysHandled, *keys);
        if (wasInFlight && !hasKeysInFlight()) Q_EMIT keysSettled();
    } else if (name == u"selectionChanged") {
        handleSelectionChanged(body);
    } else if (name == u"contentPushFailed") {
        handleContentPushFailed(body);
    } else if (name == u"editorReady") {
        handleReady();
    } else if (name == u"jsError") {
        if (isText(body) && isLoggableJsErrorCode(body.toString())) {
            logError(kTag + QStringLiteral("頁面回報錯誤：") + body.toString());
        } else {
            logError(kTag + QStringLiteral("頁面回報錯誤"));
        }
    } else if (name == u"mdShortcutAction") {
        if (isText(body)) postMdShortcutAction(body.toString(), m_props.tabId);
    } else if (name == u"detailSearchShortcut") {
        if (isText(body)) {
            NotificationHub::shared().post(MdNotification::detailSearchShortcut, mdTabObject(m_props.tabId),
                                           {{QStringLiteral("action"), body.toString()}});
        }
    } else if (name == u"detailSearchResult") {
        const auto result = parseSearchResultReport(body);
        if (!result) {
            logError(kTag + QStringLiteral("忽略格式不符的搜尋結果"));
            return;
        }
        // Noted so that the same index coming back through update() does not count as a new
        // request to the page.
        m_lastSearchIndex = result->second;
        Q_EMIT searchResult(result->first, result->second);
    } else if (name == u"detailSearchSeed") {
        if (!isText(body) || body.toString().isEmpty()) return;
        const QString seed = body.toString();
        logInfo(kTag + QStringLiteral("收到 Cmd-D 搜尋種子，長度 %1").arg(seed.size()));
        NotificationHub::shared().post(MdNotification::detailSearchShortcut, mdTabObject(m_props.tabId),
                                       {{QStringLiteral("action"), QStringLiteral("seed")}, {QStringLiteral("query"), seed}});
    } else if (name == u"editorShortcut") {
        if (!isText(body)) return;
        if (body.toString() == u"close") Q_EMIT closeCommand();
        if (body.toString() == u"save") Q_EMIT saveCommand();
    } else if (name == u"editorLinewiseCopied") {
        if (isText(body)) LinewiseClipboardRegistry::shared().publish(body.toString(), this);
    }
}

// --- Formatting commands and search ---------------------------------------------------------------

void CodeMirrorCoordinator::handleInsert(const MdInsert& insert)
{
    // The first option set wins and the rest are not looked at; a plain prefix and suffix is what
    // remains. A request before ready is dropped with a warning, not queued.
    if (!m_page || !m_isEditorReady) {
        logWarning(kTag + QStringLiteral("handleInsert：編輯器尚未就緒"));
        return;
    }
    if (insert.removeColor) return callPage(QStringLiteral("removeTextColor"));
    if (insert.removeBgColor) return callPage(QStringLiteral("removeBgColor"));
    if (insert.bgColorName) return callPage(QStringLiteral("insertBgColor"), {*insert.bgColorName});
    if (insert.isTableRow) return callPage(QStringLiteral("addTableRow"));
    if (insert.isTableColumn) return callPage(QStringLiteral("addTableColumn"));
    if (insert.isDeleteTableRow) return callPage(QStringLiteral("deleteTableRow"));
    if (insert.isDeleteTableColumn) return callPage(QStringLiteral("deleteTableColumn"));
    callPage(QStringLiteral("insertText"), {insert.prefix, insert.suffix, double(insert.cursorOffset)});
}

void CodeMirrorCoordinator::installDetailSearchBridge()
{
    QPointer<CodeMirrorCoordinator> self(this);
    // The answer may come after the page is lost or this object deleted, hence the tests. Until
    // then the flag held searches back, so the current props are now sent with force.
    callPage(QStringLiteral("installDetailSearchBridge"), {}, [self](bool ok, const QVariant&) {
        if (!self) return;
        if (!ok) {
            logError(kTag + QStringLiteral("安裝詳細搜尋橋接失敗"));
            return;
        }
        self->m_isDetailSearchBridgeReady = true;
        if (!self->m_isEditorReady) return;
        const CodeMirrorEditorProps& p = self->m_props;
        self->updateSearch(p.searchQuery, p.searchMatchIndex, p.searchActive, std::nullopt, p.searchPlacement, true);
    });
}

void CodeMirrorCoordinator::updateSearch(const QString& query, qint64 index, bool active,
                                         std::optional<qint64> navigateSignal, const std::optional<QString>& placement,
                                         bool force)
{
    // A rise of the signal navigates; the first one is only noted. It is noted even when the page
    // is not ready, so an old request is not carried out later.
    bool navigate = false;
    if (navigateSignal) {
        navigate = m_lastNavigateSignal && *m_lastNavigateSignal < *navigateSignal;
        m_lastNavigateSignal = navigateSignal;
    }
    if (!m_isEditorReady || !m_isDetailSearchBridgeReady) return;
    // The page moves the selection to the match unless only the document changed.
    bool navigateArgument = true;
    if (!force && query == m_lastSearchQuery && index == m_lastSearchIndex && !navigate && active == m_lastSearchActive) {
        // Same search and same text: nothing to send. With a changed text the search goes out
        // again so that its matches follow, but the selection stays where the user is typing.
        if (!m_isSearchContentDirty) return;
        navigateArgument = false;
    }
    m_lastSearchQuery = query;
    m_lastSearchIndex = index;
    m_lastSearchActive = active;
    m_isSearchContentDirty = false;
    callPage(QStringLiteral("setExternalSearch"),
             {query, double(index), active, navigateArgument, placement ? QVariant(*placement) : QVariant()});
}

// --- Viewport memory ----------------------------------------------------------------------------

void CodeMirrorCoordinator::bindViewport()
{
    // Called for each update(), so an unchanged key keeps its token; another tab or pane activates
    // a new one. Without a tab id there is no viewport memory, and storing and restoring are
    // skipped.
    if (!m_props.tabId) {
        m_viewportKey.reset();
        m_viewportToken.reset();
        return;
    }
    const MdViewportKey key{m_props.paneId, *m_props.tabId};
    if (m_viewportKey && *m_viewportKey == key) return;
    m_viewportKey = key;
    m_viewportToken = MdViewportStore::shared().activate(key);
}

void CodeMirrorCoordinator::handleSelectionChanged(const QVariant& body)
{
    const auto generation = parseGenerationReport(body);
    const auto report = parseViewportReport(body);
    if (!generation || !report) {
        logError(kTag + QStringLiteral("忽略格式不符的視窗位置回報"));
        return;
    }
    // Offsets of an older generation would point into a text that has been replaced.
    if (*generation != m_docGeneration) return;
    if (!m_viewportKey || !m_viewportToken) return;
    MdViewportStore& store = MdViewportStore::shared();
    store.storeAnchor({report->line, report->fraction}, *m_viewportKey, m_viewportToken);
    store.storeSelection({report->anchor, report->head}, *m_viewportKey, m_viewportToken);
}

void CodeMirrorCoordinator::storeEditSelection(const QVariant& body)
{
    if (!m_viewportKey || !m_viewportToken) return;
    const auto selection = parseEditSelection(body);
    const qint64 length = m_lastText.size();
    if (!selection || selection->first > length || selection->second > length) return;
    MdViewportStore& store = MdViewportStore::shared();
    // The reading position stays as the last viewport report left it; the caret is the edit's.
    // A caret is restored only with a reading position, so a tab that never reported one gets
    // the top, where it was.
    if (!store.anchor(*m_viewportKey)) store.storeAnchor({}, *m_viewportKey, m_viewportToken);
    store.storeSelection({selection->first, selection->second}, *m_viewportKey, m_viewportToken);
}

// The answer works on copies of the key and token and not on this object: it may arrive after the
// editor is gone or shows another tab, and still belongs to the old one.
void CodeMirrorCoordinator::captureViewport()
{
    if (!m_viewportKey || !m_viewportToken) return;
    const MdViewportKey key = *m_viewportKey;
    const QUuid token = *m_viewportToken;
    callPage(QStringLiteral("captureViewport"), {}, [key, token](bool ok, const QVariant& result) {
        if (!ok || result.typeId() != QMetaType::QVariantMap) return;
        const auto report = parseViewportReport(result);
        if (!report) {
            logError(kTag + QStringLiteral("擷取的視窗位置格式不符，已忽略"));
            return;
        }
        MdViewportStore& store = MdViewportStore::shared();
        store.storeAnchor({report->line, report->fraction}, key, token);
        store.storeSelection({report->anchor, report->head}, key, token);
    });
}

std::optional<MdEditorSelection> CodeMirrorCoordinator::keptCaret() const
{
    if (!m_viewportKey) return std::nullopt;
    const MdViewportStore& store = MdViewportStore::shared();
    if (const std::optional<MdEditorSelection> kept = store.selection(*m_viewportKey)) return kept;
    const std::optional<MdScrollAnchor> anchor = store.anchor(*m_viewportKey);
    if (!anchor || anchor->line <= 0) return std::nullopt;
    // The page holds one line feed for every line break: its offsets count the lines so.
    const QString page = CodeMirrorDocSync::normalizedLineEndings(m_lastText);
    qsizetype at = 0;
    for (qint64 line = 0; line < anchor->line; ++line) {
        const qsizetype feed = page.indexOf(u'\n', at);
        if (feed < 0) break;
        at = feed + 1;
    }
    return MdEditorSelection{at, at};
}

// Returns whether a restore was sent, not whether it worked. A stored selection alone is not
// enough; the anchor decides.
bool CodeMirrorCoordinator::restoreViewport(bool focus)
{
    if (!m_viewportKey) return false;
    const auto anchor = MdViewportStore::shared().anchor(*m_viewportKey);
    if (!anchor) return false;
    const auto selection = keptCaret();
    QVariant sel;
    if (selection) {
        sel = QVariantMap{{QStringLiteral("anchor"), double(selection->anchor)},
                          {QStringLiteral("head"), double(selection->head)}};
    }
    callPage(QStringLiteral("restoreViewport"), {double(anchor->line), anchor->fraction, sel, focus});
    return true;
}

void CodeMirrorCoordinator::dismantle()
{
    // The capture needs the page, so it must be asked for before the page is taken away.
    captureViewport();
    LinewiseClipboardRegistry::shared().unregisterReceiver(this);
}

// Undoes handleReady() for a page that died. m_lastText and m_docGeneration stay, so that the next
// page gets the current text under a new number; m_observing stays too, as the observers are still
// registered.
void CodeMirrorCoordinator::pageLost()
{
    m_isEditorReady = false;
    // Keys handed to the dead page are gone with it; nothing waits for their report.
    const bool wasInFlight = m_keysHandled < m_keysForwarded;
    m_keysForwarded = 0;
    m_keysHandled = 0;
    m_pageEditSeq = 0;
    // Emitted after the counters are zero, so a slot that asks finds no key in flight.
    if (wasInFlight) Q_EMIT keysSettled();
    m_hasFlushedInitial = false;
    m_isDetailSearchBridgeReady = false;
    m_lastContentFocusSignal.reset();
    m_retriedPushGeneration.reset();
}

void CodeMirrorCoordinator::setPageLinewiseText(const std::optional<QString>& text)
{
    callPage(QStringLiteral("setLinewiseClipboard"), {text ? QVariant(*text) : QVariant()});
}

// --- Word count ----------------------------------------------------------------------------------

void CodeMirrorCoordinator::scheduleWordCount(const QString& text, qint64 delayMs)
{
    // Counts once delayMs has passed without a further request, as each call cancels the waiting
    // timer. A count already running on the worker is not stopped; the new token makes its result
    // be thrown away.
    if (m_wordCountTimer) Clock::shared().cancel(m_wordCountTimer);
    const QUuid token = QUuid::createUuid();
    m_wordCountToken = token;
    QPointer<CodeMirrorCoordinator> self(this);
    // Taken now, so the count is posted for the tab the text belongs to, even if the editor moves
    // on.
    const std::optional<QString> tabId = m_props.tabId;
    m_wordCountTimer = Clock::shared().schedule(delayMs, [self, text, token, tabId] {
        if (!self) return;
        self->m_wordCountTimer = 0;
        // Counting runs on a worker; only the latest request is reported.
        auto* watcher = new QFutureWatcher<int>(self);
        QObject::connect(watcher, &QFutureWatcher<int>::finished, self, [self, watcher, token, tabId] {
            watcher->deleteLater();
            if (!self || self->m_wordCountToken != token) return;
            NotificationHub::shared().post(MdNotification::wordCountChanged, mdTabObject(tabId),
                                           {{QStringLiteral("count"), watcher->result()}});
        });
        // Set after the connection, so that a quick finish is not missed. The worker has its own
        // copy of the text and touches no member.
        watcher->setFuture(QtConcurrent::run([text] { return countMarkdownWords(text); }));
    });
}

#include "moc_CodeMirrorCoordinator.cpp"
