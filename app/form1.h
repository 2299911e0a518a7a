// The main window: its controls, their places and starting states. The behaviour behind the
// controls lives in terminal/.
#pragma once

#include <QWidget>
#include <functional>

#include "serial_port.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;
class QTimer;

class Form1 : public QWidget {
    Q_OBJECT

public:
    explicit Form1(serial::PortTable ports = serial::builtInPortTable(), QWidget* parent = nullptr);
    ~Form1() override;

    // Shows a failure to the user; the default is a modal warning box titled like the window.
    using MessageReporter = std::function<void(const QString& message)>;
    void setMessageReporter(MessageReporter reporter);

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
    QLabel* lblmostrar;
    QLabel* Label3;
    QLabel* Label2;

    // The two lines of Text1, each ended by CR LF.
    static QString attributionNote();

    static const QString kConnectCaption;     // "CONECTAR": disconnected
    static const QString kDisconnectCaption;  // "DESCONECTAR": connected

public slots:
    // Click of cmdcon: connects or disconnects, as its caption says.
    void toggleConnection();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void connectPort();
    // The one way out of the connected look.
    void disconnectPort();
    void report(const QString& message);

    MessageReporter reporter_;
};
