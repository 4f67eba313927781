#pragma once

// The symbol and text of one Nearby status, with the button to the system's Bluetooth settings
// where the status asks for it. Side by side when the width allows, else stacked.

#include "Nearby/NearbyStatus.h"

#include <QWidget>

class QBoxLayout;
class QLabel;
class QPushButton;

class NearbyStatusLine final : public QWidget {
    Q_OBJECT
public:
    explicit NearbyStatusLine(const NearbyStatusLook& look, QWidget* parent = nullptr);
    void setLook(const NearbyStatusLook& look);
    const NearbyStatusLook& look() const { return m_look; }

    QLabel* symbolLabel() const { return m_symbol; }
    QLabel* textLabel() const { return m_text; }
    QPushButton* settingsButton() const { return m_button; }
    bool isStacked() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange(int width);

    NearbyStatusLook m_look;
    QBoxLayout* m_layout = nullptr;
    QWidget* m_label = nullptr;
    QLabel* m_symbol = nullptr;
    QLabel* m_text = nullptr;
    QPushButton* m_button = nullptr;
};
