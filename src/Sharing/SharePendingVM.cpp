/*
 * Copies the session's list into the model and runs each row's answer as a coroutine that marks
 * the row busy, awaits the session's function and clears the mark; the list itself changes only
 * through reload().
 */
#include "Sharing/SharePendingVM.h"

SharePendingVM::SharePendingVM(SharePendingSource source, QObject* parent) : QObject(parent), m_source(std::move(source))
{
    reload();
}

SharePendingVM::~SharePendingVM()
{
    *m_alive = false;
}

void SharePendingVM::reload()
{
    m_items = m_source.list ? m_source.list() : QList<SharePendingItem>{};
    Q_EMIT itemsChanged();
}

QString SharePendingVM::symbolFor(const QString& fileType)
{
    if (fileType == QLatin1String("note")) return QStringLiteral("note.text");
    if (fileType == QLatin1String("password")) return QStringLiteral("key.fill");
    if (fileType == QLatin1String("sheet")) return QStringLiteral("tablecells");
    return QStringLiteral("doc");
}

void SharePendingVM::accept(const QString& shareId)
{
    if (isBusy(shareId) || !m_source.accept) return;
    (void)answer(shareId, true);
}

void SharePendingVM::reject(const QString& shareId)
{
    if (isBusy(shareId) || !m_source.reject) return;
    (void)answer(shareId, false);
}

// Takes the id by value because the coroutine outlives the caller's reference. It runs up to its
// first suspension inside accept() or reject(), so the row is busy before they return.
QCoro::Task<void> SharePendingVM::answer(QString shareId, bool accepting)
{
    (accepting ? m_accepting : m_rejecting).insert(shareId);
    Q_EMIT rowStateChanged(shareId);
    // The session may outlive this model (the popover closed meanwhile): the answer still runs.
    const std::shared_ptr<bool> alive = m_alive;
    // Two plain statements: GCC evaluates both arms of a conditional inside co_await.
    if (accepting) co_await m_source.accept(shareId);
    else co_await m_source.reject(shareId);
    // The destructor clears the shared flag, so once it reads false no member may be touched.
    if (!*alive) co_return;
    (accepting ? m_accepting : m_rejecting).remove(shareId);
    Q_EMIT rowStateChanged(shareId);
}

#include "moc_SharePendingVM.cpp"
