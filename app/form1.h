// The main window: its controls, their places and starting states. It implements the window
// operations the handlers in terminal/ need and forwards each event to them in one line.
#pragma once

#include <QWidget>
#include <functional>

#include "send_box.h"  // txtenviar is used as a text box wherever the window is
#include "terminal.h"
#include "window.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QTextEdit;
class QTimer;
class TailLabel;
class LineWatcher;

class Form1 : public QWidget, public terminal::Window, public terminal::Desktop {
    Q_OBJECT

public:
    explicit Form1(serial::PortTable ports = serial::builtInPortTable(), QWidget* parent = nullptr);
    ~Form1() override;

    // Shows a failure to the user; the default is a modal warning box titled like the window.
    using MessageReporter = std::function<void(const QString& message)>;
    void setMessageReporter(MessageReporter reporter);

    // Opens the home page; the default asks the desktop for the user's browser.
    using PageOpener = std::function<void(const QString& url)>;
    void setPageOpener(PageOpener opener);

    // Asks whether to close the window although output is still queued; true closes it. The
    // default is a modal question box titled like the window.
    using CloseQuestion = std::function<bool(const QString& question)>;
    void setCloseQuestion(CloseQuestion question);

    // The two lines of Text1, each ended by CR LF.
    static QString attributionNote();

    // The handlers behind the controls, with the line they share.
    terminal::Terminal& terminal() { return terminal_; }

    // The controls, named as the rest of the program and the tests know them. Form1 owns them
    // through Qt's parent-child tree.
    QTextEdit* Text1;
    QTimer* Timer1;
    QPushButton* cmdenviar;
    QPushButton* cmdcon;
    QComboBox* cmbsel;
    SendBox* txtenviar;
    QGroupBox* Frame1;
    QLabel* Label1;
    TailLabel* lblmostrar;
    QLabel* Label3;
    QLabel* Label2;

    // terminal::Window
    std::u16string caption(terminal::Button button) const override;
    void setCaption(terminal::Button button, const std::u16string& caption) override;
    void setButtonVisible(terminal::Button button, bool visible) override;
    int chosenEntry() const override;
    std::u16string textToSend() const override;
    void setReceivedText(const std::u16string& text) override;
    void setLinkColour(terminal::LinkColour colour) override;
    void setTimerEnabled(bool enabled) override;
    std::intptr_t nativeHandle() const override;

    // terminal::Desktop
    void report(const std::u16string& message) override;
    void openPage(const std::string& url, std::intptr_t owner) override;
    void watchWritable(std::intptr_t waitHandle) override;
    bool watchReadable(std::intptr_t waitHandle) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Output still queued after a short drain is lost only if the user says so.
    void closeEvent(QCloseEvent* event) override;
    // Moves over the window's bare surface, and Label1's moves and clicks.
    void mouseMoveEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createSendSide();
    void createReceiveSide();
    void createPortFrame(const serial::PortTable& ports);
    void createNote();
    void createLink();
    void initFocus();
    void initMouseTracking();
    void initConnections();
    void fitLinkFont();
    QPushButton* button(terminal::Button which) const;
    void drainQueuedOutput();
    bool askToClose(std::size_t unsent);

    MessageReporter reporter_;
    PageOpener pageOpener_;
    CloseQuestion closeQuestion_;
    bool closing_ = false;  // while a close waits for the line or for the user's answer
    bool linkPressed_ = false;
    LineWatcher* writeWatcher_;
    LineWatcher* readWatcher_;
    terminal::Terminal terminal_;
};
