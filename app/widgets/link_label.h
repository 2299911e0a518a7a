// A label that stands for a web link. It never takes the focus; screen readers see it as a link
// with one action, «Abrir», which asks for the page as a click does.
#pragma once

#include <QLabel>

class LinkLabel : public QLabel {
    Q_OBJECT

public:
    explicit LinkLabel(QWidget* parent = nullptr);

    // The name of the action a screen reader offers.
    static QString openActionName();

    // Asks for the page, as the assistive action does.
    void open() { emit openRequested(); }

signals:
    void openRequested();
};
