#pragma once

// The banner column drawn over the main window's top-trailing corner: one toast card per banner
// of the queue, oldest at the top. A click on a card dismisses it.

#include "Platform/MsgBannerCenter.h"

#include <QWidget>

class QVBoxLayout;

class ToastCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxWidth = 320;
    ToastCard(const MsgBannerPayload& payload, QWidget* parent = nullptr);
    const MsgBannerPayload& payload() const { return m_payload; }
    // What a click does: asks for the card's banner to go.
    void dismiss();
    static QColor styleColor(MsgBannerStyle style);
    // The message as it fits in at most two lines of `width` with `font`: whole when it fits,
    // else cut after a word of the second line with "…".
    static QString twoLines(const QString& message, const QFont& font, int width);

Q_SIGNALS:
    void dismissRequested(const QUuid& id);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    MsgBannerPayload m_payload;
};

class MsgBannerView : public QWidget {
    Q_OBJECT
public:
    explicit MsgBannerView(MsgBannerCenter& center, QWidget* parent = nullptr);
    QList<ToastCard*> cards() const;

private:
    void rebuild();
    MsgBannerCenter& m_center;
    QVBoxLayout* m_layout;
};
