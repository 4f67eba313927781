#pragma once

// The tag filter of the notes and passwords list headers: a borderless menu button that shows the
// filtering tag (its colour dot and name) or "Tags", and, while a filter is set, a clear button.
// The menu lists "Tags" (no filter) and every tag in list order, the current choice checked;
// choosing the filtering tag again clears the filter.
//
// The bar holds no state: it shows the manager's tags and active filter and writes only the
// active filter. With no tags at all it shows nothing (its parts hide, it takes no room).
//
// The first nine tag items show the window's tag-filter chords (Alt+1 to Alt+9 on Linux) as
// menu text only: the window's key router owns those chords and calls TagsMgr::toggleFilter, so
// the bar binds no shortcut of its own.
//
//     auto* bar = new TagFilterBarV(TagsMgr::shared(), header);
//     headerLayout->addWidget(bar);

#include <QToolButton>
#include <QWidget>

class QMenu;
class TagsMgr;

class TagFilterBarV : public QWidget {
    Q_OBJECT
public:
    explicit TagFilterBarV(TagsMgr& tags, QWidget* parent = nullptr);

    QToolButton* menuButton() const { return m_menuButton; }
    QToolButton* clearButton() const { return m_clear; }
    // The menu as it would open now (rebuilt from the manager).
    QMenu* menu() const;
    // The label's text: the filtering tag's name, or "Tags".
    QString labelText() const;

    static constexpr int labelMaxWidth = 90;

private:
    void refresh();
    void rebuildMenu();

    TagsMgr& m_mgr;
    QToolButton* m_menuButton;
    QToolButton* m_clear;
    QMenu* m_menu;
};
