// The main window as it opens: places, texts, starting states, focus and the Qt defaults that
// must not leak through.
#include "form1.h"

#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QToolTip>
#include <memory>

#include "form1_controls.h"
#include "tail_label.h"
#include "window_test_main.h"

using testing_support::controls;

class Form1Test : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Form1> form;

    // Waits until the window is active, since before that hasFocus() is false and key events may
    // find no focus widget. It is kept out of init() because several tests need no visible window.
    void showForm() {
        form->show();
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
    }

private slots:
    // The position in the table gives the COM number, and the path ends in that same number, so
    // portListIsComOneToSixWithDevicePaths can tell whether two ports were swapped.
    void init() {
        form = std::make_unique<Form1>(serial::PortTable{"/nonexistent/1", "/nonexistent/2",
                                                         "/nonexistent/3", "/nonexistent/4",
                                                         "/nonexistent/5", "/nonexistent/6"});
    }
    void cleanup() { form.reset(); }

    // The names are Qt object names, and each rectangle is x, y, width, height within the window.
    void controlsSitWhereTheLayoutPutsThem_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("place");
        QTest::newRow("Text1") << "Text1" << QRect(280, 136, 193, 49);
        QTest::newRow("cmdenviar") << "cmdenviar" << QRect(216, 88, 65, 33);
        QTest::newRow("cmdcon") << "cmdcon" << QRect(40, 168, 129, 33);
        QTest::newRow("cmbsel") << "cmbsel" << QRect(40, 144, 129, 21);
        QTest::newRow("txtenviar") << "txtenviar" << QRect(24, 24, 185, 97);
        // Covers x 24 to 192 and y 128 to 208, so cmbsel and cmdcon lie over it on the screen
        // though they are its siblings, not its children.
        QTest::newRow("Frame1") << "Frame1" << QRect(24, 128, 169, 81);
        QTest::newRow("Label1") << "Label1" << QRect(328, 192, 105, 17);
        QTest::newRow("lblmostrar") << "lblmostrar" << QRect(288, 24, 185, 97);
        QTest::newRow("Label3") << "Label3" << QRect(288, 8, 105, 17);
        QTest::newRow("Label2") << "Label2" << QRect(24, 8, 105, 17);
    }
    void controlsSitWhereTheLayoutPutsThem() {
        QFETCH(QString, name);
        QFETCH(QRect, place);
        showForm();
        auto* control = form->findChild<QWidget*>(name);
        QVERIFY(control);
        // findChild() also searches deeper levels, and geometry() is relative to the parent.
        // Without this check a control moved into the frame could pass with coordinates that mean
        // another place.
        QCOMPARE(control->parentWidget(), form.get());  // nothing sits inside the frame
        QCOMPARE(control->geometry(), place);
    }

    // Equal minimum and maximum sizes are what stop the user from resizing. The size is read again
    // once the window is shown, because showing it can still change it.
    void windowIsFixedAtItsClientSize() {
        QCOMPARE(form->minimumSize(), QSize(501, 216));
        QCOMPARE(form->maximumSize(), QSize(501, 216));
        showForm();
        QCOMPARE(form->size(), QSize(501, 216));
        const Qt::WindowFlags flags = form->windowFlags();
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(flags & Qt::WindowSystemMenuHint);
        QVERIFY(flags & Qt::WindowTitleHint);
    }

    // The title is the text of Label1 plus a fixed ending, so the two cannot drift apart. With no
    // slash allowed, the text can carry neither a scheme's "//" nor a path.
    void titleAndLinkShowTheHomePage() {
        QCOMPARE(form->windowTitle(), controls(*form).Label1->text() + " - Vintrala V 0.1");
        QVERIFY(!controls(*form).Label1->text().isEmpty());
        QVERIFY(!controls(*form).Label1->text().contains('/'));
    }

    void freshWindowIsDisconnected() {
        showForm();
        QCOMPARE(controls(*form).cmdcon->text(), QString("CONECTAR"));
        QCOMPARE(controls(*form).cmbsel->currentIndex(), -1);
        // With no entry chosen, the editable field still shows a text of its own: 34 hyphens,
        // which are not an entry of the list.
        QCOMPARE(controls(*form).cmbsel->currentText(), QString(34, '-'));
        QVERIFY(controls(*form).cmdenviar->isHidden());
        QCOMPARE(controls(*form).cmdenviar->text(), QString("ENVIAR"));
        QVERIFY(!controls(*form).Timer1->isActive());
        // The interval is in milliseconds and is already set while the timer stands still.
        QCOMPARE(controls(*form).Timer1->interval(), 60);
        QVERIFY(controls(*form).txtenviar->text().isEmpty());
        QVERIFY(controls(*form).lblmostrar->text().isEmpty());
        QCOMPARE(controls(*form).Label2->text(), QString("Enviar"));
        QCOMPARE(controls(*form).Label3->text(), QString("Recibido"));
        QCOMPARE(controls(*form).Frame1->title(), QString("Puerto"));
    }

    // The tooltip an item shows, as drawn.
    static QString shownTooltip(const QComboBox* list, int item) {
        QToolTip::showText(QPoint(10, 10), list->itemData(item, Qt::ToolTipRole).toString());
        const auto* tip = qobject_cast<QLabel*>([] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (widget->objectName() == QLatin1String("qtooltip_label")) {
                    return widget;
                }
            }
            return static_cast<QWidget*>(nullptr);
        }());
        if (!tip) {
            return QStringLiteral("(no tooltip)");
        }
        QTextDocument drawn;
        const bool markup = tip->textFormat() == Qt::RichText ||
                            (tip->textFormat() == Qt::AutoText && Qt::mightBeRichText(tip->text()));
        markup ? drawn.setHtml(tip->text()) : drawn.setPlainText(tip->text());
        QToolTip::hideText();
        return drawn.toPlainText();
    }

    void portListIsComOneToSixWithDevicePaths() {
        QCOMPARE(controls(*form).cmbsel->count(), 6);
        for (int item = 0; item < 6; ++item) {
            QCOMPARE(controls(*form).cmbsel->itemText(item), QString("COM%1").arg(item + 1));
            QCOMPARE(controls(*form).cmbsel->itemData(item).toInt(), item);
            QCOMPARE(shownTooltip(controls(*form).cmbsel, item),
                     QString("/nonexistent/%1").arg(item + 1));
        }
    }

    // A path that looks like markup is shown as written, never as bold text or a link.
    void aDevicePathThatLooksLikeMarkupIsShownAsWritten() {
        const QString path = QStringLiteral("/dev/serial/by-id/usb-<b>Acme</b>_<a href=//e.co>x");
        form = std::make_unique<Form1>(serial::PortTable{path.toStdString(), "/nonexistent/2",
                                                         "/nonexistent/3", "/nonexistent/4",
                                                         "/nonexistent/5", "/nonexistent/6"});
        QCOMPARE(shownTooltip(controls(*form).cmbsel, 0), path);
    }

    void typingInThePortFieldNeverAddsAnEntry() {
        showForm();
        controls(*form).cmbsel->setFocus();
        controls(*form).cmbsel->lineEdit()->selectAll();
        QTest::keyClicks(controls(*form).cmbsel, "COM9");
        // In an editable combo box Return inserts unknown text as a new entry by default, so this
        // is the key that would make the list grow to seven.
        QTest::keyClick(controls(*form).cmbsel, Qt::Key_Return);
        QCOMPARE(controls(*form).cmbsel->count(), 6);
        QCOMPARE(controls(*form).cmbsel->findText("COM9"), -1);
        QCOMPARE(controls(*form).cmbsel->currentIndex(), -1);
    }

    void txtenviarIsOneUnlimitedLine() {
        // A QLineEdit cuts its text at 32767 characters unless told otherwise; 100000 is well past
        // that.
        const QString longText(100000, 'x');
        controls(*form).txtenviar->setText(longText);
        QCOMPARE(controls(*form).txtenviar->text(), longText);
    }

    // The same note is checked twice: as a string with CR LF endings, and as Text1 shows it, where
    // the text edit has turned the endings into plain line feeds. The space before the first
    // ending belongs to the text.
    void attributionNoteHasTwoLinesEndedByCrLf() {
        const QString note = Form1::attributionNote();
        QVERIFY(note.startsWith("Basado en el proyecto explicativo de \r\n"));
        QVERIFY(note.endsWith("\r\n"));
        QCOMPARE(note.count("\r\n"), 2);
        QVERIFY(note.contains(controls(*form).Label1->text()));
        const QStringList shown = controls(*form).Text1->toPlainText().split('\n');
        // value() gives an empty string for a line that is missing, so a short note fails the
        // comparison instead of reading past the list.
        QCOMPARE(shown.value(0), QString("Basado en el proyecto explicativo de "));
        QVERIFY(shown.value(1).startsWith(controls(*form).Label1->text()));
        QVERIFY(!controls(*form).Text1->toPlainText().contains('\r'));
    }

    // QFont holds the font that was asked for and QFontInfo the one the system found, which is why
    // the family is checked in two ways.
    void noteUsesArialAtEightAndAQuarterPoints() {
        const QFont font = controls(*form).Text1->font();
        QCOMPARE(font.family(), QString("Arial"));
        QCOMPARE(font.pointSizeF(), 8.25);
        QCOMPARE(font.weight(), QFont::Normal);
        // With fonts-liberation installed, Arial resolves to its metric twin.
        QVERIFY2(QFontInfo(font).family().contains("Liberation Sans") ||
                     QFontInfo(font).family() == "Arial",
                 qPrintable(QFontInfo(font).family()));
    }

    void windowCarriesTheApplicationIcon() {
        showForm();
        QTRY_VERIFY(!form->windowIcon().availableSizes().isEmpty());
        const QList<QSize> sizes = form->windowIcon().availableSizes();
        for (int size : {16, 32, 48, 256}) {
            QVERIFY2(sizes.contains(QSize(size, size)), qPrintable(QString::number(size)));
        }
        QVERIFY(!form->windowIcon().pixmap(16, 16).isNull());
        // Each size is its own image from the resources, unscaled; other sizes scale one down.
        for (const QSize& size : sizes) {
            // Both images are brought to one pixel format, because images stored in different
            // formats compare as different even when they look the same.
            const QImage expected =
                QImage(QString(":/icons/hicolor/%1x%1/apps/vintrala.png").arg(size.width()))
                    .convertToFormat(QImage::Format_ARGB32_Premultiplied);
            QCOMPARE(form->windowIcon().pixmap(size).toImage().convertToFormat(
                         QImage::Format_ARGB32_Premultiplied),
                     expected);
        }
        QCOMPARE(form->windowIcon().pixmap(20, 20).size(), QSize(20, 20));
        // Asked for 512, the icon answers with its largest image, 256: it is scaled down but not
        // up.
        QCOMPARE(form->windowIcon().actualSize(QSize(512, 512)), QSize(256, 256));
    }

    // By default a QLabel guesses the format and would render text that looks like markup. As
    // plain text it appears character by character.
    void labelsShowPlainText() {
        for (QLabel* label : form->findChildren<QLabel*>()) {
            QCOMPARE(label->textFormat(), Qt::PlainText);
        }
    }

    void receiveBoxAndNoteAreWhite() {
        QCOMPARE(controls(*form).lblmostrar->palette().color(
                     controls(*form).lblmostrar->backgroundRole()),
                 QColor(Qt::white));
        // A palette colour on the background role is not painted by a plain child widget unless it
        // fills its own background, so the white above depends on this.
        QVERIFY(controls(*form).lblmostrar->autoFillBackground());
        QVERIFY(controls(*form).lblmostrar->frameShape() != QFrame::NoFrame);
        QCOMPARE(controls(*form).Text1->viewport()->palette().color(QPalette::Window),
                 QColor(Qt::white));
        QCOMPARE(controls(*form).Text1->frameShape(), QFrame::NoFrame);
    }

    void arrowIsDrawnBetweenTheHalves() {
        showForm();
        const QImage image = form->grab().toImage();
        const QColor background = image.pixelColor(240, 100);
        // Three points lie along row 72, and two at x 258 lie six rows above and below it. Image
        // pixels equal window coordinates here as long as the device pixel ratio is 1.
        const QPoint onArrow[] = {{232, 72}, {248, 72}, {264, 72}, {258, 66}, {258, 78}};
        for (const QPoint& point : onArrow) {
            QVERIFY2(image.pixelColor(point) != background,
                     qPrintable(QString("no line at %1,%2").arg(point.x()).arg(point.y())));
        }
        // Eight rows above the line the background must show again, so a filled area over the
        // whole region would not pass.
        QCOMPARE(image.pixelColor(248, 64), background);
    }

    // The frame's caption sits on its top border: the line runs through the caption's middle
    // and above the port field, and the caption breaks the line.
    void frameCaptionSitsOnTheTopBorder() {
        showForm();
        const QImage image = form->grab().toImage();
        const QRect frame = controls(*form).Frame1->geometry();
        const QRect field = controls(*form).cmbsel->geometry();
        // The frame ends at x 192 and y 208, which puts the sample at (182, 198), to the right of
        // the port field and the button, both of which end at x 168.
        const QColor background = image.pixelColor(frame.right() - 10, frame.bottom() - 10);
        auto inked = [&](int x, int y) { return image.pixelColor(x, y) != background; };

        const int lineX = frame.right() - 10;  // right of the field, left of the frame's edge
        int lineRow = -1;
        // Walks down column 182 from row 128 to row 143 and stops at the first pixel that is not
        // background. If there is none, lineRow stays -1 and the next check fails.
        for (int y = frame.top(); y < field.top() && lineRow < 0; ++y) {
            if (inked(lineX, y)) {
                lineRow = y;
            }
        }
        QVERIFY2(lineRow >= frame.top(), "no top line between the frame's top and the field");
        QVERIFY(lineRow < field.top());
        QVERIFY(inked(frame.left(), (frame.top() + frame.bottom()) / 2));  // the left side

        // The caption's ink, searched in the frame's top strip left of the line's sample column.
        int captionLeft = image.width();
        int captionRight = -1;
        int captionTop = image.height();
        int captionBottom = -1;
        // Looks for the caption between x 26 and 99, starting two columns in to miss the frame's
        // left side. The line's row and the one below are skipped, as the border would count as
        // caption there, and rows from the field's top on are left out. The bounds start inside
        // out, so the first pixel found sets them; if none is found, captionTop stays at the image
        // height and the next check fails.
        for (int y = frame.top(); y < field.top() + 6; ++y) {
            for (int x = frame.left() + 2; x < field.left() + 60; ++x) {
                if (y != lineRow && y != lineRow + 1 && inked(x, y) && y < field.top()) {
                    captionLeft = std::min(captionLeft, x);
                    captionRight = std::max(captionRight, x);
                    captionTop = std::min(captionTop, y);
                    captionBottom = std::max(captionBottom, y);
                }
            }
        }
        QVERIFY2(captionTop < lineRow && lineRow < captionBottom,
                 qPrintable(QString("caption rows %1..%2, line at %3")
                                .arg(captionTop)
                                .arg(captionBottom)
                                .arg(lineRow)));
        // The caption's middle row may be up to two rows off the line, which leaves room for
        // different fonts.
        QVERIFY(std::abs((captionTop + captionBottom) / 2 - lineRow) <= 2);
        QVERIFY(captionBottom < field.top());
        // Inside the caption the line is broken: some of its columns are clear on the line's row.
        int clear = 0;
        // An unbroken line would leave no clear column. For a caption whose outer columns are 30
        // apart, more than 10 of them must be clear; the letters' own strokes account for the
        // rest.
        for (int x = captionLeft; x <= captionRight; ++x) {
            clear += inked(x, lineRow) ? 0 : 1;
        }
        QVERIFY2(clear > (captionRight - captionLeft) / 3, qPrintable(QString::number(clear)));
    }

    void sendBoxHasTheFocusAtStart() {
        showForm();
        QVERIFY(controls(*form).txtenviar->hasFocus());
    }

    void tabVisitsSendBoxPortListToggleAndSendButton() {
        showForm();
        // Sends Tab to whichever widget has the focus at that moment, so repeated calls walk the
        // chain as a user would.
        auto tab = [&] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab); };
        tab();
        QVERIFY(controls(*form).cmbsel->hasFocus());
        tab();
        QVERIFY(controls(*form).cmdcon->hasFocus());
        tab();
        QVERIFY(controls(*form).txtenviar->hasFocus());  // ENVIAR is hidden while disconnected
        // Shown by hand, with no connection made, just to bring the button into the chain. From
        // the send box the next three Tabs reach the port field, CONECTAR and ENVIAR, and a fourth
        // goes back to the start.
        controls(*form).cmdenviar->show();
        tab();
        tab();
        tab();
        QVERIFY(controls(*form).cmdenviar->hasFocus());
        tab();
        QVERIFY(controls(*form).txtenviar->hasFocus());
    }

    void enterAndEscapeInTheSendBoxPressNoButton() {
        showForm();
        QVERIFY(!controls(*form).cmdcon->isDefault() && !controls(*form).cmdcon->autoDefault());
        QVERIFY(!controls(*form).cmdenviar->isDefault() &&
                !controls(*form).cmdenviar->autoDefault());
        // A hidden button could hide a fault, so ENVIAR is made visible before the keys are sent.
        // The click counts then cover both buttons.
        controls(*form).cmdenviar->show();
        QSignalSpy connectClicks(controls(*form).cmdcon, &QPushButton::clicked);
        QSignalSpy sendClicks(controls(*form).cmdenviar, &QPushButton::clicked);
        controls(*form).txtenviar->setText("hola");
        QTest::keyClick(controls(*form).txtenviar, Qt::Key_Return);
        QTest::keyClick(controls(*form).txtenviar, Qt::Key_Enter);
        QTest::keyClick(controls(*form).txtenviar, Qt::Key_Escape);
        QCOMPARE(connectClicks.count(), 0);
        QCOMPARE(sendClicks.count(), 0);
        QCOMPARE(controls(*form).cmdcon->text(), QString("CONECTAR"));
        QCOMPARE(controls(*form).txtenviar->text(), QString("hola"));
    }

    void qtOwnTextsAreSpanish() {
        QMessageBox box(QMessageBox::Warning, "t", "m", QMessageBox::Ok);
        QCOMPARE(box.button(QMessageBox::Ok)->text(), QString("Aceptar"));
        // The caller owns the menu that createStandardContextMenu() makes, hence the unique_ptr.
        std::unique_ptr<QMenu> menu(controls(*form).txtenviar->createStandardContextMenu());
        QStringList actions;
        for (QAction* action : menu->actions()) {
            actions << action->text();
        }
        // Qt may put a mnemonic sign or a shortcut into an entry's text, so the word is looked for
        // inside the joined texts rather than compared with a whole entry.
        QVERIFY2(actions.join('|').contains("Copiar"), qPrintable(actions.join('|')));
        QVERIFY2(actions.join('|').contains("Pegar"), qPrintable(actions.join('|')));
    }
};

VINTRALA_WINDOW_TEST_MAIN(Form1Test)
#include "form1_test.moc"
