// The main window: the controls of form1.ui, their places and starting states. It implements the
// window operations the terminal needs and forwards each event to it in one line.
#pragma once

#include <QColor>
#include <QWidget>
#include <memory>
#include <optional>

#include "taskbar_progress.h"
#include "terminal.h"
#include "window.h"

class QAction;
class QMenu;
class QPushButton;
class QTimer;

namespace Ui {
class Form1;
}

class Form1 : public QWidget, public terminal::Window {
    Q_OBJECT

public:
    // `desktop` is what the terminal reports to, asks and opens pages through; by default
    // message boxes owned by this window, the user's browser and Qt's event loop.
    explicit Form1(serial::PortTable ports = serial::builtInPortTable(),
                   std::unique_ptr<terminal::Desktop> desktop = nullptr, QWidget* parent = nullptr);
    ~Form1() override;

    // The two lines of Text1, each ended by CR LF.
    static QString attributionNote();

    // Bytes sent that have not reached the line yet.
    std::size_t waitingToBeSent() const { return terminal_.waitingToBeSent(); }
    // The program is being ended from outside: lets the line go at once; returns the bytes
    // thrown away.
    std::size_t hangUp() { return terminal_.hangUp(); }

    // terminal::Window
    std::u16string caption(terminal::Button button) const override;
    void setCaption(terminal::Button button, const std::u16string& caption) override;
    void setButtonVisible(terminal::Button button, bool visible) override;
    int chosenEntry() const override;
    std::u16string portFieldText() const override;
    std::u16string textToSend() const override;
    void setReceivedText(const std::u16string& text, std::string_view bytes) override;
    void setLinkColour(terminal::LinkColour colour) override;
    void setTimerEnabled(bool enabled) override;
    void setSaving(terminal::Saving state, const std::u16string& description) override;
    void setSendProgress(std::size_t sent, std::size_t total,
                         const std::u16string& description) override;
    std::intptr_t nativeHandle() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Moves over the window's bare surface, and Label1's moves and clicks.
    void mouseMoveEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void initControls(const serial::PortTable& ports);
    void initNote();
    void initMouseTracking();
    void initConnections();
    void fitFonts();
    void updateLinkColours();
    void paintLinkText();
    // The receive box's menu, and the send box's own with the receive box's entries after it.
    QMenu* receivedMenu(QWidget* parent) const;
    void showReceivedMenu();
    void showSendBoxMenu(QPoint globalPosition);
    // A menu asked for in the send box or on a button, by the mouse or the keyboard.
    bool menuAsked(QObject* watched, QEvent* event);
    QPushButton* button(terminal::Button which) const;

    std::unique_ptr<Ui::Form1> ui_;
    QTimer* timer1_;
    QAction* saveAction_;          // «Guardar lo recibido…», among the receive box's entries
    QString receivedDescription_;  // the receive box's own description, form1.ui's
    TaskbarProgress taskbarProgress_;
    bool linkPressed_ = false;
    bool iconGiven_ = false;            // set once the window has first been painted
    std::optional<QColor> linkColour_;  // none until the pointer first moves
    std::unique_ptr<terminal::Desktop> desktop_;
    terminal::Terminal terminal_;  // last: it closes the line before the rest goes
};
