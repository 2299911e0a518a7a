// Closing the window, or disconnecting, while output still waits for the line: the user is
// asked, and either answer is honoured. The device is a pty that reads nothing until the test
// says so.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <memory>
#include <thread>

#include "form1.h"
#include "form1_controls.h"
#include "pty_pair.h"
#include "text.h"
#include "window_test_main.h"
#include "window_under_test.h"

using testing_support::controls;

using namespace std::chrono_literals;

// Answers the next question box with `key` as soon as it is up, keeping what it showed.
class QuestionAnswerer {
public:
    explicit QuestionAnswerer(Qt::Key key) {
        QObject::connect(&timer_, &QTimer::timeout, [this, key] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) {
                return;
            }
            timer_.stop();
            shown = box->text();
            for (QAbstractButton* button : box->buttons()) {
                buttons << button->text();
            }
            byDefault = box->defaultButton() ? box->defaultButton()->text() : QString();
            QTest::keyClick(box, key);
        });
        timer_.start(20);
    }

    QString shown;
    QStringList buttons;
    QString byDefault;

private:
    QTimer timer_;
};

class CloseTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testing_support::PtyPair> device;
    testing_support::WindowUnderTest window;
    Form1* form = nullptr;
    QStringList questions;
    bool answer = false;

    void sendText(const QString& text) {
        controls(*form).txtenviar->setText(text);
        QTest::mouseClick(controls(*form).cmdenviar, Qt::LeftButton);
    }

    std::string readFromDevice(std::size_t count) {
        std::string got;
        QElapsedTimer clock;
        clock.start();
        while (got.size() < count && clock.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            got += device->read(count - got.size(), 1ms);
        }
        return got;
    }

private slots:
    void init() {
        device = std::make_unique<testing_support::PtyPair>();
        form = &window.open(testing_support::portTable({}, device->slavePath()));
        questions.clear();
        window.desktop->onConfirm = [this](const QString& question) {
            questions << question;
            return answer;
        };
        controls(*form).cmbsel->setCurrentIndex(0);
        QTest::mouseClick(controls(*form).cmdcon, Qt::LeftButton);
        QCOMPARE(controls(*form).cmdcon->text(), QString("DESCONECTAR"));
    }
    void cleanup() {
        window.close();
        device.reset();
    }

    void keepingTheWindowOpenLosesNothing() {
        const QString text(512 * 1024, 'k');
        sendText(text);
        answer = false;
        QElapsedTimer sinceRequest;
        sinceRequest.start();
        QVERIFY(!form->close());
        QVERIFY2(sinceRequest.elapsed() < 500, "the request does not hold up the window");
        QCOMPARE(questions.size(), 0);
        QTRY_COMPARE(questions.size(), 1);
        // Half the wait's bound: the line's pace showed at once that waiting could not send it.
        QVERIFY2(sinceRequest.elapsed() < 500, qPrintable(QString::number(sinceRequest.elapsed())));
        const std::size_t waiting = form->waitingToBeSent();
        QVERIFY(waiting > 0);
        const QString count = QString::fromStdU16String(terminal::spanishCount(waiting));
        QVERIFY2(questions.first().contains(count + " bytes"), qPrintable(questions.first()));
        QVERIFY(form->isVisible());
        QCOMPARE(controls(*form).cmdcon->text(), QString("DESCONECTAR"));
        QVERIFY(window.reports.isEmpty());
        // The device starts reading and gets every byte, the ones sent during the drain too.
        const std::string got = readFromDevice(text.size());
        QVERIFY2(window.reports.isEmpty(), qPrintable(window.reports.join('\n')));
        QCOMPARE(got.size(), std::size_t(text.size()));
        QVERIFY(got == text.toStdString());
    }

    void closingAnywayDiscardsTheQueueAndCloses() {
        sendText(QString(512 * 1024, 'd'));
        answer = true;
        QVERIFY(!form->close());
        QTRY_VERIFY(!form->isVisible());
        QCOMPARE(questions.size(), 1);
        QVERIFY(questions.first().contains("descartar"));
        QVERIFY(!form->isVisible());
        QVERIFY(!testing_support::processHolds(device->slavePath()));
        QCOMPARE(controls(*form).cmdcon->text(), QString("CONECTAR"));
        QVERIFY(window.reports.isEmpty());  // the user has just been told; no second message
        QVERIFY(device->sawHangUp());
    }

    void outputThatGoesOutInTheShortDrainAsksNothing() {
        std::atomic<bool> stop = false;
        std::atomic<std::size_t> arrived = 0;
        std::thread reader([&] {
            while (!stop) {
                arrived += device->readAvailable(20ms).size();
            }
        });
        const std::size_t size = 64 * 1024;
        sendText(QString(size, 'r'));
        form->close();
        QTRY_VERIFY(!form->isVisible());
        QVERIFY(questions.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(arrived.load(), size, 5000);
        stop = true;
        reader.join();
    }

    void theDefaultQuestionIsSpanishAndKeepsTheWindowUnlessTold() {
        sendText(QString(512 * 1024, 'q'));
        window.desktop->onConfirm = nullptr;
        // The box comes after the short drain; answer it with Escape once it is up.
        QuestionAnswerer answerer(Qt::Key_Escape);
        const QString& shown = answerer.shown;
        QStringList& buttons = answerer.buttons;
        QVERIFY(!form->close());
        QTRY_VERIFY(!shown.isEmpty());
        QVERIFY2(shown.contains("por enviar"), qPrintable(shown));
        buttons.sort();
        QCOMPARE(buttons, (QStringList{"Cerrar y descartar", "Seguir enviando"}));
        QVERIFY(form->isVisible());
        QVERIFY(form->waitingToBeSent() > 0);
    }

    void aSecondCloseWhileTheQuestionIsUpAsksNothingMore() {
        sendText(QString(512 * 1024, 's'));
        window.desktop->onConfirm = [&](const QString& question) {
            questions << question;
            form->close();  // the close button, pressed again
            return false;
        };
        QVERIFY(!form->close());
        QTRY_COMPARE(questions.size(), 1);
        QVERIFY(!form->close());  // and once more after it
        QTest::qWait(100);
        QCOMPARE(questions.size(), 2);
        QVERIFY(form->isVisible());
    }

    // DESCONECTAR with output the line has not taken asks as closing does; Enter and Escape
    // keep sending.
    void theDisconnectQuestionKeepsSendingUnlessTold_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("Escape") << int(Qt::Key_Escape);
    }
    void theDisconnectQuestionKeepsSendingUnlessTold() {
        QFETCH(int, key);
        const QString text(512 * 1024, 'u');
        sendText(text);
        window.desktop->onConfirm = nullptr;
        QuestionAnswerer answerer(static_cast<Qt::Key>(key));
        const QString& shown = answerer.shown;
        QStringList& buttons = answerer.buttons;
        const QString& byDefault = answerer.byDefault;
        QTest::mouseClick(controls(*form).cmdcon, Qt::LeftButton);
        QTRY_VERIFY(!shown.isEmpty());
        QVERIFY2(shown.contains("Si desconecta ahora"), qPrintable(shown));
        buttons.sort();
        QCOMPARE(buttons, (QStringList{"Desconectar y descartar", "Seguir enviando"}));
        QCOMPARE(byDefault, QString("Seguir enviando"));
        QCOMPARE(controls(*form).cmdcon->text(), QString("DESCONECTAR"));
        QVERIFY(window.reports.isEmpty());
        const std::string got = readFromDevice(text.size());
        QVERIFY(got == text.toStdString());
    }

    void disconnectingAndDiscardingLetsTheLineGo() {
        sendText(QString(512 * 1024, 'v'));
        answer = true;
        QTest::mouseClick(controls(*form).cmdcon, Qt::LeftButton);
        QTRY_COMPARE(questions.size(), 1);
        QVERIFY(questions.first().contains("desconectar"));
        QCOMPARE(controls(*form).cmdcon->text(), QString("CONECTAR"));
        QVERIFY(!testing_support::processHolds(device->slavePath()));
        QVERIFY(window.reports.isEmpty());
        QVERIFY(form->close());  // nothing waits any more
        QCOMPARE(questions.size(), 1);
    }

    // The user asked to close, and while the question about the queued bytes was up the device
    // went away: the lost line's message takes its place, and its «Aceptar» ends the window.
    void aCloseTheUserAskedForGoesOnAfterAnUnplug() {
        window.desktop->onConfirm = nullptr;  // the real question and message boxes
        window.desktop->onReport = nullptr;
        sendText(QString(512 * 1024, 'u'));
        QStringList seen;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || (!seen.isEmpty() && seen.last() == box->text())) {
                return;
            }
            seen << box->text();
            if (seen.size() == 1) {
                device->unplug();  // the question is up: the cable goes
            } else {
                QTest::keyClick(box, Qt::Key_Return);  // «Aceptar» on the lost line's message
            }
        });
        watch.start(20);
        QTimer::singleShot(0, form, [this] { form->close(); });
        QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible(), 10000);
        watch.stop();
        QCOMPARE(seen.size(), 2);
        QVERIFY2(seen[0].contains("descartar"), qPrintable(seen[0]));
        QVERIFY2(seen[1].contains("Se ha perdido la conexión"), qPrintable(seen[1]));
        QTRY_VERIFY(!QApplication::activeModalWidget());
    }

    void closingWithNothingQueuedAsksNothing() {
        QVERIFY(form->close());
        QVERIFY(questions.isEmpty());
    }
};

VINTRALA_WINDOW_TEST_MAIN(CloseTest)
#include "form1_close_test.moc"
