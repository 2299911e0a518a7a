// The main window: its controls, their places and starting states. The behaviour behind the
// controls lives in terminal/.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "serial_port.h"
#include "text_decoder.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
#ifdef _WIN32
class QWinEventNotifier;
using WriteNotifier = QWinEventNotifier;
#else
class QSocketNotifier;
using WriteNotifier = QSocketNotifier;
#endif
class QTextEdit;
class QTimer;
class TailLabel;

class Form1 : public QWidget {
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
    // "http://" and the home-page address.
    static QString homePageUrl();

    // The controls, named as the rest of the program and the tests know them. Form1 owns them
    // through Qt's parent-child tree.
    QTextEdit* Text1;
    QTimer* Timer1;
    QPushButton* cmdenviar;
    QPushButton* cmdcon;
    QComboBox* cmbsel;
    QLineEdit* txtenviar;
    serial::SerialPort puerto;
    QGroupBox* Frame1;
    QLabel* Label1;
    TailLabel* lblmostrar;
    QLabel* Label3;
    QLabel* Label2;

    // The two lines of Text1, each ended by CR LF.
    static QString attributionNote();

    static const QString kConnectCaption;     // "CONECTAR": disconnected
    static const QString kDisconnectCaption;  // "DESCONECTAR": connected

    // The window's own two values: replaced whole by each send and each poll.
    QString lastSentText;
    QString lastReceivedText;

public slots:
    // Click of cmdcon: connects or disconnects, as its caption says.
    void toggleConnection();
    // Click of cmdenviar: the whole text of txtenviar goes out as UTF-8, with nothing added.
    void sendText();
    // Timer of Timer1: what arrived since the last tick replaces what lblmostrar shows.
    void pollReceived();
    // Click of Label1.
    void openHomePage();

public:
    // The part of a tick after the read: decode, keep as the last received text, show it.
    void takeReceived(std::string_view bytes);

protected:
    void paintEvent(QPaintEvent* event) override;
    // Moves over the window's bare surface, and Label1's moves and clicks.
    void mouseMoveEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void connectPort();
    // The one way out of the connected look; returns the bytes that could not be sent in time.
    std::size_t disconnectPort();
    // The device went away: disconnect as the button does, then say so once.
    void dropLostLine(const serial::Error& error);
    void writeQueuedOutput();
    void watchForWritable();
    void report(const QString& message);

    MessageReporter reporter_;
    PageOpener pageOpener_;
    bool linkPressed_ = false;
    terminal::TextDecoder decoder_;
    // Set while output waits for the line to take it.
    std::unique_ptr<WriteNotifier> writeNotifier_;
};
