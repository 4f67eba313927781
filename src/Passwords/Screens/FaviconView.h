#pragma once

// The site tile of a password: the site's icon when the server's icon service knows one,
// otherwise a coloured circle with the first letter of the title. Icons are kept in one
// process-wide in-memory cache keyed by host, so a host is asked for once while its icon stays
// cached; failures are not remembered and end quietly with the letter circle.
//
// The icon is only ever asked of the API server (never of the site itself), for a public host
// name only, with the host percent-encoded into the query and redirects refused: a redirect
// would lead the request to a place the server did not vouch for.

#include <QCache>
#include <QColor>
#include <QImage>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

namespace FaviconLook {
// The first user-perceived character of the title in capitals (full Unicode mapping, so one
// character may become several); "?" for an empty title.
QString letter(const QString& title);
// One of the five letter colours, picked by a fixed hash of the title: one title has one colour
// in every run and on every device.
QColor letterColor(const QString& title);
int letterColorIndex(const QString& title);
inline double cornerRadius(double size) { return size * 0.2; }
}  // namespace FaviconLook

// The icons found so far, by host; at most 100 entries. GUI thread.
class FaviconImages {
public:
    static FaviconImages& shared();
    std::optional<QImage> image(const QString& host) const;
    void insert(const QString& host, const QImage& image);
    void clear();

private:
    QCache<QString, QImage> m_cache{100};
};

namespace FaviconFetch {
// The icon service's address for a host under the API base, the host percent-encoded; nothing
// when the result is no valid address.
std::optional<QUrl> requestUrl(const QUrl& apiBase, const QString& host);
// The host a tile asks for, or nothing when no request may be made for the link (empty, no
// host, a local, reserved or numeric host).
std::optional<QString> fetchableHost(const QString& link);
// Fetches and decodes one icon: at most 1,048,576 bytes, no redirects; nothing on any failure.
QCoro::Task<std::optional<QImage>> fetch(QUrl url);
// Every request address, as it is sent (tests watch it); empty: none watched.
using RequestSpy = std::function<void(const QUrl&)>;
void setRequestSpy(RequestSpy spy);
}  // namespace FaviconFetch

class FaviconView : public QWidget {
    Q_OBJECT
public:
    FaviconView(QString url, QString title, int size, QWidget* parent = nullptr);

    void setItem(const QString& url, const QString& title);
    const QString& url() const { return m_url; }
    const QString& title() const { return m_title; }
    bool hasImage() const { return m_image.has_value(); }
    // Starts the lookup unless an image is already shown (runs whenever the tile is shown).
    void loadIfNeeded();

    QSize sizeHint() const override { return {m_size, m_size}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent* e) override;

private:
    void loadFavicon();

    QString m_url;
    QString m_title;
    int m_size;
    std::optional<QImage> m_image;
};

// Paints the tile into a rectangle (list rows draw it without a widget).
namespace FaviconPaint {
void paint(QPainter& p, const QRectF& r, const QString& title, const std::optional<QImage>& image);
}
