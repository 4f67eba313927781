#pragma once

// Colours, fonts and symbols of the revision screens. The standard green and red follow the
// palette's light or dark appearance; the symbols not drawn by the detail area's own set are
// drawn here as simple vector shapes.

#include <QColor>
#include <QFont>
#include <QLabel>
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
// "exclamationmark.shield", "doc.text", "person", "key", and every name
// the detail area draws (among them "eye" and "eye.slash").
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

// A label in the primary or the secondary text colour (at an opacity) of the palette it is
// shown in; it follows palette changes (light and dark).
class RevisionLabel : public QLabel {
    Q_OBJECT
public:
    enum class Tone { primary, secondary };
    RevisionLabel(const QString& text, Tone tone, double opacity = 1.0, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* e) override;

private:
    void applyTone();
    Tone m_tone;
    double m_opacity;
    bool m_applying = false;
};

// A one-point line, or a filled band, in the separator colour of the current palette.
class RevisionDivider : public QWidget {
    Q_OBJECT
public:
    // `opacity` 1: a horizontal divider line; below 1: a band of that opacity behind content.
    explicit RevisionDivider(QWidget* parent = nullptr, double opacity = 1.0);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double m_opacity;
};
