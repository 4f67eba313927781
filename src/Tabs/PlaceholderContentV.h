#pragma once

// The pane's own content for item tabs whose screens are not registered: the item's title and
// main fields, the actions the pane wires for the kind, and for Markdown notes the text with the
// in-detail search. Secrets are never shown in the clear.

#include "Tabs/DetailTabContentV.h"
#include "Tabs/DetailTextSearch.h"

class QAbstractScrollArea;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class DetailScrollBridge;

class PlaceholderContentV : public DetailTabContentV {
    Q_OBJECT
public:
    explicit PlaceholderContentV(const DetailContentContext& context, QWidget* parent = nullptr);

    void setSearchInputs(const DetailSearchInputs& inputs) override;
    bool updateTab(const DetailTabType& tab) override;

    // The note text (Markdown tabs), or nullptr.
    QPlainTextEdit* textView() const { return m_text; }
    // The scroll area whose position the pane remembers.
    QAbstractScrollArea* scrollArea() const;
    const QList<TextMatch>& matches() const { return m_matches; }
    int currentMatch() const { return m_current; }
    QPushButton* button(const QString& objectName) const;

private:
    void buildNote();
    void buildFields();
    QPushButton* addAction(QLayout* row, const QString& name, const QString& text, const std::function<void()>& fn);
    void runSearch(std::optional<DetailSearchPlacement> placement, bool reveal);
    void highlight();
    void revealCurrent();
    bool isEditor() const;

    DetailContentContext m_ctx;
    QPlainTextEdit* m_text = nullptr;
    QScrollArea* m_scroll = nullptr;
    DetailSearchInputs m_inputs;
    bool m_hasInputs = false;
    QList<TextMatch> m_matches;
    int m_current = 0;
};
