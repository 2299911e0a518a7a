// The link: its colour as the pointer moves, and the home page on a click. Mouse input goes in
// at the window, as the windowing system delivers it, so Qt picks the widget under the point and
// propagates as it really would.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

#include "form1.h"
#include "form1_controls.h"
#include "home_page.h"
#include "pty_pair.h"
#include "tail_label.h"
#include "window_test_main.h"
#include "window_under_test.h"

using testing_support::controls;

// Drives a shown window with synthetic mouse events and checks the link's colour, the address it
// opens and that a connection survives the click. init() shows a new window whose only filled port
// is a pty, and pages opened from it are collected in a list instead of reaching a browser. The
// events go to the native window in window coordinates, so the tests depend on the layout: each
// point names a place that a certain control, or none, covers. The last test removes the
// collecting hook and lets a stub program receive the address.
class WebLinkTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testing_support::PtyPair> device;
    std::unique_ptr<Form1> form;
    testing_support::TestDesktop* desktop = nullptr;
    QStringList opened;

    // Delivery is synchronous, so the effect can be checked as soon as this returns. The held
    // buttons are the state after the event: a left press passes LeftButton in both arguments,
    // while its release passes LeftButton and an empty set.
    void sendToWindow(QEvent::Type type, QPoint point, Qt::MouseButton button,
                      Qt::MouseButtons held) {
        QWindow* window = form->windowHandle();
        QMouseEvent event(type, QPointF(point), QPointF(point), QPointF(form->mapToGlobal(point)),
                          button, held, Qt::NoModifier);
        QGuiApplication::sendEvent(window, &event);
    }
    void moveTo(QPoint point) { sendToWindow(QEvent::MouseMove, point, Qt::NoButton, {}); }
    void clickAt(QPoint point, QPoint releaseAt) {
        sendToWindow(QEvent::MouseButtonPress, point, Qt::LeftButton, Qt::LeftButton);
        sendToWindow(QEvent::MouseButtonRelease, releaseAt, Qt::LeftButton, {});
    }
    QColor linkColour() const {
        return controls(*form).Label1->palette().color(QPalette::WindowText);
    }

    // Index 0 is the pty's name, the one entry init() puts into the port table. The caption check
    // confirms that the port really opened.
    void connectOnComOne() {
        controls(*form).cmbsel->setCurrentIndex(0);
        controls(*form).cmdcon->click();
        QCOMPARE(controls(*form).cmdcon->text(), QString("DESCONECTAR"));
    }

private slots:
    // The wait for exposure comes last because sendToWindow() needs a native window that is on
    // screen and laid out.
    void init() {
        device = std::make_unique<testing_support::PtyPair>();
        serial::PortTable table;
        table.fill(device->slavePath());
        form = testing_support::showKeepingPages(table, desktop, opened);
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }
    void cleanup() {
        form.reset();
        device.reset();
    }

    void colourFollowsThePointer() {
        // Taken from the application's palette for this kind of widget and not from the label
        // itself, so the first comparison checks that the link starts in the default colour.
        const QColor initial =
            QApplication::palette(controls(*form).Label1).color(QPalette::WindowText);
        const QColor red(255, 0, 0);
        const QColor blue(0, 0, 255);
        QCOMPARE(linkColour(), initial);

        struct Step {
            const char* where;
            QPoint point;
            QColor expected;
        };
        // The order matters, since most steps expect the colour that an earlier one left. Moving
        // onto Label1 turns it red, moving onto bare surface turns it blue, and the other controls
        // and the frame leave it alone. That is why they are visited before any change, after red
        // and again after blue.
        const Step walk[] = {
            {"Recibido before any other move", {300, 12}, initial},
            {"the frame before any other move", {30, 205}, initial},
            {"Label1", {340, 200}, red},
            {"Recibido", {300, 12}, red},
            {"Enviar", {30, 12}, red},
            {"the frame's empty part", {30, 205}, red},
            {"the frame's caption", {30, 132}, red},
            {"lblmostrar", {300, 60}, red},
            {"txtenviar", {60, 60}, red},
            {"cmbsel", {60, 154}, red},
            {"cmdcon", {100, 184}, red},
            {"Text1", {300, 160}, red},
            {"the strip between Text1 and Label1", {350, 188}, blue},
            {"Label1 again", {400, 196}, red},
            {"the arrow's shaft", {248, 72}, blue},
            {"Label1 once more", {330, 194}, red},
            {"bare surface left of the note", {276, 160}, blue},
            {"Text1 after blue", {400, 170}, blue},
            {"Recibido after blue", {300, 12}, blue},
        };
        for (const Step& step : walk) {
            moveTo(step.point);
            QVERIFY2(linkColour() == step.expected,
                     qPrintable(
                         QString("after a move over %1: %2").arg(step.where, linkColour().name())));
        }
    }

    // The same point is tried with the button hidden and shown. The link is made red again before
    // the second try, because only then does an unchanged colour show that the button took the
    // move.
    void sendButtonTakesItsMovesOnceShown() {
        moveTo({340, 200});
        QCOMPARE(linkColour(), QColor(255, 0, 0));
        moveTo({240, 100});  // ENVIAR's place while hidden is bare surface
        QCOMPARE(linkColour(), QColor(0, 0, 255));
        connectOnComOne();
        moveTo({340, 200});
        moveTo({240, 100});
        QCOMPARE(linkColour(), QColor(255, 0, 0));
    }

    void clickOpensTheHomePageOnce_data() {
        QTest::addColumn<bool>("connected");
        QTest::newRow("disconnected") << false;
        QTest::newRow("connected") << true;
    }
    void clickOpensTheHomePageOnce() {
        QFETCH(bool, connected);
        if (connected) {
            connectOnComOne();
        }
        // A marker text: if the click cleared or rewrote the received text, the comparison below
        // would fail.
        controls(*form).lblmostrar->setText("antes");
        // The release lands a few pixels from the press but still on the link, which must count as
        // one click.
        clickAt({340, 200}, {345, 201});
        QCOMPARE(opened, QStringList{"http://" + controls(*form).Label1->text()});
        QCOMPARE(QString::fromLatin1(terminal::kHomePageUrl),
                 "http://" + controls(*form).Label1->text());
        QCOMPARE(controls(*form).cmdcon->text(), QString(connected ? "DESCONECTAR" : "CONECTAR"));
        // The process holds the device exactly when the row is connected, so the click neither
        // opens nor closes the port.
        QCOMPARE(testing_support::processHolds(device->slavePath()), connected);
        QCOMPARE(controls(*form).Timer1->isActive(), connected);
        QCOMPARE(controls(*form).lblmostrar->text(), QString("antes"));
        QCOMPARE(controls(*form).Label1->text(), form->windowTitle().section(' ', 0, 0));
    }

    void onlyAClickOnTheLinkOpensIt() {
        clickAt({340, 200}, {200, 40});  // released away from the link
        clickAt({300, 12}, {300, 12});   // on Recibido
        clickAt({240, 40}, {240, 40});   // on the bare surface
        QCOMPARE(opened, QStringList());
    }

    // The real opener: xdg-open is a stub first on PATH that records what it was given.
    void realOpenerGivesTheBrowserTheAddressAndNoSerialDescriptor() {
        if (QGuiApplication::platformName() == "offscreen") {
            QSKIP("the offscreen platform opens no URLs; ctest runs this under Xvfb");
        }
        QTemporaryDir bin;
        QVERIFY(bin.isValid());
        const QString record = bin.filePath("record");
        QFile stub(bin.filePath("xdg-open"));
        QVERIFY(stub.open(QIODevice::WriteOnly));
        // The shell lists what its own descriptors point to, then writes the argument count and
        // the arguments. The record is written under a temporary name and renamed at the end, so
        // once it exists both files are complete. arg() replaces each %1 and leaves %s alone.
        stub.write(QString("#!/bin/sh\n"
                           "for f in /proc/$$/fd/*; do readlink \"$f\"; done > '%1.fds'\n"
                           "printf '%s\\n' \"$#\" \"$@\" > '%1.tmp' && mv '%1.tmp' '%1'\n")
                       .arg(record)
                       .toUtf8());
        stub.close();
        QVERIFY(stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QByteArray oldPath = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin.path()) + ':' + oldPath);
        // Qt picks xdg-open only when it does not recognise the desktop.
        const QByteArray oldDesktop = qgetenv("XDG_CURRENT_DESKTOP");
        qunsetenv("XDG_CURRENT_DESKTOP");

        // The port has to be open before the click, or the search for its descriptor in the child
        // would prove nothing.
        connectOnComOne();
        // Without the hook, the click goes on to the real opener.
        desktop->onOpenPage = nullptr;
        clickAt({340, 200}, {340, 200});
        // The changed environment stays in place until the stub has run, because the opener looks
        // the program up through PATH.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 10000);
        qputenv("PATH", oldPath);
        qputenv("XDG_CURRENT_DESKTOP", oldDesktop);

        QFile arguments(record);
        QVERIFY(arguments.open(QIODevice::ReadOnly));
        // The leading 1 is the argument count: the address arrives as a single argument.
        QCOMPARE(QString::fromUtf8(arguments.readAll()),
                 "1\nhttp://" + controls(*form).Label1->text() + "\n");
        QFile descriptors(record + ".fds");
        QVERIFY(descriptors.open(QIODevice::ReadOnly));
        const QString links = QString::fromUtf8(descriptors.readAll());
        // An empty list would pass the next check without showing anything.
        QVERIFY(!links.isEmpty());
        QVERIFY2(!links.contains(QString::fromStdString(device->slavePath())), qPrintable(links));
        QCOMPARE(controls(*form).cmdcon->text(), QString("DESCONECTAR"));
        QVERIFY(testing_support::processHolds(device->slavePath()));
    }
};

VINTRALA_WINDOW_TEST_MAIN(WebLinkTest)
#include "form1_web_link_test.moc"
