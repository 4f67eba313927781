#pragma once

// Buttons and toggles with hover feedback (HoverStyles.h): a plain, link, bordered, prominent or
// destructive button whose label is an optional symbol and an optional text, and a switch or
// checkbox toggle. Each shows the pointing-hand cursor while enabled in the active window.

#include "App/HoverStyles.h"

#include <QAbstractButton>

class HoverButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit HoverButton(HoverStyle style, QWidget* parent = nullptr);

    HoverStyle hoverStyle() const { return m_style; }
    // The symbol drawn before the text, at the given point size (empty: none).
    void setSymbol(const QString& name, double pointSize = 12);
    const QString& symbol() const { return m_symbol; }
    // The label's colour (symbol and text); invalid: the style's text colour or the palette's.
    void setLabelColor(const QColor& c);
    // The symbol's own colour, when it differs from the text's.
    void setSymbolColor(const QColor& c);
    void setTint(const QColor& tint);
    void setLabelFont(double pointSize, QFont::Weight weight = QFont::Normal);
    // Extra padding around the label and a minimum label width (the designs' frames).
    void setLabelPadding(const QMargins& m);
    void setMinimumLabelWidth(int w);
    // A plain button's label may sit on a fill of its own (the sidebar's update entry).
    void setLabelBackground(const QColor& fill, double radius);

    bool isHovered() const { return m_hover->isHovered(); }
    HoverLook currentLook() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor labelColor(const HoverLook& look) const;

    HoverStyle m_style;
    QString m_symbol;
    double m_symbolSize = 12;
    QColor m_labelColor;
    QColor m_symbolColor;
    QColor m_tint;
    QMargins m_labelPadding;
    int m_minLabelWidth = 0;
    QColor m_labelFill;
    double m_labelRadius = 0;
    HoverCursor* m_hover;
};

// A toggle in the switch or checkbox style: the platform-like control and its text, dimmed to
// 0.8 while hovered.
class HoverToggle : public QAbstractButton {
    Q_OBJECT
public:
    HoverToggle(HoverStyle style, const QString& text, QWidget* parent = nullptr);
    bool isHovered() const { return m_hover->isHovered(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    HoverStyle m_style;
    HoverCursor* m_hover;
};
