#include "form1.h"

#include <QComboBox>
#include <QDirIterator>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <limits>

#include "build_config.h"
#include "tail_label.h"
#include "write_notifier.h"

const QString Form1::kConnectCaption = QStringLiteral("CONECTAR");
const QString Form1::kDisconnectCaption = QStringLiteral("DESCONECTAR");

namespace {

constexpr int kClientWidth = 501;
constexpr int kClientHeight = 216;
constexpr auto kPollInterval = std::chrono::milliseconds(60);

QString homePage() {
    return QString::fromLatin1(build_config::kHomePage);
}

// Every size the build put in the resources, so the list lives only in the build.
QIcon applicationIcon() {
    QIcon icon;
    QDirIterator sizes(QStringLiteral(":/icons/hicolor"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (sizes.hasNext()) {
        icon.addFile(sizes.next() + QStringLiteral("/apps/vintrala.png"));
    }
    return icon;
}

QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, QRect place) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);  // never guess rich text
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setGeometry(place);
    return label;
}

QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption, QRect place) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);  // Enter in another control must never press a button
    button->setDefault(false);
    button->setGeometry(place);
    return button;
}

void paintWhite(QWidget* widget) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Window, Qt::white);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

}  // namespace

Form1::Form1(serial::PortTable ports, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      puerto(std::move(ports)) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(homePage() + QStringLiteral(" - Vintrala V 0.1"));
    setWindowIcon(applicationIcon());
    setFixedSize(kClientWidth, kClientHeight);

    // Created bottom first: the labels and the frame lie on the window's surface, and the
    // windowed controls are drawn above them where they meet.
    Label2 = makeLabel(this, "Label2", QStringLiteral("Enviar"), {24, 8, 105, 17});
    Label3 = makeLabel(this, "Label3", QStringLiteral("Recibido"), {288, 8, 105, 17});
    Label1 = makeLabel(this, "Label1", homePage(), {328, 192, 105, 17});
    lblmostrar = new TailLabel(this);
    lblmostrar->setObjectName(QStringLiteral("lblmostrar"));
    lblmostrar->setGeometry(288, 24, 185, 97);
    lblmostrar->setFrameStyle(QFrame::Box | QFrame::Plain);
    lblmostrar->setLineWidth(1);
    paintWhite(lblmostrar);

    Frame1 = new QGroupBox(QStringLiteral("Puerto"), this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setGeometry(24, 128, 169, 81);

    txtenviar = new QLineEdit(this);
    txtenviar->setObjectName(QStringLiteral("txtenviar"));
    txtenviar->setGeometry(24, 24, 185, 97);
    txtenviar->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    txtenviar->setMaxLength(std::numeric_limits<int>::max());

    cmbsel = new QComboBox(this);
    cmbsel->setObjectName(QStringLiteral("cmbsel"));
    cmbsel->setEditable(true);
    cmbsel->setInsertPolicy(QComboBox::NoInsert);  // the list stays COM1..COM6
    cmbsel->setGeometry(40, 144, 129, 21);
    for (int item = 0; item < static_cast<int>(serial::kPortCount); ++item) {
        cmbsel->addItem(QStringLiteral("COM%1").arg(item + 1), item);
        cmbsel->setItemData(item, QString::fromStdString(puerto.devicePathOf(item + 1)),
                            Qt::ToolTipRole);
    }
    cmbsel->setCurrentIndex(-1);
    cmbsel->setEditText(QString(34, QLatin1Char('-')));

    cmdcon = makeButton(this, "cmdcon", kConnectCaption, {40, 168, 129, 33});
    cmdenviar = makeButton(this, "cmdenviar", QStringLiteral("ENVIAR"), {216, 88, 65, 33});
    cmdenviar->hide();

    Text1 = new QTextEdit(this);
    Text1->setObjectName(QStringLiteral("Text1"));
    Text1->setGeometry(280, 136, 193, 49);
    Text1->setFrameStyle(QFrame::NoFrame);
    Text1->setReadOnly(true);
    Text1->setFocusPolicy(Qt::NoFocus);  // a note, not an input: it stays out of the Tab cycle
    Text1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Text1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QFont noteFont(QStringLiteral("Arial"));
    noteFont.setStyleHint(QFont::SansSerif);
    noteFont.setPointSizeF(8.25);
    noteFont.setWeight(QFont::Normal);
    Text1->setFont(noteFont);
    paintWhite(Text1->viewport());
    Text1->setPlainText(attributionNote());
    Text1->selectAll();
    Text1->setAlignment(Qt::AlignHCenter);
    Text1->moveCursor(QTextCursor::Start);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(kPollInterval);

    setTabOrder(txtenviar, cmbsel);
    setTabOrder(cmbsel, cmdcon);
    setTabOrder(cmdcon, cmdenviar);
    txtenviar->setFocus();

    // Moves with no button held reach only widgets that track the mouse. The other controls
    // must keep theirs: a move they do not use would otherwise pass to the window and turn the
    // link blue.
    setMouseTracking(true);
    Label1->setMouseTracking(true);
    Label1->setCursor(Qt::PointingHandCursor);
    Label1->installEventFilter(this);
    for (QWidget* control :
         std::initializer_list<QWidget*>{Text1, cmdenviar, cmdcon, cmbsel, txtenviar, Frame1,
                                         Label1, lblmostrar, Label3, Label2}) {
        control->setAttribute(Qt::WA_NoMousePropagation);
    }

    connect(cmdcon, &QPushButton::clicked, this, &Form1::toggleConnection);
    connect(cmdenviar, &QPushButton::clicked, this, &Form1::sendText);
    connect(Timer1, &QTimer::timeout, this, &Form1::pollReceived);
}

Form1::~Form1() = default;

QString Form1::attributionNote() {
    return QStringLiteral("Basado en el proyecto explicativo de \r\n") + homePage() +
           QStringLiteral(" y su vídeo\r\n");
}

void Form1::setMessageReporter(MessageReporter reporter) {
    reporter_ = std::move(reporter);
}

void Form1::report(const QString& message) {
    if (reporter_) {
        reporter_(message);
        return;
    }
    QMessageBox::warning(this, windowTitle(), message);
}

void Form1::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // The arrow between the halves: Line1 the shaft, Line2 and Line3 the head.
    QPainter painter(this);
    painter.setPen(QPen(palette().color(QPalette::WindowText), 1));
    painter.drawLine(232, 72, 264, 72);
    painter.drawLine(256, 64, 264, 72);
    painter.drawLine(264, 72, 256, 80);
}
