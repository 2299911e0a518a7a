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
#include "messages.h"
#include "pty_pair.h"
#include "text.h"
#include "window_test_main.h"
#include "window_under_test.h"

using testing_support::controls;

using namespace std::chrono_literals;

// Answers the next question box as soon as it is up, keeping what it showed: with `key`, or
// with a click of the button captioned `click` where one is given.
class QuestionAnswerer {
public:
    explicit QuestionAnswerer(Qt::Key key, const QString& click = {}) {
        QObject::connect(&timer_, &QTimer::timeout, [this, key, click] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) {
                return;
            }
            timer_.stop();
            shown = box->text();
            QAbstractButton* clicked = nullptr;
            for (QAbstractButton* button : box->buttons()) {
                buttons << button->text();
                clicked = button->text() == click ? button : clicked;
            }
            byDefault = box->defaultButton() ? box->defaultButton()->text() : QString();
            if (clicked) {
                QTest::mouseClick(clicked, Qt::LeftButton);
            } else {
                QTest::keyClick(box, key);
            }
        });
        timer_.start(20);
    }

    // These stay empty until a box has been answered, so a question that never came fails the text
    // checks.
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
    // Borrowed from `window`, which owns the form; init points it at the new one for each test.
    Form1* form = nullptr;
    QStringList questions;
    // Read at the moment a question is asked. init does not reset it, so a test that expects a
    // question sets it first.
    bool answer = false;

    void sendText(const QString& text) {
        controls(*form).txtenviar->setText(text);
        QTest::mouseClick(controls(*form).cmdenviar, Qt::LeftButton);
    }

    // Runs the window's events and the device reads in turn on one thread, so the window can keep
    // sending while its output is drained. After 20 seconds it returns whatever came, and the
    // caller's comparison shows the shortfall.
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
        // Replaces the real message box: the question is recorded and answered at once, so close()
        // does not block.
        window.desktop->onConfirm = [this](const QString& question) {
            questions << question;
            return answer;
        };
        controls(*form).cmbsel->setCurrentIndex(0);
        QTest::mouseClick(controls(*form).cmdcon, Qt::LeftButton);
        QCOMPARE(controls(*form).cmdcon->text(), QString("DESCONECTAR"));
    }
    void cleanup() {
        // The window goes first, so the port is released before its pty is destroyed.
        window.close();
        device.reset();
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

    // Closing the window, or DESCONECTAR, with output the line has not taken: the real question
    // box with its two answers, Enter and Escape keeping the line and what waits, the other
    // answer what it says.
    void theQuestionsBoxKeepsSendingUnlessTold_data() {
        QTest::addColumn<bool>("closing");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("discard");
        QTest::newRow("closing, Escape") << true << int(Qt::Key_Escape) << false;
        QTest::newRow("closing, Enter") << true << int(Qt::Key_Return) << false;
        QTest::newRow("closing, discarding") << true << 0 << true;
        QTest::newRow("disconnecting, Escape") << false << int(Qt::Key_Escape) << false;
        QTest::newRow("disconnecting, Enter") << false << int(Qt::Key_Return) << false;
        QTest::newRow("disconnecting, discarding") << false << 0 << true;
    }
    void theQuestionsBoxKeepsSendingUnlessTold() {
        QFETCH(bool, closing);
        QFETCH(int, key);
        QFETCH(bool, discard);
        const QString text(512 * 1024, 'u');
        sendText(text);
        window.desktop->onConfirm = nullptr;
        const std::size_t waiting = form->waitingToBeSent();
        const terminal::Question question = closing
                                                ? terminal::closeWithUnsentQuestion(waiting)
                                                : terminal::disconnectWithUnsentQuestion(waiting);
        const QString proceed = QString::fromStdU16String(question.proceed);
        const QString keep = QString::fromStdU16String(question.keep);
        QuestionAnswerer answerer(static_cast<Qt::Key>(key), discard ? proceed : QString());
        const QString& shown = answerer.shown;
        QStringList& buttons = answerer.buttons;
        if (closing) {
            QVERIFY(!form->close());
        } else {
            QTest::mouseClick(controls(*form).cmdcon, Qt::LeftButton);
        }
        QTRY_VERIFY(!shown.isEmpty());
        // The count is the one the user is asked about, which the line has made smaller.
        const QString asked = QString::fromStdU16String(question.text);
        QVERIFY2(shown.endsWith(asked.mid(asked.indexOf(" por enviar"))), qPrintable(shown));
        buttons.sort();
        QCOMPARE(buttons, (QStringList{proceed, keep}));
        QCOMPARE(answerer.byDefault, keep);
        QVERIFY(window.reports.isEmpty());
        if (discard) {
            QTRY_COMPARE(controls(*form).cmdcon->text(), QString("CONECTAR"));
            QVERIFY(!testing_support::processHolds(device->slavePath()));
            QTRY_COMPARE(form->isVisible(), !closing);
            return;
        }
        QVERIFY(form->isVisible());
        QCOMPARE(controls(*form).cmdcon->text(), QString("DESCONECTAR"));
        const std::string got = readFromDevice(text.size());
        QVERIFY(got == text.toStdString());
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
