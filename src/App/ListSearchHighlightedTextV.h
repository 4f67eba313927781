#pragma once

// A list row's text with every search token highlighted: black text on the system yellow at
// 78 % wherever a token occurs (case-insensitively, each distinct token once). One line.

#include "Records/ListSearch.h"

#include <QStringList>
#include <QWidget>

class ListSearchHighlightedTextV : public QWidget {
    Q_OBJECT
public:
    ListSearchHighlightedTextV(QString text, QStringList searchTokens, QWidget* parent = nullptr);

    void setText(const QString& text);
    void setSearchTokens(const QStringList& tokens);
    const QString& text() const { return m_text; }
    const QList<SearchHit>& hits() const { return m_hits; }
    static QColor highlightBackground(const QPalette& palette);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_text;
    QStringList m_tokens;
    QList<SearchHit> m_hits;
};
