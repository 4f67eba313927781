#pragma once

// The tags settings screen: one editable row per tag, in list order. The user adds tags (the
// button or Ctrl+N while the screen has the focus), renames them in place (Return or leaving the
// field commits; an empty or unchanged name is put back), picks their colour from the palette,
// deletes them (at once, no question) and drags rows into a new order (or moves the focused row
// with Alt+Up and Alt+Down). The order is the order of the window's tag-filter chords. While the
// list is being saved the header says so.
//
// Hosting: createTagsSettingsPage() gives the page as the settings window and the main window's
// Tags section show it (at most 560 wide, at the leading edge), over the shared tag manager.

#include <QHash>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class TagRowEditView;
class TagsMgr;
class TagsSettingsVM;
struct Tag;

// The page for a settings window or the main window's Tags section. `refresher` replaces how
// opening the page reloads the tag list (empty: from the server, by the shared manager).
QWidget* createTagsSettingsPage(QWidget* parent = nullptr, std::function<void()> refresher = {});

class TagsSettingsView : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxPageWidth = 560;

    // `tags` nullptr: the shared manager.
    explicit TagsSettingsView(TagsMgr* tags = nullptr, QWidget* parent = nullptr);
    ~TagsSettingsView() override;

    TagsSettingsVM& viewModel() const { return *m_vm; }
    QPushButton* addButton() const { return m_add; }
    QLabel* savingLabel() const { return m_saving; }
    QLabel* emptyLabel() const { return m_empty; }
    QScrollArea* list() const { return m_scroll; }
    // The rows in list order.
    QList<TagRowEditView*> rows() const;
    TagRowEditView* row(const QString& tagId) const { return m_rows.value(tagId); }
    // Where a drop at `y` (in the list's content coordinates) would put the dragged rows.
    int dropOffsetAt(int y) const;

protected:
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void syncRows();
    void focusNewRow();
    void showDropLine(int offset);

    TagsSettingsVM* m_vm;
    QPushButton* m_add;
    QLabel* m_saving;
    QLabel* m_empty;
    QScrollArea* m_scroll;
    QWidget* m_content;
    QVBoxLayout* m_rowsLayout;
    QWidget* m_dropLine;
    QHash<QString, TagRowEditView*> m_rows;
    QList<TagRowEditView*> m_order;
};

// One tag's row: colour menu, name field, delete button, and the handle that drags the row.
class TagRowEditView : public QWidget {
    Q_OBJECT
public:
    static inline const char* dragMime = "application/x-mirvanta-tag-row";

    TagRowEditView(TagsSettingsVM& vm, const Tag& tag, QWidget* parent = nullptr);
    const QString& tagId() const { return m_id; }
    // The tag as the list has it now: the field follows the name unless it is being edited.
    void setTag(const Tag& tag);
    void setAlternate(bool alternate);
    void setOffset(int offset) { m_offset = offset; }
    int offset() const { return m_offset; }

    QToolButton* colorButton() const { return m_color; }
    QLineEdit* nameField() const { return m_name; }
    QToolButton* deleteButton() const { return m_delete; }
    QWidget* dragHandle() const { return m_handle; }
    const QString& color() const { return m_colorText; }

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void commitName();
    void rebuildColorMenu();

    TagsSettingsVM& m_vm;
    QString m_id;
    QString m_tagName;
    QString m_colorText;
    int m_offset = 0;
    bool m_alternate = false;
    QWidget* m_handle;
    QToolButton* m_color;
    QLineEdit* m_name;
    QToolButton* m_delete;
    QPoint m_pressAt;
};
