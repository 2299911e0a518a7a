#include "form1.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>

#include "caption_frame.h"
#include "contrast.h"
#include "home_page.h"
#include "link_label.h"
#include "named_combo_box.h"
#include "qt_desktop.h"
#include "send_box.h"
#include "tail_label.h"
#include "ui_form1.h"
#include "window_icon.h"

namespace {

constexpr int kClientWidth = 501;
constexpr int kClientHeight = 216;
constexpr auto kPollInterval = std::chrono::milliseconds(60);

QString homePage() {
    return QString::fromLatin1(terminal::kHomePage);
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

const QColor kLinkRed(255, 0, 0);
const QColor kLinkBlue(0, 0, 255);

// The control keeps its place. When its text does not fit there in `natural`, the font it would
// have, it alone takes the largest smaller size, in quarter points, at which it does.
template <typename Fits>
QFont fittedFont(const QFont& natural, Fits fits) {
    QFont font = natural;
    while (font.pointSizeF() > 5 && !fits(QFontMetricsF(font))) {
        font.setPointSizeF(std::max(5.0, font.pointSizeF() - 0.25));
    }
    return font;
}

template <typename Fits>
void fitFont(QWidget* control, Fits fits) {
    control->setFont(QFont());
    const QFont natural = control->font();
    const QFont fitted = fittedFont(natural, fits);
    if (fitted != natural) {
        control->setFont(fitted);
    }
}

QFont noteFont() {
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(8.25);
    font.setWeight(QFont::Normal);
    return font;
}

// A screen reader expects a top-level window to be a frame, not a bare pane.
QAccessibleInterface* formAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("Form1") && object->isWidgetType()) {
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    }
    return nullptr;
}

}  // namespace

// No minimise or maximise box; on Windows the fixed-size hint makes the border a thin line
// without a sizing frame.
Form1::Form1(serial::PortTable ports, std::unique_ptr<terminal::Desktop> desktop, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      ui_(std::make_unique<Ui::Form1>()),
      timer1_(new QTimer(this)),
      saveAction_(new QAction(this)),
      taskbarProgress_(this),
      desktop_(desktop ? std::move(desktop) : std::make_unique<QtDesktop>(this)),
      terminal_(*this, *desktop_, ports) {
    QAccessible::installFactory(formAccessible);  // a factory it holds already it ignores
    installNamedComboBoxAccessible();
    ui_->setupUi(this);
    setWindowTitle(homePage() + QStringLiteral(" - Vintrala V 0.1"));
    setFixedSize(kClientWidth, kClientHeight);
    timer1_->setObjectName(QStringLiteral("Timer1"));
    timer1_->setInterval(kPollInterval);

    initControls(ports);
    fitFonts();  // before the note's text, which is then laid out once, in its own font
    initNote();
    initMouseTracking();
    initConnections();
    updateLinkColours();
    ui_->txtenviar->setFocus();
}

Form1::~Form1() = default;

void Form1::initControls(const serial::PortTable& ports) {
    paintWhite(ui_->lblmostrar);
    ui_->Label1->setText(homePage());
    QComboBox* cmbsel = ui_->cmbsel;
    // Qt would otherwise pick "COM4" for a typed "com4" once the field loses the focus.
    cmbsel->completer()->setCaseSensitivity(Qt::CaseSensitive);
    cmbsel->lineEdit()->setTextMargins(2, 0, 0, 0);  // the hyphens clear the field's edge
    for (int entry = 0; entry < cmbsel->count(); ++entry) {
        cmbsel->setItemData(entry, entry);  // the item numbers, kept though nothing reads them
        // A tooltip guesses whether its text is markup, and a path may look like some (a by-id
        // name comes from the device itself): given as markup that shows the path as written.
        cmbsel->setItemData(
            entry,
            Qt::convertFromPlainText(QString::fromStdString(ports[static_cast<std::size_t>(entry)]),
                                     Qt::WhiteSpaceNoWrap),
            Qt::ToolTipRole);
    }
    cmbsel->setEditText(QString(34, QLatin1Char('-')));
    cmbsel->view()->installEventFilter(this);
    receivedDescription_ = ui_->lblmostrar->accessibleDescription();
    saveAction_->setObjectName(QStringLiteral("guardarRecibido"));
    saveAction_->setCheckable(true);
    setSaving(terminal::Saving::Unavailable, {});
    ui_->lblmostrar->addAction(saveAction_);
}

void Form1::initNote() {
    QTextEdit* note = ui_->Text1;  // its font is fitFonts()'s, which starts from noteFont()
    paintWhite(note);
    paintWhite(note->viewport());
    note->setPlainText(attributionNote());
    note->selectAll();
    note->setAlignment(Qt::AlignHCenter);
    note->moveCursor(QTextCursor::Start);
}

void Form1::initMouseTracking() {
    // Moves with no button held reach only widgets that track the mouse. The other controls
    // must keep theirs: a move they do not use would otherwise pass to the window and turn the
    // link blue.
    ui_->Label1->installEventFilter(this);
    ui_->cmdcon->installEventFilter(this);
    ui_->cmdenviar->installEventFilter(this);
    ui_->txtenviar->installEventFilter(this);  // its menu, which also holds the receive box's
    for (QWidget* control : std::initializer_list<QWidget*>{
             ui_->Text1, ui_->cmdenviar, ui_->cmdcon, ui_->cmbsel, ui_->txtenviar, ui_->Frame1,
             ui_->Label1, ui_->lblmostrar, ui_->Label3, ui_->Label2}) {
        control->setAttribute(Qt::WA_NoMousePropagation);
    }
}

void Form1::initConnections() {
    connect(ui_->cmdcon, &QPushButton::clicked, this, [this] { terminal_.connectClicked(); });
    connect(ui_->cmdenviar, &QPushButton::clicked, this, [this] {
        terminal_.sendClicked();
        ui_->txtenviar->addToHistory(ui_->txtenviar->text());
    });
    connect(timer1_, &QTimer::timeout, this, [this] { terminal_.timerTicked(); });
    connect(saveAction_, &QAction::triggered, this, [this] {
        terminal_.saveReceivedClicked();
        saveAction_->setChecked(terminal_.saving());  // a cancelled dialog leaves it as it was
    });
    // A screen reader's «Abrir» on the link: the same as a click.
    connect(ui_->Label1, &LinkLabel::openRequested, this, [this] { terminal_.linkClicked(); });
}

QString Form1::attributionNote() {
    return QStringLiteral("Basado en el proyecto explicativo de \r\n") + homePage() +
           QStringLiteral(" y su vídeo\r\n");
}

QPushButton* Form1::button(terminal::Button which) const {
    return which == terminal::Button::Connect ? ui_->cmdcon : ui_->cmdenviar;
}

std::u16string Form1::caption(terminal::Button which) const {
    return button(which)->text().toStdU16String();
}

void Form1::setCaption(terminal::Button which, const std::u16string& caption) {
    button(which)->setText(QString::fromStdU16String(caption));
}

void Form1::setButtonVisible(terminal::Button which, bool visible) {
    // A hidden button's focus would pass down the Tab order to the send box, which selects all
    // its text on the way in; CONECTAR is what the user presses next.
    if (!visible && which == terminal::Button::Send && ui_->cmdenviar->hasFocus()) {
        ui_->cmdcon->setFocus(Qt::OtherFocusReason);
    }
    button(which)->setVisible(visible);
}

int Form1::chosenEntry() const {
    // The entry whose text the field holds, in any case as Windows port names go, so that the
    // field never names one port while another opens; anything else the user typed chooses none.
    return ui_->cmbsel->findText(ui_->cmbsel->currentText(), Qt::MatchFixedString);
}

std::u16string Form1::portFieldText() const {
    return ui_->cmbsel->currentText().toStdU16String();
}

std::u16string Form1::textToSend() const {
    return ui_->txtenviar->text().toStdU16String();
}

void Form1::setReceivedText(const std::u16string& text, std::string_view bytes) {
    // The text is already the end of the read the box keeps; of the bytes it keeps as many, for
    // its copy actions, rather than hold a fast device's megabytes while the line is quiet.
    bytes = bytes.substr(bytes.size() - std::min(bytes.size(), terminal::kShownOfARead));
    ui_->lblmostrar->setText(QString::fromStdU16String(text),
                             QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

void Form1::setLinkColour(terminal::LinkColour colour) {
    linkColour_ = colour == terminal::LinkColour::Red ? kLinkRed : kLinkBlue;
    paintLinkText();
}

void Form1::paintLinkText() {
    if (!linkColour_) {
        return;  // the label's own text colour until the pointer first moves
    }
    QPalette palette = ui_->Label1->palette();
    palette.setColor(QPalette::WindowText, *linkColour_);
    ui_->Label1->setPalette(palette);
}

void Form1::updateLinkColours() {
    // Pure blue and red cannot be read on a dark surface: the link then stands on white, as the
    // note above it does, with the note's dark text until the pointer first colours it.
    QLabel* link = ui_->Label1;
    const QColor surface = palette().color(QPalette::Window);
    const bool readable =
        contrastRatio(kLinkBlue, surface) >= 4.5 && contrastRatio(kLinkRed, surface) >= 3;
    link->setPalette(QPalette());
    if (readable) {
        link->setAutoFillBackground(false);
    } else {
        paintWhite(link);
    }
    paintLinkText();
}

void Form1::setTimerEnabled(bool enabled) {
    if (enabled) {
        timer1_->start();
    } else {
        timer1_->stop();
    }
}

void Form1::setSaving(terminal::Saving state, const std::u16string& description) {
    const bool on = state == terminal::Saving::On;
    saveAction_->setEnabled(state != terminal::Saving::Unavailable);
    saveAction_->setChecked(on);
    saveAction_->setText(on ? QStringLiteral("&Dejar de guardar")
                            : QStringLiteral("&Guardar lo recibido…"));
    saveAction_->setToolTip(on ? QStringLiteral("Deja de guardar lo recibido en el archivo")
                               : QStringLiteral("Guarda en un archivo todo lo que llegue"));
    ui_->lblmostrar->setAccessibleDescription(description.empty()
                                                  ? receivedDescription_
                                                  : receivedDescription_ + QStringLiteral(". ") +
                                                        QString::fromStdU16String(description));
}

void Form1::setSendProgress(std::size_t sent, std::size_t total,
                            const std::u16string& description) {
    ui_->txtenviar->setProgress(static_cast<qint64>(sent), static_cast<qint64>(total),
                                QString::fromStdU16String(description));
    taskbarProgress_.show(sent, total);
}

std::intptr_t Form1::nativeHandle() const {
    return static_cast<std::intptr_t>(winId());
}

void Form1::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // The arrow between the halves: Line1 the shaft, Line2 and Line3 the head.
    QPainter painter(this);
    painter.setPen(QPen(palette().color(QPalette::WindowText), 1));
    painter.drawLine(232, 72, 264, 72);
    painter.drawLine(256, 64, 264, 72);
    painter.drawLine(264, 72, 256, 80);
    if (!iconGiven_) {
        // Decoding every size of the icon for the desktop takes longer than building the
        // window: it follows the first frame rather than holding it up.
        iconGiven_ = true;
        QTimer::singleShot(0, this, [this] {
            setWindowIcon(applicationIcon());
            terminal::returnFreedMemory();  // what start-up and the decoding freed
        });
    }
}

void Form1::closeEvent(QCloseEvent* event) {
    if (!terminal_.closeRequested()) {
        event->ignore();  // the window stays, and the line goes on sending
        return;
    }
    QWidget::closeEvent(event);
}

void Form1::mouseMoveEvent(QMouseEvent* event) {
    // Reaches here only from the bare surface: the lines, the gaps between controls.
    terminal_.pointerOverWindow();
    event->accept();
}

void Form1::fitFonts() {
    // Places are fixed: under a large desktop font each text takes a smaller size where it would
    // otherwise be cut, touch its neighbour or fill its control edge to edge.
    auto fitsLabel = [](const QLabel* label, int spareRows) {
        const QRect room = label->contentsRect();
        return [label, room, spareRows](const QFontMetricsF& metrics) {
            return metrics.horizontalAdvance(label->text()) <= room.width() &&
                   metrics.height() <= room.height() - spareRows;
        };
    };
    fitFont(ui_->Label1, fitsLabel(ui_->Label1, 0));
    // The headings end above the boxes they name, which begin on their last row.
    fitFont(ui_->Label2, fitsLabel(ui_->Label2, 2));
    fitFont(ui_->Label3, fitsLabel(ui_->Label3, 2));

    // The frame's caption ends above the port field, and its line shows on both sides of it, as
    // far as the caption stands in on the left.
    QGroupBox* frame = ui_->Frame1;
    const int captionRoom = ui_->cmbsel->y() - frame->y();
    constexpr int kCaptionSides =
        2 * (CaptionOnBorderFrame::kCaptionLeft + CaptionOnBorderFrame::kCaptionGap);
    fitFont(frame, [&](const QFontMetricsF& metrics) {
        return metrics.height() <= captionRoom &&
               metrics.horizontalAdvance(frame->title()) + kCaptionSides <= frame->width();
    });

    // A button's caption keeps the style's margin on both sides; CONECTAR takes the size that
    // DESCONECTAR needs, so the caption does not change size when it changes.
    auto fitsButton = [](const QPushButton* button, QStringList captions) {
        const QStyle* style = button->style();
        const int margin = style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) +
                           2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
        const QSize room = button->size() - QSize(margin, margin);
        return [room, captions](const QFontMetricsF& metrics) {
            return std::all_of(captions.begin(), captions.end(), [&](const QString& caption) {
                return metrics.horizontalAdvance(caption) <= room.width() &&
                       metrics.height() <= room.height();
            });
        };
    };
    fitFont(ui_->cmdcon,
            fitsButton(ui_->cmdcon, {QStringLiteral("CONECTAR"), QStringLiteral("DESCONECTAR")}));
    fitFont(ui_->cmdenviar, fitsButton(ui_->cmdenviar, {ui_->cmdenviar->text()}));

    // The port field's text keeps its whole height.
    QComboBox* cmbsel = ui_->cmbsel;
    QStyleOptionComboBox option;
    option.initFrom(cmbsel);
    option.editable = true;
    option.frame = true;
    const QRect field = cmbsel->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                        QStyle::SC_ComboBoxEditField, cmbsel);
    fitFont(cmbsel,
            [&](const QFontMetricsF& metrics) { return metrics.height() <= field.height(); });

    // The note shows its two lines whole, each on one line.
    QTextEdit* note = ui_->Text1;
    const qreal margin = note->document()->documentMargin();
    const QSizeF noteRoom = QSizeF(note->contentsRect().size()) - QSizeF(2 * margin, 2 * margin);
    const QStringList lines = attributionNote().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    note->setFont(fittedFont(noteFont(), [&](const QFontMetricsF& metrics) {
        return static_cast<qreal>(lines.size()) * metrics.lineSpacing() <= noteRoom.height() &&
               std::all_of(lines.begin(), lines.end(), [&](const QString& line) {
                   return metrics.horizontalAdvance(line.trimmed()) + 1 <= noteRoom.width();
               });
    }));
}

void Form1::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange && ui_->Label1) {
        fitFonts();
    }
    if (event->type() == QEvent::PaletteChange && ui_->Label1) {
        updateLinkColours();
    }
    QWidget::changeEvent(event);
}

QMenu* Form1::receivedMenu(QWidget* parent) const {
    auto* menu = new QMenu(QStringLiteral("Reci&bido"), parent);
    menu->addActions(ui_->lblmostrar->actions());
    return menu;
}

void Form1::showReceivedMenu() {
    QMenu* menu = receivedMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(ui_->lblmostrar->mapToGlobal(ui_->lblmostrar->rect().center()));
}

void Form1::showSendBoxMenu(QPoint globalPosition) {
    QMenu* menu = ui_->txtenviar->createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addSeparator();
    menu->addMenu(receivedMenu(menu));
    menu->popup(globalPosition);
}

bool Form1::menuAsked(QObject* watched, QEvent* event) {
    // The receive box never takes the focus, so its menu comes from the keyboard wherever the
    // focus is: the Menu key or Shift+F10 on a button opens it, and in the send box the send
    // box's menu holds it.
    const bool sendBox = watched == ui_->txtenviar;
    if (!sendBox && watched != ui_->cmdcon && watched != ui_->cmdenviar) {
        return false;
    }
    auto show = [&](bool fromKeyboard, QPoint at) {
        if (QApplication::activePopupWidget()) {
            return;  // the platform's own menu event after a Menu key already handled
        }
        if (!sendBox) {
            showReceivedMenu();
        } else if (fromKeyboard) {
            const QRect cursor = ui_->txtenviar->inputMethodQuery(Qt::ImCursorRectangle).toRect();
            showSendBoxMenu(ui_->txtenviar->mapToGlobal(cursor.bottomLeft()));
        } else {
            showSendBoxMenu(at);
        }
    };
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Menu ||
            (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier)) {
            show(true, {});
            return true;
        }
    } else if (event->type() == QEvent::ContextMenu) {
        const auto* asked = static_cast<QContextMenuEvent*>(event);
        const bool fromKeyboard = asked->reason() == QContextMenuEvent::Keyboard;
        if (sendBox || fromKeyboard) {
            show(fromKeyboard, asked->globalPos());
            return true;
        }
    }
    return false;
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
    if (menuAsked(watched, event)) {
        return true;
    }
    if (watched == ui_->cmbsel->view()) {
        // With nothing chosen the open list marks its first row current without choosing it,
        // so the first Down would skip COM1; it lands on COM1 instead.
        QAbstractItemView* list = ui_->cmbsel->view();
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Down &&
            ui_->cmbsel->currentIndex() < 0 && !list->selectionModel()->hasSelection()) {
            list->setCurrentIndex(list->model()->index(0, 0));
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }
    if (watched == ui_->cmdcon || watched == ui_->cmdenviar) {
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
    if (watched != ui_->Label1) {
        return QWidget::eventFilter(watched, event);
    }
    switch (event->type()) {
        case QEvent::MouseMove:
            terminal_.pointerOverLink();
            return true;  // not passed on to the window, which would turn it blue
        case QEvent::MouseButtonPress:
            linkPressed_ = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
            return true;
        case QEvent::MouseButtonRelease: {
            const auto* release = static_cast<QMouseEvent*>(event);
            const bool click = linkPressed_ && release->button() == Qt::LeftButton &&
                               ui_->Label1->rect().contains(release->position().toPoint());
            linkPressed_ = false;
            if (click) {
                terminal_.linkClicked();
            }
            return true;
        }
        default:
            return QWidget::eventFilter(watched, event);
    }
}
