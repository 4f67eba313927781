#pragma once

// The tag picker of the note, password and spreadsheet editors: every tag of the user's list as
// a toggleable chip in a wrapping layout, editing the tag ids of the item being edited. With no
// tags it shows a hint instead. The picker never changes the tag list.
//
// The editor owns the id list; the picker holds a copy, replaces it on each toggle and reports
// the new list:
//
//     auto* picker = new TagPickerView(TagsMgr::shared(), form);
//     picker->setSelected(item.tags);                       // when the editor loads the item
//     connect(picker, &TagPickerView::selectedChanged, form,
//             [form](const QStringList& ids) { form->setTagIds(ids); });
//
// Ids in the list that name no tag are neither shown nor removed.

#include <QStringList>
#include <QWidget>

class FlowLayout;
class QLabel;
class TagChip;
class TagsMgr;

class TagPickerView : public QWidget {
    Q_OBJECT
public:
    explicit TagPickerView(TagsMgr& tags, QWidget* parent = nullptr);

    const QStringList& selected() const { return m_selected; }
    // Replaces the list without reporting it back.
    void setSelected(const QStringList& ids);
    // The list after pressing the chip of `id`: its first occurrence removed, or the id appended.
    static QStringList toggled(QStringList ids, const QString& id);

    QList<TagChip*> chips() const { return m_chips; }
    QLabel* hint() const { return m_hint; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

Q_SIGNALS:
    void selectedChanged(const QStringList& ids);

private:
    void rebuild();
    void refreshChecks();

    TagsMgr& m_mgr;
    QStringList m_selected;
    QLabel* m_hint;
    QWidget* m_flowHolder;
    FlowLayout* m_flow;
    QList<TagChip*> m_chips;
};
