/*
 * Holds the state of the ticket screens and runs the requests behind it as coroutines. Setters
 * store a value and signal it only when it differs. List, submission and detail each have a
 * generation id: an operation notes it before co_await, compares it afterwards and drops its
 * result when something newer has taken over. reset(), clearDetail() and resetSubmission() renew
 * such ids, which disowns running requests without waiting for them. A successful submission
 * reloads the list, and a successful comment reloads the ticket.
 */
#include "Support/TixVM.h"

#include "Core/AppServices.h"
#include "Platform/AppLogger.h"
#include "Support/SupportJson.h"
#include "Support/SupportServices.h"
#include "Support/TixAPI.h"

#include <QCoreApplication>

namespace {

bool blank(const QString& text)
{
    return text.trimmed().isEmpty();
}

// The field is written before the signal goes out, so slots read the new value. An equal value
// ends here, which stops loops between a view and the setters.
template <class T, class Signal>
void assign(TixVM* vm, T& field, T value, Signal signal)
{
    if (field == value) return;
    field = std::move(value);
    Q_EMIT(vm->*signal)();
}

}  // namespace

TixVM::TixVM(TixAPI* api, QObject* parent) : QObject(parent), m_api(api ? *api : TixAPI::shared()) {}

TixVM& TixVM::shared()
{
    static TixVM* instance = [] {
        auto* vm = new TixVM();
        // The object belongs to the application's thread whichever thread asks first; without an
        // application it stays on the caller's.
        if (QCoreApplication::instance()) vm->moveToThread(QCoreApplication::instance()->thread());
        return vm;
    }();
    return *instance;
}

// ---- fields ----------------------------------------------------------------------------------

void TixVM::setCat(const QString& v) { assign(this, m_cat, v, &TixVM::catChanged); }
void TixVM::setTitle(const QString& v) { assign(this, m_title, v, &TixVM::titleChanged); }
void TixVM::setContent(const QString& v) { assign(this, m_content, v, &TixVM::contentChanged); }
void TixVM::setShowSuccess(bool v) { assign(this, m_showSuccess, v, &TixVM::showSuccessChanged); }
void TixVM::setNewComment(const QString& v) { assign(this, m_newComment, v, &TixVM::newCommentChanged); }
void TixVM::setItems(QList<TixItem> v) { assign(this, m_items, std::move(v), &TixVM::itemsChanged); }
void TixVM::setLoading(bool v) { assign(this, m_isLoading, v, &TixVM::isLoadingChanged); }
void TixVM::setSubmitting(bool v) { assign(this, m_isSubmitting, v, &TixVM::isSubmittingChanged); }
void TixVM::setTixUuid(std::optional<QString> v) { assign(this, m_tixUuid, std::move(v), &TixVM::tixUuidChanged); }
void TixVM::setDetail(std::optional<TixDetail> v) { assign(this, m_detail, std::move(v), &TixVM::detailChanged); }
void TixVM::setLoadingDetail(bool v) { assign(this, m_isLoadingDetail, v, &TixVM::isLoadingDetailChanged); }
void TixVM::setAddingComment(bool v) { assign(this, m_isAddingComment, v, &TixVM::isAddingCommentChanged); }
void TixVM::setCommentErr(std::optional<QString> v)
{
    assign(this, m_commentErr, std::move(v), &TixVM::commentErrChanged);
}

QString TixVM::emailValue()
{
    const SupportSession s = SupportServices::session();
    // Absent values leave an empty place instead of shifting the others: id "A", no nickname and
    // app "B" give "A||B|" and then the fixed last part.
    return QStringList{s.currSafeId.value_or(QString()), s.nickname.value_or(QString()),
                       s.currAppId.value_or(QString()), QStringLiteral("Mirvanta")}
        .join(QLatin1Char('|'));
}

// ---- synchronous operations ------------------------------------------------------------------

void TixVM::reset()
{
    // The new ids make replies still on their way stale, so they cannot refill the fields cleared
    // below. wasReset goes out last, when listeners find the cleared state.
    m_listGen = QUuid::createUuid();
    m_submitGen = QUuid::createUuid();
    clearDetail();
    setItems({});
    setCat(defaultCat);
    setTitle({});
    setContent({});
    setNewComment({});
    setTixUuid(std::nullopt);
    setShowSuccess(false);
    setLoading(false);
    setSubmitting(false);
    setAddingComment(false);
    Q_EMIT wasReset();
}

void TixVM::clearDetail()
{
    m_detailGen = QUuid::createUuid();
    // With m_currUuid empty, the next loadDetail() treats its ticket as another one and empties
    // the composer, even for the same uuid.
    m_currUuid.reset();
    setDetail(std::nullopt);
    setLoadingDetail(false);
    setCommentErr(std::nullopt);
    setAddingComment(false);
}

void TixVM::resetSubmission()
{
    m_submitGen = QUuid::createUuid();
    setShowSuccess(false);
    setSubmitting(false);
}

void TixVM::beginDetail(const QString& uuid)
{
    clearDetail();
    // Raised only for an id that parses: loadDetail() returns at once for others and would leave
    // the flag standing.
    setLoadingDetail(parseUuidText(uuid).has_value());
}

// ---- server operations -----------------------------------------------------------------------

bool TixVM::isServiceConfigured() const
{
    return !m_api.baseURL().isEmpty();
}

QCoro::Task<void> TixVM::loadList(CancelToken cancel)
{
    if (!isServiceConfigured()) co_return;
    m_listGen = QUuid::createUuid();
    const QUuid gen = m_listGen;
    setLoading(true);
    const auto result = co_await m_api.listTickets(cancel);
    if (m_listGen != gen || cancel.isCancelled()) {
        // When two loads overlap, the older one finds a foreign id and leaves the flag to the
        // newer; a load cancelled while still the latest clears it itself.
        if (m_listGen == gen) setLoading(false);
        co_return;
    }
    if (result.ok()) {
        setItems(result.value());
    } else {
        logError(QStringLiteral("[Tix] 清單載入失敗"));
        showDangerBanner(QStringLiteral("Failed to load, please try again later"));
    }
    // Tested again because slots of itemsChanged can run inside setItems() and start a newer load.
    if (m_listGen == gen) setLoading(false);
}

QCoro::Task<void> TixVM::submit(CancelToken cancel)
{
    // The busy test and the flag are one step: a double press submits once.
    if (m_isSubmitting) co_return;
    if (blank(m_title) || blank(m_content)) co_return;
    m_submitGen = QUuid::createUuid();
    const QUuid gen = m_submitGen;
    // Copies, since the fields can change during the await; they are compared with the fields
    // below.
    const QString cat = m_cat, title = m_title, content = m_content;
    setSubmitting(true);
    setShowSuccess(false);

    // The texts go as typed; trimming only decided whether there is anything to send.
    const auto result = co_await m_api.createTicket(cat, title, content, emailValue(), cancel);
    if (m_submitGen != gen || cancel.isCancelled()) {
        if (m_submitGen == gen) setSubmitting(false);
        co_return;
    }
    if (!result.ok()) {
        logError(QStringLiteral("[Tix] 工單提交失敗"));
        showDangerBanner(QStringLiteral("Failed to submit, please try again later"));
        setSubmitting(false);
        co_return;
    }
    setTixUuid(result.value());
    // Edits made while the request ran are the user's newer text: keep them all.
    if (m_cat == cat && m_title == title && m_content == content) {
        setCat(defaultCat);
        setTitle({});
        setContent({});
    }
    // Slots can run inside this call: the form takes the flag down and closes, so showSuccess may
    // be false again on return.
    setShowSuccess(true);
    showSuccessBanner(QStringLiteral("Thank you for your feedback!"));
    co_await loadList(cancel);
    // When the closed form's destructor has called resetSubmission() in the meantime, the id
    // differs and the flag is already down.
    if (m_submitGen == gen) setSubmitting(false);
}

QCoro::Task<void> TixVM::loadDetail(QString uuid, CancelToken cancel)
{
    const auto parsed = parseUuidText(uuid);
    if (!parsed) co_return;
    m_detailGen = QUuid::createUuid();
    const QUuid gen = m_detailGen;
    if (m_currUuid != parsed) {
        // Another ticket: its composer starts empty. A reload of the open one keeps it.
        setNewComment({});
        setCommentErr(std::nullopt);
        setAddingComment(false);
    }
    m_currUuid = parsed;
    setDetail(std::nullopt);
    setLoadingDetail(true);

    const auto result = co_await m_api.ticketDetail(uuid, cancel);
    if (m_detailGen == gen && m_currUuid == parsed && !cancel.isCancelled()) {
        if (result.ok()) {
            setDetail(result.value());
        } else {
            logError(QStringLiteral("[Tix] 詳情載入失敗"));
            showDangerBanner(QStringLiteral("Failed to load details"));
        }
    }
    // This also runs after a failure or a cancel; only a newer load or clearDetail() keeps it from
    // acting.
    if (m_detailGen == gen) setLoadingDetail(false);
}

QCoro::Task<void> TixVM::addComment(QString uuid, CancelToken cancel)
{
    if (m_isAddingComment) co_return;
    if (blank(m_newComment)) co_return;
    const auto parsed = parseUuidText(uuid);
    if (!parsed || m_currUuid != parsed) co_return;
    // A reply goes only to the ticket that is both open and loaded.
    if (!m_detail || parseUuidText(m_detail->uuid) != parsed) co_return;
    // Takes the id of the loaded ticket instead of making a new one, so leaving or reloading the
    // ticket drops the answer.
    const QUuid gen = m_detailGen;
    const QString text = m_newComment;
    setAddingComment(true);
    setCommentErr(std::nullopt);

    const auto result = co_await m_api.addComment(uuid, text, cancel);
    if (m_detailGen != gen || m_currUuid != parsed || cancel.isCancelled()) {
        if (m_detailGen == gen) setAddingComment(false);
        co_return;
    }
    if (!result.ok()) {
        logError(QStringLiteral("[Tix] 評論提交失敗"));
        setCommentErr(QCoreApplication::translate("Mirvanta", "Failed to add comment"));
        setAddingComment(false);
        co_return;
    }
    // Text typed while the reply was sent is a new reply in the making: keep it.
    if (m_newComment == text) setNewComment({});
    // Cleared before the reload: loadDetail() renews m_detailGen, so this operation no longer owns
    // the flag afterwards.
    setAddingComment(false);
    co_await loadDetail(uuid, cancel);
    if (m_detailGen == gen) setAddingComment(false);
}

#include "moc_TixVM.cpp"
