// The floor for start-up and memory: the same fixed window built the plainest way, with stock
// Qt widgets of the same kinds at the same places. It opens the line at start and makes one
// non-blocking read() every 60 ms into the receive label; nothing else.
//
//   plain_floor DEVICE [--note-in-arial]
//
// With --note-in-arial the note takes the one font the window fixes, Arial at 8.25 pt, which
// costs a font match and a second font file before the first frame.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <cstring>

namespace {

class PlainWindow : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.drawLine(232, 72, 264, 72);
        painter.drawLine(256, 64, 264, 72);
        painter.drawLine(264, 72, 256, 80);
    }
};

template <typename Widget>
Widget* place(QWidget* parent, int x, int y, int width, int height) {
    auto* widget = new Widget(parent);
    widget->setGeometry(x, y, width, height);
    return widget;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const int line = argc > 1 ? open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK) : -1;
    termios raw{};
    if (line >= 0 && tcgetattr(line, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(line, TCSANOW, &raw);
    }

    PlainWindow window;
    window.setWindowTitle(QStringLiteral("vintrala.example - Vintrala V 0.1"));
    window.setFixedSize(501, 216);
    place<QLabel>(&window, 24, 8, 105, 17)->setText(QStringLiteral("Enviar"));
    place<QLineEdit>(&window, 24, 24, 185, 97);
    place<QPushButton>(&window, 216, 88, 65, 33)->setText(QStringLiteral("ENVIAR"));
    place<QLabel>(&window, 288, 8, 105, 17)->setText(QStringLiteral("Recibido"));
    auto* received = place<QLabel>(&window, 288, 24, 185, 97);
    place<QLabel>(&window, 328, 192, 105, 17)->setText(QStringLiteral("vintrala.example"));
    place<QGroupBox>(&window, 24, 128, 169, 81)->setTitle(QStringLiteral("Puerto"));
    auto* ports = place<QComboBox>(&window, 40, 144, 129, 21);
    ports->setEditable(true);
    ports->addItems({"COM1", "COM2", "COM3", "COM4", "COM5", "COM6"});
    place<QPushButton>(&window, 40, 168, 129, 33)->setText(QStringLiteral("CONECTAR"));
    auto* note = place<QTextEdit>(&window, 280, 136, 193, 49);
    if (argc > 2 && std::strcmp(argv[2], "--note-in-arial") == 0) {
        QFont arial(QStringLiteral("Arial"));
        arial.setPointSizeF(8.25);
        note->setFont(arial);
    }
    note->setPlainText(
        QStringLiteral("Basado en el proyecto explicativo de \r\n"
                       "vintrala.example y su vídeo\r\n"));

    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        char bytes[4096];
        const ssize_t count = read(line, bytes, sizeof bytes);
        if (count > 0) {
            received->setText(QString::fromLatin1(bytes, count));
        }
    });
    poll.start(60);
    window.show();
    return app.exec();
}
