#include "Notes/Markdown/CodeMirrorEditor.h"

#include "Notes/Markdown/WebEngineGraphics.h"

#include "Platform/AppLogger.h"
#include "Platform/Clock.h"
#include "Platform/KeyMap.h"

#include <QApplication>
#include <QChildEvent>
#include <QEvent>
#include <QEventLoop>
#include <QMouseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>
#include <QWindow>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <functional>
#include <utility>

namespace {

const QString kEditorTag = QStringLiteral("[CodeMirror] ");
// How long an action waits at most for the page to report the keys handed to it.
constexpr qint64 kSettleCapMs = 2000;
const QUrl kPageUrl(QStringLiteral("qrc:/editor/codemirror-editor.html"));

// Sees the application's input for the editor while keys are still to be brought into its text.
// An object of its own: the editor's own filter counts the keys its view's widgets receive, and
// would count each of them twice if it also watched the whole application.
class ActionWatcher : public QObject {
public:
    ActionWatcher(std::function<void(QObject*, QEvent*)> onEvent, QObject* parent)
        : QObject(parent), m_onEvent(std::move(onEvent))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        m_onEvent(watched, event);
        return false;
    }

private:
    std::function<void(QObject*, QEvent*)> m_onEvent;
};

}  // namespace

// The page may show only itself: every navigation elsewhere (a link dropped or typed into the
// editor) is refused, and it never opens windows.
class CodeMirrorEditorPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override
    {
        return !isMainFrame || url == kPageUrl;
    }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}
};

void CodeMirrorBridge::post(const QString& name, const QVariant& body)
{
    Q_EMIT message(name, body);
}

void CodeMirrorBridge::reply(int id, bool ok, const QVariant& result)
{
    Q_EMIT replied(id, ok, result);
}

QVariantMap CodeMirrorEditor::pageKeyBindings()
{
    const std::pair<const char*, const char*> actions[] = {
        {"bold", "editor.bold"},
        {"italic", "editor.italic"},
        {"strikethrough", "editor.strikethrough"},
        {"underline", "editor.underline"},
        {"close", "editor.close"},
        {"save", "menu.save"},
        {"find", "window.searchFocus"},
        {"next", "window.searchNext"},
        {"previous", "window.searchPrevious"},
        {"cancel", "window.searchClear"},
        {"findReplace", "editor.findReplace"},
        {"findReplaceAlt", "editor.findReplaceAlt"},
        {"seed", "editor.seedSearch"},
    };
    const bool mac = KeyMap::current() == KeyMap::Platform::MacOS;
    QVariantMap out;
    for (const auto& [action, id] : actions) {
        const QKeySequence seq = KeyMap::sequence(id);
        if (seq.isEmpty()) continue;
        const QKeyCombination combo = seq[0];
        const Qt::KeyboardModifiers mods = combo.keyboardModifiers();
        QString key;
        const int k = combo.key();
        if (k == Qt::Key_Escape) {
            key = QStringLiteral("escape");
        } else if (k < 0x80) {
            key = QString(QChar(k)).toLower();
        } else {
            continue;
        }
        // On macOS Qt reports Command as Control and Control as Meta; the page sees them as the
        // browser's meta and ctrl keys.
        const bool control = mods & Qt::ControlModifier;
        const bool meta = mods & Qt::MetaModifier;
        out.insert(QString::fromLatin1(action),
                   QVariantMap{{QStringLiteral("key"), key},
                               {QStringLiteral("ctrl"), mac ? meta : control},
                               {QStringLiteral("meta"), mac ? control : meta},
                               {QStringLiteral("alt"), bool(mods & Qt::AltModifier)},
                               {QStringLiteral("shift"), bool(mods & Qt::ShiftModifier)}});
    }
    return out;
}

CodeMirrorEditor::CodeMirrorEditor(const CodeMirrorEditorProps& props, QWidget* parent)
    : QWidget(parent), m_props(props)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_notice = new QLabel(tr("The editor stopped unexpectedly and was reloaded. Your text was kept."), this);
    m_notice->setWordWrap(true);
    m_notice->setStyleSheet(QStringLiteral("QLabel { background: rgba(255, 204, 0, 0.25); padding: 4px 8px; }"));
    m_notice->hide();
    layout->addWidget(m_notice);

    ensureWebEngineGraphics();
    m_view = new QWebEngineView(this);
    // The keys the view hands to its page are counted where they reach the widget that forwards
    // them: after every shortcut of the window had its chance.
    m_view->installEventFilter(this);
    for (QWidget* child : m_view->findChildren<QWidget*>()) child->installEventFilter(this);
    m_page = new CodeMirrorEditorPage(m_view);
    m_view->setPage(m_page);
    m_page->setBackgroundColor(palette().color(QPalette::Base));
    QWebEngineSettings* s = m_page->settings();
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    layout->addWidget(m_view, 1);

    m_bridge = new CodeMirrorBridge(this);
    m_channel = new QWebChannel(this);
    m_channel->registerObject(QStringLiteral("bridge"), m_bridge);
    m_page->setWebChannel(m_channel);

    m_coordinator = new CodeMirrorCoordinator(m_props, this);
    m_coordinator->setKeyBindings(pageKeyBindings());
    m_coordinator->setPage(this);
    connect(m_bridge, &CodeMirrorBridge::message, m_coordinator, &CodeMirrorCoordinator::handleMessage);
    connect(m_bridge, &CodeMirrorBridge::replied, this, [this](int id, bool ok, const QVariant& result) {
        const Done done = m_pending.take(id);
        if (done) done(ok, result);
    });
    connect(m_coordinator, &CodeMirrorCoordinator::textEdited, this, [this](const QString& text) {
        m_props.text = text;
        Q_EMIT textEdited(text);
    });
    connect(m_coordinator, &CodeMirrorCoordinator::searchResult, this, &CodeMirrorEditor::searchResult);
    connect(m_coordinator, &CodeMirrorCoordinator::closeCommand, this, &CodeMirrorEditor::closeCommand);
    connect(m_coordinator, &CodeMirrorCoordinator::saveCommand, this, &CodeMirrorEditor::saveCommand);
    connect(m_coordinator, &CodeMirrorCoordinator::editorReady, this, &CodeMirrorEditor::editorReady);

    connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (ok) {
            applyPalette();
            logInfo(kEditorTag + QStringLiteral("編輯器頁面已載入"));
        } else {
            logError(kEditorTag + QStringLiteral("編輯器頁面載入失敗"));
        }
    });
    connect(m_page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus, int) { onRenderProcessGone(); });
    // A control outside the editor that takes the keyboard before the page is ready keeps it: the
    // page, once ready, does not take it away from there.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && now != this && !isAncestorOf(now) && now->window() == window()) m_keyboard = Keyboard::elsewhere;
    });
    loadPage();
}

CodeMirrorEditor::~CodeMirrorEditor()
{
    if (m_watching) qApp->removeEventFilter(m_actionWatcher);
    m_coordinator->dismantle();
    m_coordinator->setPage(nullptr);
    if (m_noticeTimer) Clock::shared().cancel(m_noticeTimer);
    // The page goes before the view that shows it.
    m_view->setPage(nullptr);
    delete m_page;
}

bool CodeMirrorEditor::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_view) {
        if (event->type() == QEvent::ChildAdded) {
            if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child()))
                child->installEventFilter(this);
        }
        return false;
    }
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() && m_view->isAncestorOf(static_cast<QWidget*>(watched))) {
        m_coordinator->keyForwarded();
        watchForActions();
    }
    return false;
}

void CodeMirrorEditor::watchForActions()
{
    if (!m_actionWatcher) {
        m_actionWatcher = new ActionWatcher([this](QObject* watched, QEvent* event) {
            if (m_watching && takesTheText(watched, event)) settleKeys();
        }, this);
    }
    // Installed anew each time: the latest watcher of the application sees its input first.
    qApp->removeEventFilter(m_actionWatcher);
    qApp->installEventFilter(m_actionWatcher);
    m_watching = true;
}

// The application's watcher sees the input of every object, also of the web engine's own, which
// are built without type information: the undefined-behaviour sanitizer cannot check calls on
// them against their type and would stop at the first key the page's widget gets.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((no_sanitize("vptr")))
#endif
bool CodeMirrorEditor::takesTheText(QObject* watched, QEvent* event) const
{
    // Only input and closing can take the text.
    switch (event->type()) {
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::Close: break;
    default: return false;
    }
    if (!watched->isWidgetType() && !watched->isWindowType()) return false;
    QWidget* w = watched->isWidgetType() ? static_cast<QWidget*>(watched) : nullptr;
    if (w && w->window() != window()) return false;
    if (!w && watched != static_cast<QObject*>(window()->windowHandle())) return false;
    switch (event->type()) {
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress: {
        // Only where the keyboard is. A key the page left to the host comes back to the view's
        // parents once the page had it, from inside the web engine's own handling: waiting there
        // would hold the page's report back until the wait runs out.
        QWidget* focus = QApplication::focusWidget();
        if (w && w != (focus ? focus : window())) return false;
        // A chord acts (a save, a tab switch, a close); plain typing only goes on.
        const auto* key = static_cast<QKeyEvent*>(event);
        return key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    }
    case QEvent::MouseButtonPress:
        return w && w != m_view && !m_view->isAncestorOf(w) && w != this;
    case QEvent::Close:
        return w == window() || !w;
    default:
        return false;
    }
}

void CodeMirrorEditor::settleKeys()
{
    if (!m_coordinator->isEditorReady() && !m_held.isEmpty()) m_coordinator->typeBeforeReady(takeHeldText());
    if (!m_coordinator->hasKeysInFlight()) {
        if (m_watching && m_held.isEmpty()) {
            qApp->removeEventFilter(m_actionWatcher);
            m_watching = false;
        }
        return;
    }
    QPointer<CodeMirrorEditor> self(this);
    QEventLoop loop;
    connect(m_coordinator, &CodeMirrorCoordinator::keysSettled, &loop, &QEventLoop::quit);
    connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
    bool capped = false;
    const Clock::TimerId cap = Clock::shared().schedule(kSettleCapMs, [&loop, &capped] {
        capped = true;
        loop.quit();
    });
    // New input waits its turn: it comes after what the waiting action does.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!capped) Clock::shared().cancel(cap);
    if (!self) return;
    if (capped) {
        logWarning(kEditorTag + QStringLiteral("編輯器頁面未及回報所有按鍵"));
        m_coordinator->forgetKeysInFlight();
    }
}

void CodeMirrorEditor::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && m_page) applyPalette();
}

void CodeMirrorEditor::applyPalette()
{
    // The page draws on the palette's base colour with its text colour, so that it follows a
    // switch between light and dark like the widgets around it. Only colours cross over.
    const QPalette pal = palette();
    const QColor base = pal.color(QPalette::Base);
    const QColor text = pal.color(QPalette::Text);
    const QColor selection = pal.color(QPalette::Highlight);
    const bool dark = base.lightness() < text.lightness();
    m_page->setBackgroundColor(base);
    const QString css = QStringLiteral("html,body{background:%1;color:%2;color-scheme:%3}"
                                       ".cm-content{caret-color:%2}.cm-cursor{border-left-color:%2 !important}"
                                       ".cm-selectionBackground{background:rgba(%4,%5,%6,0.35) !important}")
                            .arg(base.name(), text.name(), dark ? QStringLiteral("dark") : QStringLiteral("light"))
                            .arg(selection.red())
                            .arg(selection.green())
                            .arg(selection.blue());
    m_page->runJavaScript(QStringLiteral("(function(){var s=document.getElementById('mv-palette');"
                                         "if(!s){s=document.createElement('style');s.id='mv-palette';document.head.appendChild(s);}"
                                         "s.textContent='%1';})();")
                              .arg(css));
}

void CodeMirrorEditor::loadPage()
{
    logInfo(kEditorTag + QStringLiteral("載入編輯器頁面 ") + kPageUrl.toString());
    m_page->setUrl(kPageUrl);
}

void CodeMirrorEditor::onRenderProcessGone()
{
    logWarning(kEditorTag + QStringLiteral("編輯器頁面程序已結束，重新載入並放回文字"));
    // Calls waiting for the dead page will never be answered.
    m_pending.clear();
    m_coordinator->pageLost();
    m_notice->show();
    if (m_noticeTimer) Clock::shared().cancel(m_noticeTimer);
    QPointer<CodeMirrorEditor> self(this);
    m_noticeTimer = Clock::shared().schedule(6000, [self] {
        if (!self) return;
        self->m_noticeTimer = 0;
        self->m_notice->hide();
    });
    Q_EMIT editorRestarted();
    // Reload from the event loop: the web engine is still tearing the old process down.
    QMetaObject::invokeMethod(this, [self] { if (self) self->loadPage(); }, Qt::QueuedConnection);
}

bool CodeMirrorEditor::isRestartNoticeVisible() const
{
    return !m_notice->isHidden();
}

void CodeMirrorEditor::call(const QString& function, const QVariantList& args, Done done)
{
    int id = 0;
    if (done) {
        id = m_nextCallId++;
        m_pending.insert(id, std::move(done));
    }
    Q_EMIT m_bridge->call(function, args, id);
}

void CodeMirrorEditor::takeFocus()
{
    m_view->setFocus(Qt::OtherFocusReason);
}

void CodeMirrorEditor::takeKeyboard()
{
    if (m_coordinator->isEditorReady()) {
        m_coordinator->focusEditor();
        return;
    }
    // The page cannot take keys yet: the editor holds them (see keyPressEvent).
    setFocus(Qt::OtherFocusReason);
    m_keyboard = Keyboard::given;
}

bool CodeMirrorEditor::keyboardWanted(bool autoFocus) const
{
    switch (m_keyboard) {
    case Keyboard::given:
        // Still here (an inactive window keeps its focus widget for when it is active again).
        return window()->focusWidget() == this;
    case Keyboard::elsewhere:
        return false;
    case Keyboard::unsaid:
        break;
    }
    return autoFocus;
}

QString CodeMirrorEditor::takeHeldText()
{
    return std::exchange(m_held, QString());
}

void CodeMirrorEditor::keyPressEvent(QKeyEvent* event)
{
    // Only while the page loads does the editor itself have the keyboard: typed text and line
    // breaks wait for the page, Backspace takes back what waits; any other key goes on as usual.
    const Qt::KeyboardModifiers chord = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    QString text;
    if (!chord) {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            text = QStringLiteral("\n");
        } else if (event->key() == Qt::Key_Backspace && !m_held.isEmpty()) {
            m_held.chop(1);
            if (!m_held.isEmpty() && m_held.back().isLowSurrogate()) m_held.chop(1);
            event->accept();
            return;
        } else {
            text = event->text();
            for (QChar c : std::as_const(text)) {
                if (c.category() == QChar::Other_Control) {
                    text.clear();
                    break;
                }
            }
        }
    }
    if (text.isEmpty()) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    m_held += text;
    watchForActions();
    // Ready meanwhile (the key was on its way): the page takes the keyboard and the text now.
    if (m_coordinator->isEditorReady()) {
        m_coordinator->focusEditor();
        m_coordinator->typeText(takeHeldText());
    }
}

void CodeMirrorEditor::apply()
{
    m_coordinator->update(m_props);
}

void CodeMirrorEditor::setText(const QString& text)
{
    m_props.text = text;
    apply();
}

void CodeMirrorEditor::setTabId(const std::optional<QString>& tabId, const QString& paneId)
{
    m_props.tabId = tabId;
    m_props.paneId = paneId;
    apply();
}

void CodeMirrorEditor::setReadOnly(bool readOnly)
{
    m_props.readOnly = readOnly;
    apply();
}

void CodeMirrorEditor::setAutoFocus(bool autoFocus)
{
    m_props.autoFocus = autoFocus;
    apply();
}

void CodeMirrorEditor::setSearch(const QString& query, qint64 matchIndex, bool active,
                                 std::optional<qint64> navigateSignal, const std::optional<QString>& placement)
{
    m_props.searchQuery = query;
    m_props.searchMatchIndex = matchIndex;
    m_props.searchActive = active;
    m_props.searchNavigateSignal = navigateSignal;
    m_props.searchPlacement = placement;
    apply();
}

void CodeMirrorEditor::requestContentFocus()
{
    ++m_props.contentFocusSignal;
    apply();
}

void CodeMirrorEditor::insert(const MdInsert& command)
{
    m_props.insertTrigger = command;
    apply();
}

void CodeMirrorEditor::setProps(const CodeMirrorEditorProps& props)
{
    m_props = props;
    apply();
}

#include "moc_CodeMirrorEditor.cpp"
