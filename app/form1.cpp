#include "form1.h"

#include <qdrawutil.h>

#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QDirIterator>
#include <QEventLoop>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QTextEdit>
#include <QTimer>

#include "home_page.h"
#include "line_watcher.h"
#include "messages.h"
#include "page_opener.h"
#include "send_box.h"
#include "tail_label.h"

namespace {

constexpr int kClientWidth = 501;
constexpr int kClientHeight = 216;
constexpr auto kPollInterval = std::chrono::milliseconds(60);

QString homePage() {
    return QString::fromLatin1(terminal::kHomePage);
}

QString toQString(const std::u16string& text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

std::u16string toU16(const QString& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                          static_cast<std::size_t>(text.size()));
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

// The colours of text on a light surface, which a dark desktop theme must not replace where the
// surface is forced white: the style's own light defaults when it has them, else black on white
// with a blue selection.
QPalette lightSurfaceColours(const QWidget* widget) {
    const QPalette standard = widget->style()->standardPalette();
    const bool light = standard.color(QPalette::Base).lightness() > 200 &&
                       standard.color(QPalette::Text).lightness() < 80;
    QPalette colours;
    colours.setColor(QPalette::Text, light ? standard.color(QPalette::Text) : QColor(Qt::black));
    colours.setColor(QPalette::WindowText,
                     light ? standard.color(QPalette::WindowText) : QColor(Qt::black));
    colours.setColor(QPalette::Highlight,
                     light ? standard.color(QPalette::Highlight) : QColor(0x30, 0x8c, 0xc6));
    colours.setColor(QPalette::HighlightedText,
                     light ? standard.color(QPalette::HighlightedText) : QColor(Qt::white));
    return colours;
}

// A white surface with dark text, border and selection on it; every other colour follows the
// desktop theme.
void paintWhite(QWidget* widget) {
    const QPalette colours = lightSurfaceColours(widget);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Window, Qt::white);
    for (const QPalette::ColorRole role :
         {QPalette::Text, QPalette::WindowText, QPalette::Highlight, QPalette::HighlightedText}) {
        palette.setColor(role, colours.color(role));
    }
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

// A frame the way the classic desktop draws one: an etched line with the caption on its top
// border, the line running through the caption's middle.
class CaptionOnBorderFrame : public QGroupBox {
public:
    using QGroupBox::QGroupBox;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QFontMetrics metrics(font());
        const int lineY = metrics.height() / 2;
        qDrawShadeRect(&painter, rect().adjusted(0, lineY, 0, 0), palette(), true, 1, 0);
        const QRect caption(kCaptionLeft, 0, metrics.horizontalAdvance(title()) + 2 * kCaptionGap,
                            metrics.height());
        painter.fillRect(caption, palette().color(QPalette::Window));
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(caption, Qt::AlignCenter, title());
    }

private:
    static constexpr int kCaptionLeft = 6;
    static constexpr int kCaptionGap = 2;
};

}  // namespace

// No minimise or maximise box; on Windows the fixed-size hint makes the border a thin line
// without a sizing frame.
Form1::Form1(serial::PortTable ports, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      writeWatcher_(new LineWatcher(LineWatcher::Wait::Writable, this)),
      readWatcher_(new LineWatcher(LineWatcher::Wait::Readable, this)),
      terminal_(*this, *this, ports) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(homePage() + QStringLiteral(" - Vintrala V 0.1"));
    setWindowIcon(applicationIcon());
    setFixedSize(kClientWidth, kClientHeight);

    // Created bottom first: the labels and the frame lie on the window's surface, and the
    // windowed controls are drawn above them where they meet.
    createSendSide();
    createReceiveSide();
    createLink();
    createPortFrame(ports);
    createNote();

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(kPollInterval);

    initFocus();
    initMouseTracking();
    initConnections();
}

Form1::~Form1() = default;

void Form1::createSendSide() {
    Label2 = makeLabel(this, "Label2", QStringLiteral("Enviar"), {24, 8, 105, 17});
    txtenviar = new SendBox(this);  // one line at the top of the tall box, of any length
    txtenviar->setObjectName(QStringLiteral("txtenviar"));
    txtenviar->setGeometry(24, 24, 185, 97);
    txtenviar->setAccessibleName(QStringLiteral("Texto que se envía"));
    cmdenviar = makeButton(this, "cmdenviar", QStringLiteral("ENVIAR"), {216, 88, 65, 33});
    cmdenviar->hide();
}

void Form1::createReceiveSide() {
    Label3 = makeLabel(this, "Label3", QStringLiteral("Recibido"), {288, 8, 105, 17});
    lblmostrar = new TailLabel(this);
    lblmostrar->setObjectName(QStringLiteral("lblmostrar"));
    lblmostrar->setGeometry(288, 24, 185, 97);
    lblmostrar->setFrameStyle(QFrame::Box | QFrame::Plain);
    lblmostrar->setLineWidth(1);
    lblmostrar->setAccessibleDescription(QStringLiteral("Texto recibido del dispositivo"));
    paintWhite(lblmostrar);
}

void Form1::createLink() {
    Label1 = makeLabel(this, "Label1", homePage(), {328, 192, 105, 17});
    Label1->setCursor(Qt::PointingHandCursor);
    Label1->setAccessibleDescription(QStringLiteral("Enlace: abre la página en el navegador"));
    fitLinkFont();
}

void Form1::createPortFrame(const serial::PortTable& ports) {
    Frame1 = new CaptionOnBorderFrame(QStringLiteral("Puerto"), this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setGeometry(24, 128, 169, 81);

    cmbsel = new QComboBox(this);
    cmbsel->setObjectName(QStringLiteral("cmbsel"));
    cmbsel->setEditable(true);
    cmbsel->setInsertPolicy(QComboBox::NoInsert);  // the list stays COM1..COM6
    // Qt would otherwise pick "COM4" for a typed "com4" once the field loses the focus.
    cmbsel->completer()->setCaseSensitivity(Qt::CaseSensitive);
    cmbsel->lineEdit()->setTextMargins(2, 0, 0, 0);  // the hyphens clear the field's edge
    cmbsel->setGeometry(40, 144, 129, 21);
    for (std::size_t item = 0; item < serial::kPortCount; ++item) {
        const int entry = static_cast<int>(item);
        cmbsel->addItem(QStringLiteral("COM%1").arg(entry + 1), entry);
        cmbsel->setItemData(entry, QString::fromStdString(ports[item]), Qt::ToolTipRole);
    }
    cmbsel->setCurrentIndex(-1);
    cmbsel->setEditText(QString(34, QLatin1Char('-')));
    // On Linux a screen reader names an editable combo box after the label it is the buddy of;
    // elsewhere Qt reads the accessible name.
    cmbsel->setAccessibleName(QStringLiteral("Puerto"));
    auto* portName = new QLabel(QStringLiteral("Puerto"), this);
    portName->setObjectName(QStringLiteral("cmbselName"));
    portName->setTextFormat(Qt::PlainText);
    portName->setBuddy(cmbsel);
    portName->hide();

    cmdcon = makeButton(this, "cmdcon", toQString(terminal::kConnectCaption), {40, 168, 129, 33});
}

void Form1::createNote() {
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
    Text1->setAccessibleName(QStringLiteral("Nota sobre el origen del programa"));
    paintWhite(Text1);
    paintWhite(Text1->viewport());
    Text1->setPlainText(attributionNote());
    Text1->selectAll();
    Text1->setAlignment(Qt::AlignHCenter);
    Text1->moveCursor(QTextCursor::Start);
}

void Form1::initFocus() {
    setTabOrder(txtenviar, cmbsel);
    setTabOrder(cmbsel, cmdcon);
    setTabOrder(cmdcon, cmdenviar);
    txtenviar->setFocus();
}

void Form1::initMouseTracking() {
    // Moves with no button held reach only widgets that track the mouse. The other controls
    // must keep theirs: a move they do not use would otherwise pass to the window and turn the
    // link blue.
    setMouseTracking(true);
    Label1->setMouseTracking(true);
    Label1->installEventFilter(this);
    cmdcon->installEventFilter(this);
    cmdenviar->installEventFilter(this);
    for (QWidget* control :
         std::initializer_list<QWidget*>{Text1, cmdenviar, cmdcon, cmbsel, txtenviar, Frame1,
                                         Label1, lblmostrar, Label3, Label2}) {
        control->setAttribute(Qt::WA_NoMousePropagation);
    }
}

void Form1::initConnections() {
    connect(cmdcon, &QPushButton::clicked, this, [this] { terminal_.connection.click(); });
    connect(cmdenviar, &QPushButton::clicked, this, [this] { terminal_.transfer.send(); });
    connect(Timer1, &QTimer::timeout, this, [this] { terminal_.transfer.poll(); });
    connect(writeWatcher_, &LineWatcher::signalled, this,
            [this] { terminal_.transfer.writeQueued(); });
    connect(readWatcher_, &LineWatcher::signalled, this,
            [this] { terminal_.transfer.gatherReceived(); });
}

QString Form1::attributionNote() {
    return QStringLiteral("Basado en el proyecto explicativo de \r\n") + homePage() +
           QStringLiteral(" y su vídeo\r\n");
}

void Form1::setMessageReporter(MessageReporter reporter) {
    reporter_ = std::move(reporter);
}

void Form1::setPageOpener(PageOpener opener) {
    pageOpener_ = std::move(opener);
}

void Form1::setCloseQuestion(CloseQuestion question) {
    closeQuestion_ = std::move(question);
}

QPushButton* Form1::button(terminal::Button which) const {
    return which == terminal::Button::Connect ? cmdcon : cmdenviar;
}

std::u16string Form1::caption(terminal::Button which) const {
    return toU16(button(which)->text());
}

void Form1::setCaption(terminal::Button which, const std::u16string& caption) {
    button(which)->setText(toQString(caption));
}

void Form1::setButtonVisible(terminal::Button which, bool visible) {
    button(which)->setVisible(visible);
}

int Form1::chosenEntry() const {
    // The entry whose text the field holds exactly, so that the field never names one port while
    // another opens; anything else the user typed chooses none.
    return cmbsel->findText(cmbsel->currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive);
}

std::u16string Form1::textToSend() const {
    return toU16(txtenviar->text());
}

void Form1::setReceivedText(const std::u16string& text) {
    lblmostrar->setText(toQString(text));
}

void Form1::setLinkColour(terminal::LinkColour colour) {
    QPalette palette = Label1->palette();
    palette.setColor(QPalette::WindowText,
                     colour == terminal::LinkColour::Red ? QColor(255, 0, 0) : QColor(0, 0, 255));
    Label1->setPalette(palette);
}

void Form1::setTimerEnabled(bool enabled) {
    if (enabled) {
        Timer1->start();
    } else {
        Timer1->stop();
    }
}

std::intptr_t Form1::nativeHandle() const {
    return static_cast<std::intptr_t>(winId());
}

void Form1::report(const std::u16string& message) {
    if (reporter_) {
        reporter_(toQString(message));
        return;
    }
    QMessageBox::warning(this, windowTitle(), toQString(message));
}

void Form1::openPage(const std::string& url, std::intptr_t owner) {
    if (pageOpener_) {
        pageOpener_(QString::fromStdString(url));
        return;
    }
    openWebPage(url, owner);
}

void Form1::watchWritable(std::intptr_t waitHandle) {
    writeWatcher_->watch(waitHandle);
}

bool Form1::watchReadable(std::intptr_t waitHandle) {
    readWatcher_->watch(waitHandle);
    return waitHandle != -1;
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

void Form1::closeEvent(QCloseEvent* event) {
    if (closing_) {
        event->ignore();  // a second close while the first one waits for the line or the user
        return;
    }
    closing_ = true;
    drainQueuedOutput();
    bool close = true;
    if (const std::size_t unsent = terminal_.transfer.waitingToBeSent(); unsent > 0) {
        close = askToClose(unsent);
        if (close) {
            terminal_.connection.hangUp();
        }
    }
    closing_ = false;
    if (!close) {
        event->ignore();  // the window stays, and the line goes on sending
        return;
    }
    QWidget::closeEvent(event);
}

void Form1::drainQueuedOutput() {
    // The event loop keeps writing as the line takes more, for as long as a disconnect waits;
    // the user's keys and clicks wait until the window knows whether it closes.
    if (terminal_.transfer.waitingToBeSent() == 0) {
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(serial::kCloseDrainLimit, &loop, &QEventLoop::quit);
    const QMetaObject::Connection drained =
        connect(writeWatcher_, &LineWatcher::signalled, &loop, [&] {
            if (terminal_.transfer.waitingToBeSent() == 0) {
                loop.quit();
            }
        });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    disconnect(drained);
}

bool Form1::askToClose(std::size_t unsent) {
    const QString question = toQString(terminal::closeWithUnsentQuestion(unsent));
    if (closeQuestion_) {
        return closeQuestion_(question);
    }
    QMessageBox box(QMessageBox::Question, windowTitle(), question, QMessageBox::NoButton, this);
    QPushButton* discard =
        box.addButton(QStringLiteral("Cerrar y descartar"), QMessageBox::DestructiveRole);
    QPushButton* keep = box.addButton(QStringLiteral("Seguir enviando"), QMessageBox::RejectRole);
    box.setDefaultButton(keep);  // Enter keeps the data
    box.setEscapeButton(keep);
    box.exec();
    return box.clickedButton() == discard;
}

void Form1::mouseMoveEvent(QMouseEvent* event) {
    // Reaches here only from the bare surface: the lines, the gaps between controls.
    terminal_.link.pointerOverWindow();
    event->accept();
}

void Form1::fitLinkFont() {
    // The link's place is fixed; under a large desktop font its text would be cut, so the link
    // alone then takes the largest smaller size at which the whole address fits.
    Label1->setFont(QFont());
    QFont font = Label1->font();
    const QRect room = Label1->contentsRect();
    auto fits = [&](const QFont& candidate) {
        const QFontMetrics metrics(candidate);
        return metrics.horizontalAdvance(Label1->text()) <= room.width() &&
               metrics.height() <= room.height();
    };
    if (fits(font) || font.pointSizeF() <= 0) {
        return;
    }
    while (!fits(font) && font.pointSizeF() > 5) {
        font.setPointSizeF(font.pointSizeF() - 0.25);
    }
    Label1->setFont(font);
}

void Form1::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        fitLinkFont();
    }
    QWidget::changeEvent(event);
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == cmdcon || watched == cmdenviar) {
        // Enter presses the focused button, as on the classic desktop, without either button
        // becoming the window's default.
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                if (!key->isAutoRepeat()) {
                    static_cast<QPushButton*>(watched)->click();
                }
                return true;
            }
        }
        return QWidget::eventFilter(watched, event);
    }
    if (watched != Label1) {
        return QWidget::eventFilter(watched, event);
    }
    switch (event->type()) {
        case QEvent::MouseMove:
            terminal_.link.pointerOverLink();
            return true;  // not passed on to the window, which would turn it blue
        case QEvent::MouseButtonPress:
            linkPressed_ = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
            return true;
        case QEvent::MouseButtonRelease: {
            const auto* release = static_cast<QMouseEvent*>(event);
            const bool click = linkPressed_ && release->button() == Qt::LeftButton &&
                               Label1->rect().contains(release->position().toPoint());
            linkPressed_ = false;
            if (click) {
                terminal_.link.click();
            }
            return true;
        }
        default:
            return QWidget::eventFilter(watched, event);
    }
}
