// What the receive box shows and how it looks, through the real window with a pty as the device:
// text held back at the end of a read, control characters, copying, and the colours
// under a dark desktop theme.
#include <unistd.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRawFont>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include "contrast.h"
#include "control_marks.h"
#include "form1.h"
#include "form1_controls.h"
#include "pty_pair.h"
#include "tail_label.h"
#include "temp_dir.h"
#include "terminal.h"
#include "window_test_main.h"
#include "window_under_test.h"

using testing_support::controls;

using testing_support::PtyPair;
namespace fs = std::filesystem;

namespace {

QPalette darkPalette() {
    QPalette dark;
    const QColor window(0x24, 0x24, 0x24);
    const QColor text(0xde, 0xde, 0xde);
    dark.setColor(QPalette::Window, window);
    dark.setColor(QPalette::WindowText, text);
    dark.setColor(QPalette::Base, QColor(0x1d, 0x1d, 0x1d));
    dark.setColor(QPalette::AlternateBase, window);
    dark.setColor(QPalette::Text, text);
    dark.setColor(QPalette::Button, QColor(0x30, 0x30, 0x30));
    dark.setColor(QPalette::ButtonText, text);
    dark.setColor(QPalette::Highlight, QColor(0x15, 0x53, 0x9e));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::Light, QColor(0x40, 0x40, 0x40));
    dark.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x30));
    dark.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x18));
    dark.setColor(QPalette::Shadow, Qt::black);
    return dark;
}

// Columns of `image` in which some pixel differs from the background at the label's inside.
int inkedColumns(const QImage& image) {
    const QColor background = image.pixelColor(image.width() / 2, image.height() - 3);
    int columns = 0;
    for (int x = 2; x < image.width() - 2; ++x) {
        for (int y = 2; y < image.height() - 2; ++y) {
            if (image.pixelColor(x, y) != background) {
                ++columns;
                break;
            }
        }
    }
    return columns;
}

// The colour most pixels of `area` have: what is right behind the text there.
QColor commonestColour(const QImage& image, QRect area) {
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            ++counts[image.pixel(x, y)];
        }
    }
    QRgb commonest = 0;
    int most = 0;
    for (auto count = counts.cbegin(); count != counts.cend(); ++count) {
        if (count.value() > most) {
            most = count.value();
            commonest = count.key();
        }
    }
    return QColor::fromRgb(commonest);
}

// The pixel of `area` that contrasts most with `background`.
QColor inkAgainst(const QImage& image, QRect area, QColor background) {
    QColor best = background;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor colour = image.pixelColor(x, y);
            if (contrastRatio(colour, background) > contrastRatio(best, background)) {
                best = colour;
            }
        }
    }
    return best;
}

// The smallest rectangle that holds every pixel where the two images differ; empty for none.
QRect differenceBounds(const QImage& a, const QImage& b) {
    QRect bounds;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y)) {
                bounds |= QRect(x, y, 1, 1);
            }
        }
    }
    return bounds;
}

}  // namespace

class DisplayTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testing_support::TempDir> dir;
    std::unique_ptr<PtyPair> device;
    testing_support::WindowUnderTest window;
    std::unique_ptr<testing_support::RecordingForm1>& form = window.form;
    QStringList& reports = window.reports;
    const QFont desktopFont = QApplication::font();

    void openWindow() {
        window.open(
            testing_support::portTable({(*dir / "ttyUSB0").string()}, (*dir / "missing").string()));
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }

    void connectPort() {
        controls(*form).cmbsel->setCurrentIndex(0);
        QTest::mouseClick(controls(*form).cmdcon, Qt::LeftButton);
        QCOMPARE(controls(*form).cmdcon->text(), QString("DESCONECTAR"));
    }

    // What the receive box shows after each tick while the device sends `reads` one per tick,
    // then stays quiet for a few ticks.
    void collectShownPerTick(const QList<QByteArray>& reads, QStringList& shown) {
        qsizetype next = 0;
        int quiet = 0;
        // Runs after the window's own handler: the poll of this tick is done, so the next read
        // is written for the next tick alone.
        auto connection = connect(controls(*form).Timer1, &QTimer::timeout, this, [&] {
            shown << controls(*form).lblmostrar->text();
            if (next < reads.size()) {
                device->write(reads.at(next++).toStdString());
            } else {
                ++quiet;
            }
        });
        // Quiet ticks for longer than a cut character's grace, so held bytes come out too.
        const int graceTicks =
            static_cast<int>(terminal::kCutCharacterGrace / std::chrono::milliseconds(60)) + 1;
        QTRY_VERIFY_WITH_TIMEOUT(quiet >= graceTicks + 3, 5000);
        disconnect(connection);
    }

    // Right-clicks the receive box and picks `entry` from its menu; returns what it offered.
    QStringList chooseFromTheReceiveBoxMenu(const QString& entry) {
        QStringList offered;
        QTimer::singleShot(0, this, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            QVERIFY(menu);
            for (QAction* action : menu->actions()) {
                offered << QString(action->text()).remove('&');  // as shown
                if (offered.last() == entry) {
                    menu->setActiveAction(action);
                }
            }
            QTest::keyClick(menu, Qt::Key_Return);
        });
        const QPoint at(20, 20);
        QContextMenuEvent click(QContextMenuEvent::Mouse, at,
                                controls(*form).lblmostrar->mapToGlobal(at));
        QApplication::sendEvent(controls(*form).lblmostrar, &click);
        return offered;
    }

    // The window under a desktop font of `points` (0: the desktop's own).
    void openWindowWithFontOf(double points) {
        if (points > 0) {
            QFont large = QApplication::font();
            large.setPointSizeF(points);
            QApplication::setFont(large);
        }
        openWindow();
    }

    QImage markImage(char16_t control) {
        controls(*form).lblmostrar->setText(QString(QChar(control)));
        return controls(*form).lblmostrar->grab().toImage();
    }

private slots:
    void init() {
        dir = std::make_unique<testing_support::TempDir>();
        device = std::make_unique<PtyPair>();
        fs::create_symlink(device->slavePath(), *dir / "ttyUSB0");
        reports.clear();
    }
    void cleanup() {
        form.reset();
        device.reset();
        dir.reset();
        QApplication::setPalette(QPalette());
        QApplication::setFont(desktopFont);  // QFont() would be the font last set
    }

    // Bytes held back at the end of a read belong to that read: on the window's own clock a
    // quiet tick past their grace shows the read's whole text, never the held bytes alone. What
    // each tick gives the box, cut by cut, is the received text's table on a clock of its own.
    void aQuietTickShowsTheReadWhole() {
        const QString text = QStringLiteral("café");
        openWindow();
        connectPort();
        QStringList shown;
        collectShownPerTick({QByteArray("antes"), QByteArray("caf\xE9")}, shown);
        QCOMPARE(shown.last(), text);
        const QString before = QStringLiteral("antes");
        for (const QString& tick : shown) {
            QVERIFY2(tick.isEmpty() || tick == before || text.startsWith(tick),
                     qPrintable(shown.join(" | ")));
            QVERIFY2(tick.isEmpty() || tick.size() > 1, qPrintable(shown.join(" | ")));
        }
        QCOMPARE(controls(*form).lblmostrar->visibleLines().join(QString()), text);
    }

    // Each control character paints as its own mark, told apart from the others and from the
    // box a font draws for a character it lacks.
    void controlCharactersPaintAsDistinctMarks() {
        openWindow();
        const char16_t marks[] = {0x00, 0x1B, 0x07, 0x7F};
        QList<QImage> images;
        for (char16_t control : marks) {
            images << markImage(control);
        }
        // A character no installed font has (a private use one) draws the missing-glyph box.
        const char32_t missing = 0x10FFFD;
        const QImage missingBox = [&] {
            controls(*form).lblmostrar->setText(QString::fromUcs4(&missing, 1));
            return controls(*form).lblmostrar->grab().toImage();
        }();
        const QString names[] = {"NUL", "ESC", "BEL", "DEL"};
        for (int a = 0; a < images.size(); ++a) {
            QVERIFY2(images.at(a) != missingBox, qPrintable(names[a]));
            // The abbreviation takes more room than any single glyph box.
            QVERIFY2(inkedColumns(images.at(a)) > inkedColumns(missingBox) + 4,
                     qPrintable(names[a] + QString(": %1 against %2")
                                               .arg(inkedColumns(images.at(a)))
                                               .arg(inkedColumns(missingBox))));
            for (int b = a + 1; b < images.size(); ++b) {
                QVERIFY2(images.at(a) != images.at(b), qPrintable(names[a] + " = " + names[b]));
            }
        }
        QCOMPARE(control_marks::abbreviation(0x1B), QString("ESC"));
    }

    void anAnsiColourCodeReadsAsEscapeAndItsText() {
        openWindow();
        connectPort();
        device->write("\x1B[31mrojo");
        QTRY_COMPARE(controls(*form).lblmostrar->text(), QString("\x1B[31mrojo"));
        QCOMPARE(controls(*form).lblmostrar->visibleLines(), QStringList{QString("␛[31mrojo")});
        // The escape's mark sits before "[31m", which keeps its own place on the line.
        const QImage withEscape = controls(*form).lblmostrar->grab().toImage();
        controls(*form).lblmostrar->setText("[31mrojo");
        QVERIFY(withEscape != controls(*form).lblmostrar->grab().toImage());
    }

    // A right click on the receive box offers Copiar, which puts the text on the clipboard
    // exactly as it was decoded.
    void copyPutsTheReceivedTextOnTheClipboard() {
        openWindow();
        connectPort();
        QApplication::clipboard()->setText("otra cosa");
        const std::string sent = std::string("se\xC3\xB1or\r\n\0fin", 12);
        device->write(sent);
        const QString decoded = QString::fromUtf16(u"señor\r\n\0fin", 11);
        QTRY_COMPARE(controls(*form).lblmostrar->text(), decoded);
        const QStringList offered = chooseFromTheReceiveBoxMenu("Copiar");
        QCOMPARE(offered,
                 (QStringList{"Copiar", "Copiar como hexadecimal", "Guardar lo recibido…"}));
        QCOMPARE(QApplication::clipboard()->text(), decoded);
        QCOMPARE(controls(*form).lblmostrar->text(), decoded);  // nothing on the window changed
    }

    // The bytes of the last read that found something, as the device sent them: a character
    // cut between two reads is whole there too. Each kind of byte is the receive box's own test.
    void copyAsHexPutsTheBytesThatCameOnTheClipboard() {
        openWindow();
        connectPort();
        for (const char* read : {"\xE2\x82", "\xAC!"}) {
            device->write(read);
            QTest::qWait(10);  // apart, but less than a tick: no quiet tick lets a cut go
        }
        QTRY_VERIFY(!controls(*form).lblmostrar->text().isEmpty());
        chooseFromTheReceiveBoxMenu("Copiar como hexadecimal");
        QCOMPARE(QApplication::clipboard()->text(), QString("E2 82 AC 21"));
    }

    // Under a dark theme the two white surfaces keep dark text and a visible border.
    void whiteSurfacesStayReadableUnderADarkTheme() {
        QApplication::setPalette(darkPalette());
        openWindow();
        connectPort();
        device->write(
            "Lectura 1: 23.4 \xC2\xB0"
            "C");
        QTRY_VERIFY(controls(*form).lblmostrar->text().endsWith("C"));
        const QImage received = controls(*form).lblmostrar->grab().toImage();
        const QColor receivedInk =
            inkAgainst(received, received.rect().adjusted(2, 2, -2, -2), Qt::white);
        QVERIFY2(contrastRatio(receivedInk, Qt::white) >= 4.5, qPrintable(receivedInk.name()));
        QCOMPARE(received.pixelColor(50, 90), QColor(Qt::white));
        const QColor border = received.pixelColor(0, received.height() / 2);
        QVERIFY2(contrastRatio(border, Qt::white) >= 3.0, qPrintable(border.name()));

        const QImage note = controls(*form).Text1->grab().toImage();
        const QColor noteInk = inkAgainst(note, note.rect(), Qt::white);
        QVERIFY2(contrastRatio(noteInk, Qt::white) >= 4.5, qPrintable(noteInk.name()));
        QCOMPARE(note.pixelColor(2, 2), QColor(Qt::white));
        // The note's selection is as readable as its text.
        const QPalette notePalette = controls(*form).Text1->palette();
        QVERIFY(contrastRatio(notePalette.color(QPalette::HighlightedText),
                              notePalette.color(QPalette::Highlight)) >= 3.0);

        // Everything else still follows the theme.
        QCOMPARE(form->palette().color(QPalette::Window), darkPalette().color(QPalette::Window));
        QCOMPARE(controls(*form).txtenviar->palette().color(QPalette::Base),
                 darkPalette().color(QPalette::Base));
    }

    // Pure blue and red on a dark surface are unreadable: under a dark theme the link stands on
    // white, and against what is right behind it the blue reaches 4.5:1 and the red 3:1, the most
    // pure red can have. Under a light theme it stays on the window's surface.
    void linkStaysReadableUnderADarkTheme_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark theme") << true;
        QTest::newRow("light theme") << false;
    }
    void linkStaysReadableUnderADarkTheme() {
        QFETCH(bool, dark);
        if (dark) {
            QApplication::setPalette(darkPalette());
        }
        openWindow();
        auto moveTo = [&](QPoint point) {
            QMouseEvent move(QEvent::MouseMove, QPointF(point), QPointF(point),
                             QPointF(form->mapToGlobal(point)), Qt::NoButton, {}, Qt::NoModifier);
            QGuiApplication::sendEvent(form->windowHandle(), &move);
        };
        const QRect link = controls(*form).Label1->geometry();
        struct State {
            QPoint pointer;
            QColor colour;
            double least;
        };
        for (const State& state : {State{link.center(), QColor(255, 0, 0), 3.0},
                                   State{QPoint(350, 188), QColor(0, 0, 255), 4.5}}) {
            moveTo(state.pointer);
            const QImage shown = form->grab().toImage();
            const QColor behind = commonestColour(shown, link);
            const QColor ink = inkAgainst(shown, link, behind);
            // The core of a stroke is the colour itself, give or take the smoothing of edges.
            const int off = std::max({std::abs(ink.red() - state.colour.red()),
                                      std::abs(ink.green() - state.colour.green()),
                                      std::abs(ink.blue() - state.colour.blue())});
            QVERIFY2(off <= 16, qPrintable(ink.name()));
            QVERIFY2(contrastRatio(ink, behind) >= state.least,
                     qPrintable(QString("%1 on %2: %3")
                                    .arg(ink.name(), behind.name())
                                    .arg(contrastRatio(ink, behind))));
            QCOMPARE(behind, dark ? QColor(Qt::white) : form->palette().color(QPalette::Window));
        }
        // Before the pointer first moves the link has the theme's text colour, readable too.
        form.reset();
        openWindow();
        const QImage shown = form->grab().toImage();
        const QColor behind = commonestColour(shown, link);
        const QColor ink = inkAgainst(shown, link, behind);
        QVERIFY2(contrastRatio(ink, behind) >= 4.5,
                 qPrintable(ink.name() + " on " + behind.name()));
    }

    // Places are fixed; under a larger desktop font each text shrinks inside its own control
    // until it fits: the headings end above their boxes, the frame's caption above the port
    // field, a button's caption keeps clear of its edges, the note shows both its lines. What is
    // painted is found by taking the text away and comparing the two grabs.
    void textsFitTheirControlsUnderLargerFonts_data() {
        QTest::addColumn<double>("points");
        QTest::newRow("the desktop's font") << 0.0;
        QTest::newRow("13 pt") << 13.0;
        QTest::newRow("16 pt") << 16.0;
    }
    void textsFitTheirControlsUnderLargerFonts() {
        QFETCH(double, points);
        openWindowWithFontOf(points);
        const auto c = controls(*form);
        QCOMPARE(c.Label2->geometry(), QRect(24, 8, 105, 17));
        QCOMPARE(c.cmdcon->geometry(), QRect(40, 168, 129, 33));
        // Where `setText` paints, taken from the whole window.
        auto inkOf = [&](const std::function<void(bool)>& showText) {
            const QImage with = form->grab().toImage();
            showText(false);
            const QImage without = form->grab().toImage();
            showText(true);
            return differenceBounds(with, without);
        };
        auto labelInk = [&](QLabel* label) {
            const QString text = label->text();
            return inkOf([=](bool shown) { label->setText(shown ? text : QString()); });
        };
        for (QLabel* heading : {c.Label2, c.Label3}) {
            const QRect ink = labelInk(heading);
            const QString what = heading->objectName() + QString(": ink %1,%2 %3x%4")
                                                             .arg(ink.x())
                                                             .arg(ink.y())
                                                             .arg(ink.width())
                                                             .arg(ink.height());
            QVERIFY2(!ink.isEmpty(), qPrintable(what));
            // The box's top line is the heading's last row; a clear row stays above it.
            QVERIFY2(ink.bottom() <= c.txtenviar->y() - 2, qPrintable(what));
            QVERIFY2(ink.right() < heading->geometry().right(), qPrintable(what));
        }
        const QRect linkInk = labelInk(c.Label1);
        QVERIFY(c.Label1->geometry().adjusted(0, 0, -1, -1).contains(linkInk));

        const QString title = c.Frame1->title();
        const QRect captionInk =
            inkOf([&](bool shown) { c.Frame1->setTitle(shown ? title : QString()); });
        QVERIFY2(captionInk.bottom() <= c.cmbsel->y() - 2,
                 qPrintable(QString::number(captionInk.bottom())));

        for (QPushButton* button : {c.cmdcon, c.cmdenviar}) {
            button->setVisible(true);
            const QStringList captions =
                button == c.cmdcon ? QStringList{"CONECTAR", "DESCONECTAR"} : QStringList{"ENVIAR"};
            for (const QString& caption : captions) {
                button->setText(caption);
                const QRect ink =
                    inkOf([&](bool shown) { button->setText(shown ? caption : QString()); });
                const QRect whole = QFontMetrics(button->font()).tightBoundingRect(caption);
                const QString what = caption + QString(": ink %1 wide from %2, text %3 wide")
                                                   .arg(ink.width())
                                                   .arg(ink.x() - button->x())
                                                   .arg(whole.width());
                QVERIFY2(ink.width() >= whole.width() - 1, qPrintable(what));  // nothing cut
                QVERIFY2(
                    ink.left() >= button->x() + 4 && ink.right() <= button->geometry().right() - 4,
                    qPrintable(what));
                QVERIFY2(ink.top() > button->y() && ink.bottom() < button->geometry().bottom(),
                         qPrintable(what));
            }
        }

        // The note: two lines, neither wrapped, the second whole inside the box.
        QTextDocument* note = c.Text1->document();
        QCOMPARE(note->findBlockByNumber(0).layout()->lineCount(), 1);
        QCOMPARE(note->findBlockByNumber(1).layout()->lineCount(), 1);
        const QRectF second = note->documentLayout()->blockBoundingRect(note->findBlockByNumber(1));
        QVERIFY2(second.bottom() <= c.Text1->viewport()->height(),
                 qPrintable(
                     QString("%1 of %2").arg(second.bottom()).arg(c.Text1->viewport()->height())));
        const QString noteText = c.Text1->toPlainText();
        const QRect noteInk = inkOf([&](bool shown) {
            c.Text1->setPlainText(shown ? noteText : QString());
            c.Text1->selectAll();
            c.Text1->setAlignment(Qt::AlignHCenter);
            c.Text1->moveCursor(QTextCursor::Start);
        });
        QVERIFY2(noteInk.bottom() < c.Text1->geometry().bottom(),
                 qPrintable(QString::number(noteInk.bottom())));
        if (points == 0 && form->logicalDpiY() <= 96) {
            // At the desktop's own size nothing changes.
            for (QWidget* control : std::initializer_list<QWidget*>{
                     c.Label1, c.Label2, c.Label3, c.cmdcon, c.cmdenviar, c.Frame1}) {
                QCOMPARE(control->font(), QApplication::font(control));
            }
            QCOMPARE(c.Text1->font().pointSizeF(), 8.25);
        }
    }

    void theLinkShowsItsWholeAddressUnderALargerFont_data() {
        QTest::addColumn<double>("points");
        QTest::newRow("default") << 0.0;
        QTest::newRow("12 pt") << 12.0;
        QTest::newRow("16 pt") << 16.0;
    }
    void theLinkShowsItsWholeAddressUnderALargerFont() {
        QFETCH(double, points);
        openWindowWithFontOf(points);
        QCOMPARE(controls(*form).Label1->geometry(), QRect(328, 192, 105, 17));
        const QFontMetrics metrics(controls(*form).Label1->font());
        QVERIFY2(
            metrics.horizontalAdvance(controls(*form).Label1->text()) <=
                controls(*form).Label1->width(),
            qPrintable(QString::number(metrics.horizontalAdvance(controls(*form).Label1->text()))));
        QVERIFY(metrics.height() <= controls(*form).Label1->height());
        if (points == 0 && form->logicalDpiY() <= 96) {
            QCOMPARE(controls(*form).Label1->font(), QApplication::font());  // no font of its own
        }
        // Painted: the text ends before the label's last column.
        const QImage image = controls(*form).Label1->grab().toImage();
        const QColor background = image.pixelColor(image.width() - 1, 0);
        for (int y = 0; y < image.height(); ++y) {
            QCOMPARE(image.pixelColor(image.width() - 1, y), background);
        }
    }
};

VINTRALA_WINDOW_TEST_MAIN(DisplayTest)
#include "form1_display_test.moc"
