#pragma once

// The state views of the revision panes, each filling its space with a centred column: loading,
// no history, an error with "Try Again", a placeholder text; and the one-line hint that a
// version could not be verified.

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

class RevisionLoadingView : public QWidget {
    Q_OBJECT
public:
    explicit RevisionLoadingView(QWidget* parent = nullptr);
};

class RevisionEmptyView : public QWidget {
    Q_OBJECT
public:
    explicit RevisionEmptyView(QWidget* parent = nullptr);
};

class RevisionErrView : public QWidget {
    Q_OBJECT
public:
    RevisionErrView(const QString& error, std::function<void()> onRetry, QWidget* parent = nullptr);
    QPushButton* retryButton() const { return m_retry; }

private:
    QPushButton* m_retry;
};

class RevisionPlaceholderView : public QWidget {
    Q_OBJECT
public:
    explicit RevisionPlaceholderView(const QString& text, QWidget* parent = nullptr);
    QString text() const;

private:
    QLabel* m_label;
};

// The "No changes" state of a diff (a check mark in a circle above the text).
class RevisionNoChangesView : public QWidget {
    Q_OBJECT
public:
    explicit RevisionNoChangesView(QWidget* parent = nullptr);
};

class RevisionUnverifiedHint : public QWidget {
    Q_OBJECT
public:
    explicit RevisionUnverifiedHint(QWidget* parent = nullptr);
};

// A centred column: a symbol over a secondary text (and whatever follows), spacing as given.
QWidget* revisionStateColumn(QWidget* host, const QString& symbol, int symbolSize, const QColor& symbolColor,
                             const QString& text, int spacing, QLabel** label = nullptr);
