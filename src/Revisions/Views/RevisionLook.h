#pragma once

// Colours, fonts and symbols of the revision screens. The standard green and red follow the
// palette's light or dark appearance; the symbols not drawn by the detail area's own set are
// drawn here as simple vector shapes.

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

class QPainter;
class QRectF;

namespace RevisionLook {

bool isDark(const QWidget* w);
QColor green(const QWidget* w);
QColor red(const QWidget* w);
QColor orange();
QColor separator(const QWidget* w);
// The monospaced system font at a point size.
QFont mono(const QWidget* w, double pointSize);

// Draws a symbol: "checkmark.circle", "clock.arrow.circlepath", "exclamationmark.triangle",
// "exclamationmark.shield", "doc.text", "arrow.uturn.backward", "person", "key", "eye",
// "eye.slash", and every name the detail area draws.
void paintSymbol(QPainter& p, const QRectF& r, const QString& name, const QColor& color);

}  // namespace RevisionLook

// A widget showing one symbol, centred, in a colour (the secondary colour when none is set).
class RevisionSymbol : public QWidget {
    Q_OBJECT
public:
    RevisionSymbol(QString name, int size, QWidget* parent = nullptr);
    void setSymbol(const QString& name);
    void setColor(const QColor& c);
    const QString& symbol() const { return m_name; }
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_name;
    int m_size;
    QColor m_color;
};
