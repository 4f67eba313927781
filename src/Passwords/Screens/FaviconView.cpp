/*
 * Draws the small tile beside a password: the site's icon when there is one, otherwise a coloured
 * circle with the first letter of the title. Showing a tile or changing its item starts the
 * lookup, which reduces the link to a host, asks the image cache shared by all tiles, and only
 * then requests the icon from the API server. A fetched icon goes into that cache first and then
 * into the tile, if it still exists and still shows the same host. Painting uses just the title
 * and the optional image, so the letter stands in until an icon arrives.
 */
#include "Passwords/Screens/FaviconView.h"

#include "Net/API.h"
#include "Net/BoundedFetch.h"
#include "Passwords/FaviconCache.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTextBoundaryFinder>

namespace FaviconLook {

QString letter(const QString& title)
{
    if (title.isEmpty()) return QStringLiteral("?");
    // Cut at a grapheme boundary, so an emoji or a letter with a combining accent stays whole. The
    // result can be longer than one character, also because toUpper turns ß into SS.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, title);
    const qsizetype end = finder.toNextBoundary();
    return title.left(end > 0 ? end : 1).toUpper();
}

int letterColorIndex(const QString& title)
{
    // A fixed hash (32-bit FNV-1a of the title's composed UTF-8), never one seeded per process: the
    // same title gets the same colour after a restart and on every device that shows it.
    quint32 hash = 0x811c9dc5u;
    // Composing first gives é the same bytes whether it was stored as one code point or two. The
    // cast to quint8 matters where char is signed: a byte above 127 would otherwise flip the upper
    // bits of the hash too.
    for (const char byte : title.normalized(QString::NormalizationForm_C).toUtf8()) {
        hash ^= quint8(byte);
        hash *= 0x01000193u;
    }
    // The remainder is taken unsigned, so the index is 0 to 4. An empty title leaves the start
    // value 2166136261, which gives 1.
    return int(hash % 5);
}

QColor letterColor(const QString& title)
{
    // The number of entries must match the divisor in letterColorIndex, and reordering them
    // changes the colours of existing titles.
    static const QColor colors[5] = {QColor::fromRgbF(0.20f, 0.60f, 0.86f), QColor::fromRgbF(0.95f, 0.47f, 0.36f),
                                     QColor::fromRgbF(0.34f, 0.74f, 0.66f), QColor::fromRgbF(0.96f, 0.76f, 0.33f),
                                     QColor::fromRgbF(0.61f, 0.35f, 0.71f)};
    return colors[letterColorIndex(title)];
}

}  // namespace FaviconLook

FaviconImages& FaviconImages::shared()
{
    static FaviconImages images;
    return images;
}

std::optional<QImage> FaviconImages::image(const QString& host) const
{
    // Handed out as a copy, so the caller does not depend on the entry staying in the cache;
    // QImage shares its pixels, which keeps that cheap.
    if (const QImage* img = m_cache.object(host)) return *img;
    return std::nullopt;
}

void FaviconImages::insert(const QString& host, const QImage& image)
{
    m_cache.insert(host, new QImage(image));
}

void FaviconImages::clear()
{
    m_cache.clear();
}

namespace FaviconFetch {

namespace {
RequestSpy& faviconRequestSpy()
{
    static RequestSpy spy;
    return spy;
}
}  // namespace

void setRequestSpy(RequestSpy spy)
{
    // The spy is shared by the whole process. Setting an empty one turns it off, as fetch tests it
    // before calling.
    faviconRequestSpy() = std::move(spy);
}

std::optional<QUrl> requestUrl(const QUrl& apiBase, const QString& host)
{
    // The host goes in encoded: an internationalised name or a stray reserved character must not
    // change the query the server reads.
    const QByteArray encoded = QUrl::toPercentEncoding(host);
    const QUrl url = QUrl::fromEncoded(apiBase.toEncoded() + "/favicon?domain=" + encoded, QUrl::StrictMode);
    // An empty API base would still parse, as the bare path /favicon with a query, so the host is
    // checked as well.
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    return url;
}

std::optional<QString> fetchableHost(const QString& link)
{
    if (link.isEmpty()) return std::nullopt;
    const std::optional<QString> host = FaviconCache::host(link);
    if (!host || !FaviconCache::isFetchableHost(*host)) return std::nullopt;
    return host;
}

QCoro::Task<std::optional<QImage>> fetch(QUrl url)
{
    if (faviconRequestSpy()) faviconRequestSpy()(url);
    QNetworkRequest request(url);
    // Redirects are not followed, so the request stays with the address that was built.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    const FetchResult result =
        co_await fetchData(request, QByteArrayLiteral("GET"), QByteArray(), FetchLimit::standard, FetchPolicy::control);
    if (!result.ok()) co_return std::nullopt;
    // The status is not judged: an error page simply does not decode.
    QImage image = QImage::fromData(result.body);
    if (image.isNull()) co_return std::nullopt;
    co_return image;
}

}  // namespace FaviconFetch

namespace FaviconPaint {

void paint(QPainter& p, const QRectF& r, const QString& title, const std::optional<QImage>& image)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (image) {
        QPainterPath clip;
        const double radius = FaviconLook::cornerRadius(r.width());
        clip.addRoundedRect(r, radius, radius);
        p.setClipPath(clip);
        // Fitted inside the tile without distortion and then centred: a 64 by 32 icon in a 32 by
        // 32 tile is drawn 32 by 16, with 8 free above and below.
        QSizeF s = image->size().scaled(r.size().toSize(), Qt::KeepAspectRatio);
        QRectF target(QPointF(), s);
        target.moveCenter(r.center());
        p.drawImage(target, *image);
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(FaviconLook::letterColor(title));
        p.drawEllipse(r);
        QFont f = p.font();
        // 45 percent of the height, cut to whole pixels: 32 gives 14. The lower bound is there
        // because Qt rejects a pixel size of zero.
        f.setPixelSize(qMax(1, int(r.height() * 0.45)));
        f.setWeight(QFont::Medium);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(r, Qt::AlignCenter, FaviconLook::letter(title));
    }
    p.restore();
}

}  // namespace FaviconPaint

FaviconView::FaviconView(QString url, QString title, int size, QWidget* parent)
    : QWidget(parent), m_url(std::move(url)), m_title(std::move(title)), m_size(size)
{
    setFixedSize(size, size);
    // The tile is decoration beside the title, which names the item itself.
    setAccessibleName(tr("Site icon"));
}

void FaviconView::setItem(const QString& url, const QString& title)
{
    if (url == m_url && title == m_title) return;
    // Compared before m_url is overwritten. A new title or another path on the same host keeps the
    // icon, while a new host drops it so the old site's icon is not shown.
    const bool sameSite = FaviconCache::host(url) == FaviconCache::host(m_url);
    m_url = url;
    m_title = title;
    if (!sameSite) m_image.reset();
    update();
    // A hidden tile waits for showEvent to load.
    if (isVisible()) loadIfNeeded();
}

void FaviconView::loadIfNeeded()
{
    // A failed fetch leaves m_image empty, so the next show or item change tries again.
    if (m_image) return;
    loadFavicon();
}

void FaviconView::loadFavicon()
{
    const std::optional<QString> host = FaviconFetch::fetchableHost(m_url);
    if (!host) return;
    if (std::optional<QImage> cached = FaviconImages::shared().image(*host)) {
        m_image = std::move(cached);
        update();
        return;
    }
    const std::optional<QUrl> address = FaviconFetch::requestUrl(API::shared().baseUrl(), *host);
    if (!address) return;
    // Not cancelled with the tile: a late icon still fills the cache for the next tile.
    [](QPointer<FaviconView> self, QUrl address, QString host) -> QCoro::Task<void> {
        // Everything used after this suspension is a parameter, which lives in the coroutine
        // frame. Captures would be gone with the temporary lambda.
        std::optional<QImage> image = co_await FaviconFetch::fetch(address);
        if (!image) co_return;
        FaviconImages::shared().insert(host, *image);
        // The host is worked out again because setItem may have changed the link during the fetch.
        if (self && FaviconFetch::fetchableHost(self->m_url) == host) {
            self->m_image = std::move(image);
            self->update();
        }
    }(QPointer<FaviconView>(this), *address, *host);
}

void FaviconView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    FaviconPaint::paint(p, QRectF(rect()), m_title, m_image);
}

void FaviconView::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    loadIfNeeded();
}

#include "moc_FaviconView.cpp"
