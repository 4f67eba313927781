#pragma once

// The floating bar of the in-detail search over the target tab, and the short-lived badge under
// it that shows the current match or that nothing matched.

#include "Tabs/DetailSearchState.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QToolButton;

class DetailSearchBar : public QWidget {
    Q_OBJECT
public:
    DetailSearchBar(DetailSearchState* state, QString tabId, QWidget* parent = nullptr);

    const QString& tabId() const { return m_tabId; }
    QLineEdit* field() const { return m_field; }
    QLabel* counter() const { return m_counter; }
    QToolButton* previousButton() const { return m_prev; }
    QToolButton* nextButton() const { return m_next; }
    QToolButton* closeButton() const { return m_close; }
    // The counter's text: "3 / 7", or "0 / 0" without matches.
    static QString counterText(const DetailSearchState::Result& r);

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void refresh();
    void focusField();

    DetailSearchState* m_state;
    QString m_tabId;
    QLineEdit* m_field;
    QLabel* m_counter;
    QToolButton* m_prev;
    QToolButton* m_next;
    QToolButton* m_close;
};

class DetailSearchFeedback : public QWidget {
    Q_OBJECT
public:
    explicit DetailSearchFeedback(QWidget* parent = nullptr);
    void setResult(const DetailSearchState::Result& r);
    // "3 / 7", or "No matching items" without matches.
    static QString text(const DetailSearchState::Result& r);
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    DetailSearchState::Result m_result;
};
