#pragma once

// The focus ring that the screens put around the control with the keyboard, where the style
// draws no focus of its own or one too faint to see.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

// A ring in the palette's highlight colour around the control that has the keyboard, anywhere
// inside `scope` (dialogs of their own are not marked). Flat buttons, segments, check boxes and
// selectable values draw no focus of their own in this style, or one too faint to see in the
// dark; the ring shows where a Space or Return lands, whatever the control and the palette.
// It stands just outside the control (inside its edge where the control fills what holds it
// up to the scope) and never takes a click.
class FocusMarks : public QObject {
    Q_OBJECT
public:
    explicit FocusMarks(QWidget* scope);
    // The control marked now, or null.
    QWidget* marked() const { return m_target; }
    // The ring's widget, or null while nothing is marked.
    QWidget* ring() const { return m_ring; }
    static constexpr int ringWidth = 2;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow(QWidget* focus);
    void place();
    void placeOnce();
    // The containers between the control and the ring's holder, whose moves move the ring.
    void watchHolders(const QList<QWidget*>& holders);

    QPointer<QWidget> m_scope;
    QPointer<QWidget> m_target;
    QPointer<QWidget> m_ring;  // a child of the control's closest holder with room: it scrolls and clips with it
    QList<QPointer<QWidget>> m_holders;
    bool m_placing = false;
    bool m_placeAgain = false;
};

