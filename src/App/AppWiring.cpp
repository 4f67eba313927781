#include "App/AppWiring.h"

#include "App/AppState.h"
#include "App/ClipboardMgr.h"
#include "App/SessionStores.h"
#include "App/UnconfirmedDraftBannerV.h"
#include "App/WebEngineCheck.h"
#include "App/WebEngineTrial.h"
#include "Nearby/NearbyMgr.h"
#include "Nearby/NearbyModeVM.h"
#include "Notes/Markdown/MdLinks.h"
#include "Notes/Screens/NoteScreenParts.h"
#include "Notes/Screens/NoteScreens.h"
#include "Packages/Tamsel/TamselConfig.h"
#include "Passwords/PswdHooks.h"
#include "Passwords/Editor/PswdEditorScreens.h"
#include "Passwords/Screens/PswdScreens.h"
#include "Packages/Tamsel/UpdateMgr.h"
#include "Settings/VerMgr.h"
#include "Sharing/Views/ShareMgmtBadges.h"
#include "Sharing/Views/ShareSendV.h"
#include "History/RevisionScreens.h"
#include "Sheets/Config/SheetConfigViews.h"
#include "Sheets/SheetCellPosMgr.h"
#include "Sheets/Screens/SheetHooks.h"
#include "Sheets/Screens/SheetScreens.h"
#include "Tabs/DetailTabContentV.h"
#include "Support/SupportServices.h"
#include "Support/TixVM.h"
#include "Tabs/DetailViewportStore.h"
#include "Tabs/SecretText.h"
#include "Tags/TagsMgr.h"
#include "Tabs/TabStateMgr.h"

#include <QDesktopServices>

#include <limits>

namespace {

DetailViewportKey detailKey(const MdViewportKey& k)
{
    return {k.pane, k.tabId};
}

int clampToInt(qint64 v)
{
    return int(std::clamp<qint64>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// A write without a token is refused, as the detail store refuses any write with a stale one.
QUuid tokenOf(const std::optional<QUuid>& token)
{
    return token.value_or(QUuid());
}

}  // namespace

QUuid MdViewportOverDetailStore::activate(const MdViewportKey& key)
{
    return m_store.activate(detailKey(key));
}

std::optional<MdScrollAnchor> MdViewportOverDetailStore::anchor(const MdViewportKey& key) const
{
    const auto a = m_store.anchor(detailKey(key));
    if (!a) return std::nullopt;
    return MdScrollAnchor{a->line, a->fraction};
}

std::optional<MdEditorSelection> MdViewportOverDetailStore::selection(const MdViewportKey& key) const
{
    const auto s = m_store.selection(detailKey(key));
    if (!s) return std::nullopt;
    return MdEditorSelection{s->anchor, s->head};
}

void MdViewportOverDetailStore::storeAnchor(const MdScrollAnchor& anchor, const MdViewportKey& key,
                                            const std::optional<QUuid>& token)
{
    m_store.storeAnchor(ScrollAnchor{clampToInt(anchor.line), anchor.fraction}, detailKey(key), tokenOf(token));
}

void MdViewportOverDetailStore::storeSelection(const MdEditorSelection& selection, const MdViewportKey& key,
                                               const std::optional<QUuid>& token)
{
    m_store.storeSelection({clampToInt(selection.anchor), clampToInt(selection.head)}, detailKey(key), tokenOf(token));
}

namespace AppWiring {

void install(AppState& appState)
{
    NearbyMgr::install();
    // The tag list follows pushed list changes and the Account Key from the start, not from the
    // first screen that shows tags.
    TagsMgr::shared();
    RevisionScreens::registerFactories();

    MdHooks::setSensitiveCopy([](const QString& text) { ClipboardMgr::shared().copy(text, true); });
    // Sheet cells and revision lines take the shared concealed copy.
    SecretText::setConcealedCopy([](const QString& text) { ClipboardMgr::shared().copy(text, true); });
    SheetHooks::setReadText([]() -> std::optional<QString> {
        const std::optional<QByteArray> text = Pasteboard::general().data(QStringLiteral("text/plain"));
        return text ? std::optional<QString>(QString::fromUtf8(*text)) : std::nullopt;
    });
    PswdHooks::setCopy([](const QString& text, bool sensitive) { ClipboardMgr::shared().copy(text, sensitive); });
    PswdHooks::setOpenUrl([](const QUrl& url) { QDesktopServices::openUrl(url); });
    static MdViewportOverDetailStore viewports(DetailViewportStore::shared());
    MdViewportStore::setShared(&viewports);

    // The note tabs' screens, with the shell's strip over an editor whose draft awaits review.
    NoteScreens::registerFactories();
    // A note's tabs serve Markdown notes and spreadsheets alike: the spreadsheet screens take the
    // tabs of spreadsheet notes, the note screens the rest.
    for (DetailTabType::Kind kind : {DetailTabType::Kind::note, DetailTabType::Kind::editNote, DetailTabType::Kind::newNote}) {
        DetailScreens::setFactory(kind, [](const DetailContentContext& c) -> DetailTabContentV* {
            if (DetailTabContentV* sheet = SheetScreens::make(c)) return sheet;
            // The Markdown editor runs on the web engine; where that would end the whole
            // process as it starts, the tab says so instead. While the trial start in a child
            // process has not answered, the tab says that the editor is starting and is built
            // again once it has.
            if (c.tab.kind() == DetailTabType::Kind::note) return NoteScreens::make(c);
            const std::optional<WebEngineCheck::Verdict> web = WebEngineTrial::verdictForEditor();
            if (!web) {
                DetailTabContentV* starting = WebEngineCheck::startingScreen(c);
                QObject::connect(&WebEngineTrial::shared(), &WebEngineTrial::answered, starting,
                                 &DetailTabContentV::replaceRequested);
                return starting;
            }
            if (!web->usable) return WebEngineCheck::unavailableScreen(c, web->reason);
            return NoteScreens::make(c);
        });
    }
    SheetConfigViews::registerFactories();
    PswdScreens::registerFactories();
    NoteScreenParts::shared().unconfirmedDraftBanner = [](std::function<void()> onConfirm, QWidget* parent) {
        return new UnconfirmedDraftBannerV(std::move(onConfirm), parent);
    };
    NoteScreenParts::shared().recipientBadges = [](const QString& fileId, QWidget* parent) -> QWidget* {
        return new ShareMgmtBadges(fileId, parent);
    };
    NoteScreenParts::shared().shareSend = [](const QString& fileId, const PlainMap& fileKeyData,
                                             std::function<void()> onDismiss, QWidget* parent) -> QWidget* {
        return new ShareSendV(fileId, fileKeyData, std::move(onDismiss), nullptr, parent);
    };
    PswdEditorScreens::registerFactories(nullptr, [](std::function<void()> onConfirm, QWidget* parent) -> QWidget* {
        return new UnconfirmedDraftBannerV(std::move(onConfirm), parent);
    });

    SupportServicesHooks support;
    support.session = [&appState] {
        SupportSession s;
        s.isAuthenticated = appState.isAuthenticated();
        s.secureStorageUnavailable = appState.secureStorageUnavailable();
        s.currSafeId = appState.currSafeId();
        s.nickname = appState.nickname();
        s.currAppId = appState.currAppId();
        return s;
    };
    support.version = []() -> std::optional<SupportVersion> {
        const auto& v = VerMgr::shared().versionInfo();
        if (!v) return std::nullopt;
        return SupportVersion{v->major, v->minor, v->patch, v->buildNumber};
    };
    // The update road compares the feed's build numbers with this build's.
    TamselConfig::setRunningBuild(VerMgr::builtBuildNumber());
    UpdateMgr::setRunningVersion(VerMgr::builtShortVersion(), VerMgr::builtBuildNumber());
    SupportServices::install(std::move(support));

    SessionStores& stores = SessionStores::shared();
    stores.clearTabState = [] { TabStateMgr::shared().clear(); };
    stores.flushCellPositions = [] { SheetCellPosMgr::shared().flushPendingWrites(); };
    stores.clearCellPositions = [](const QString& safeId) { SheetCellPosMgr::shared().clearAll(safeId); };
    stores.resetTickets = [] { TixVM::shared().reset(); };

    NearbyModeVM& nearby = NearbyModeVM::shared();
    nearby.setLoggedIn(appState.isAuthenticated());
    QObject::connect(&appState, &AppState::isAuthenticatedChanged, &nearby, &NearbyModeVM::setLoggedIn);
}

}  // namespace AppWiring
