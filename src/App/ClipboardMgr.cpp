/*
 * Puts text on the clipboard and takes a sensitive copy off again at its deadline. copy() writes
 * the text and a new marker as one item and schedules a timer; the timer, expireIfDue() and a
 * direct clearSensitiveCopy() all go through the same marker comparison before the board is
 * cleared. m_marker and m_deadline are set and reset together, and m_task is 0 while no timer is
 * pending.
 */
#include "App/ClipboardMgr.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QStringList>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>

namespace {

class SystemPasteboard final : public Pasteboard {
public:
    // Takes ownership of the data in both outcomes: the clipboard keeps it, or it is deleted here
    // when there is no clipboard. Callers must not free it after a false result.
    bool write(QMimeData* data) override
    {
        QClipboard* cb = clipboard();
        if (!cb) {
            delete data;
            return false;
        }
        cb->setMimeData(data);
        return true;
    }
    void clear() override
    {
        if (QClipboard* cb = clipboard()) cb->clear();
    }
    std::optional<QByteArray> data(const QString& mimeType) const override
    {
        QClipboard* cb = clipboard();
        const QMimeData* md = cb ? cb->mimeData() : nullptr;
        if (!md || !md->hasFormat(mimeType)) return std::nullopt;
        return md->data(mimeType);
    }

private:
    // A process that runs on a plain QCoreApplication has no clipboard; writes then return false
    // and reads give nothing.
    static QClipboard* clipboard() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr; }
};

}  // namespace

Pasteboard& Pasteboard::general()
{
    static SystemPasteboard board;
    return board;
}

ClipboardMgr::ClipboardMgr(Pasteboard& board, QObject* parent) : QObject(parent), m_board(board)
{
    const auto text = m_board.data(expiryType);
    if (!text) return;
    const QString marker = QString::fromUtf8(*text);
    const auto deadline = parseMarker(marker);
    if (!deadline) return;
    const QDateTime now = Clock::shared().now();
    // A deadline further away than one expiry period was not written by us.
    if (*deadline > now.addSecs(expirySeconds)) return;
    // A marker due in 90 s is adopted and timed. One that came due 10 s ago is adopted too,
    // because clearSensitiveCopy() recognises the copy by m_marker; it resets the deadline, so
    // scheduleExpiry() then returns at once.
    m_marker = marker;
    m_deadline = deadline;
    if (now >= *deadline) clearSensitiveCopy();
    scheduleExpiry();
}

ClipboardMgr::~ClipboardMgr()
{
    if (m_task) Clock::shared().cancel(m_task);
}

ClipboardMgr& ClipboardMgr::shared()
{
    // The object is never deleted, so its destructor does not call the shared clock during static
    // teardown.
    static ClipboardMgr* mgr = new ClipboardMgr(Pasteboard::general());
    return *mgr;
}

void ClipboardMgr::forget()
{
    m_marker.reset();
    m_deadline.reset();
}

void ClipboardMgr::copy(const QString& text, bool sensitive, const QDateTime& now)
{
    if (m_task) Clock::shared().cancel(m_task);
    m_task = 0;
    forget();

    auto* item = new QMimeData();
    item->setText(text);
    if (sensitive) {
        const QDateTime deadline = now.addMSecs(expirySeconds * 1000);
        const QString marker = makeMarker(deadline);
        item->setData(expiryType, marker.toUtf8());
        item->setData(concealedType, QByteArray());
        item->setData(kdeHintType, QByteArrayLiteral("secret"));
        m_marker = marker;
        m_deadline = deadline;
    }
    if (!m_board.write(item)) {
        forget();
        return;
    }
    scheduleExpiry();
}

void ClipboardMgr::scheduleExpiry()
{
    if (!m_deadline) return;
    qint64 delay = Clock::shared().now().msecsTo(*m_deadline);
    // An overdue deadline gives a delay of 0. The upper bound of 120000 ms matters when the clock
    // has been set back since the deadline was computed.
    delay = std::clamp<qint64>(delay, 0, expirySeconds * 1000);
    QPointer<ClipboardMgr> self(this);
    m_task = Clock::shared().schedule(delay, [self] {
        if (!self) return;
        // This timer has fired, so its id is dropped before clearSensitiveCopy() could try to
        // cancel it.
        self->m_task = 0;
        if (self->m_deadline && Clock::shared().now() >= *self->m_deadline) self->clearSensitiveCopy();
    });
}

void ClipboardMgr::clearSensitiveCopy()
{
    if (m_task) Clock::shared().cancel(m_task);
    m_task = 0;
    if (holdsOurCopy()) m_board.clear();
    forget();
}

bool ClipboardMgr::holdsOurCopy() const
{
    // Ownership of the clipboard would say no more: a text field of ours copies while we own it,
    // and a copy an earlier run left is held by nobody or a clipboard manager, yet is ours to
    // remove. The marker is the one sign that the clipboard holds this very copy.
    if (!m_marker) return false;
    const auto onBoard = m_board.data(expiryType);
    return onBoard && QString::fromUtf8(*onBoard) == *m_marker;
}

void ClipboardMgr::expireIfDue()
{
    if (m_deadline && Clock::shared().now() >= *m_deadline) clearSensitiveCopy();
}

QString ClipboardMgr::shortestSeconds(double seconds)
{
    // The shortest round-tripping form, always with a fraction and never with an exponent.
    for (int precision = 1; precision <= 17; ++precision) {
        // Tries one more decimal each time until the text reads back to the same double: 0.25
        // fails as "0.2" and passes as "0.25", while 12 passes at once as "12.0".
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*f", precision, seconds);
        if (std::strtod(buf, nullptr) == seconds) {
            QString s = QString::fromLatin1(buf);
            while (s.endsWith(QLatin1Char('0')) && !s.endsWith(QLatin1String(".0"))) s.chop(1);
            return s;
        }
    }
    // Reached by values that 17 decimals cannot reproduce, such as 1e-20.
    return QString::number(seconds, 'f', 6);
}

QString ClipboardMgr::makeMarker(const QDateTime& deadline)
{
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    return uuid + QLatin1Char(':') + shortestSeconds(double(deadline.toMSecsSinceEpoch()) / 1000.0);
}

std::optional<QDateTime> ClipboardMgr::parseMarker(const QString& text)
{
    const QStringList pieces = text.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (pieces.size() != 2) return std::nullopt;
    if (QUuid::fromString(pieces.first()).isNull()) return std::nullopt;
    bool ok = false;
    const double seconds = pieces.last().toDouble(&ok);
    if (!ok || !std::isfinite(seconds)) return std::nullopt;
    // Beyond what a date can hold is not a deadline either.
    if (std::fabs(seconds) > 1e13) return std::nullopt;
    // Rounding brings back the whole millisecond when the product lands slightly beside it.
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000.0)));
}

#include "moc_ClipboardMgr.cpp"
