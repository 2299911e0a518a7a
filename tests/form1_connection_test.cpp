// The connection toggle through the real window, with pseudo-terminals standing in for COM1..COM6.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>

#include "form1.h"
#include "form1_controls.h"
#include "pty_pair.h"
#include "qt_desktop.h"
#include "tail_label.h"
#include "window_test_main.h"
#include "window_under_test.h"

using testing_support::controls;

using testing_support::PtyPair;

// A program with the line open whose name, as /proc shows it, is `name`.
class HolderNamed {
public:
    HolderNamed(const std::string& path, const QByteArray& name) {
        int ready[2];
        if (::pipe(ready) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            // Not the pty's master, which would make it the line's far end.
            for (int fd = 3; fd < 1024; ++fd) {
                if (fd != ready[1]) {
                    ::close(fd);
                }
            }
            ::prctl(PR_SET_NAME, name.constData());
            const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            (void)!::write(ready[1], fd >= 0 ? "y" : "n", 1);
            for (;;) {
                ::pause();
            }
        }
        ::close(ready[1]);
        char answer = 0;
        holds_ = ::read(ready[0], &answer, 1) == 1 && answer == 'y';
        ::close(ready[0]);
    }
    ~HolderNamed() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    HolderNamed(const HolderNamed&) = delete;
    HolderNamed& operator=(const HolderNamed&) = delete;
    bool holds() const { return holds_; }

private:
    pid_t pid_ = -1;
    bool holds_ = false;
};

// The box takes its text as plain text, and what it draws is `words` as written: no heading, no
// link, no other format, and the same words for a screen reader.
void verifyShownAsPlainText(QMessageBox* box, const QString& words) {
    QCOMPARE(box->textFormat(), Qt::PlainText);
    const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    QVERIFY(label);
    QCOMPARE(label->textFormat(), Qt::PlainText);
    const QTextDocument* drawn = label->findChild<QTextDocument*>();
    QVERIFY2(drawn, "the label draws no document");
    QVERIFY2(drawn->toPlainText().contains(words), qPrintable(drawn->toPlainText()));
    for (QTextBlock block = drawn->begin(); block.isValid(); block = block.next()) {
        QCOMPARE(block.blockFormat().headingLevel(), 0);
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            const QTextCharFormat format = fragment.fragment().charFormat();
            QVERIFY2(!format.isAnchor(), qPrintable(fragment.fragment().text()));
            QVERIFY(!format.fontUnderline());
        }
    }
    QAccessibleInterface* reader =
        QAccessible::queryAccessibleInterface(const_cast<QLabel*>(label));
    QVERIFY(reader);
    QVERIFY2(reader->text(QAccessible::Name).contains(words),
             qPrintable(reader->text(QAccessible::Name)));
}

class ConnectionTest : public QObject {
    Q_OBJECT

private:
    std::array<std::unique_ptr<PtyPair>, 6> devices;
    testing_support::WindowUnderTest window;
    // References into `window`, so they follow whichever form it opens or resets. `window` has to
    // stay declared above them.
    std::unique_ptr<testing_support::RecordingForm1>& form = window.form;
    QStringList& reports = window.reports;

    // A window whose COMn is the nth pty.
    void makeForm() {
        std::vector<std::string> paths;
        for (const auto& device : devices) {
            paths.push_back(device->slavePath());
        }
        window.open(testing_support::portTable(paths, {}));
    }

    // Ports count from 1 and list entries from 0: COM3 is index 2, the same shift that
    // deviceIsOpen() makes for `devices`.
    void choose(int port) { controls(*form).cmbsel->setCurrentIndex(port - 1); }
    void click() { QTest::mouseClick(controls(*form).cmdcon, Qt::LeftButton); }

    // Asks whether this process holds the device, not what the window believes, so a handle left
    // open behind a "CONECTAR" caption is still found.
    bool deviceIsOpen(int port) {
        return testing_support::processHolds(
            devices[static_cast<std::size_t>(port - 1)]->slavePath());
    }

    void verifyDisconnectedLook() {
        QCOMPARE(controls(*form).cmdcon->text(), QString("CONECTAR"));
        QVERIFY(controls(*form).cmdenviar->isHidden());
        QVERIFY(!controls(*form).Timer1->isActive());
        // All six are checked, not just the one last used, so a port opened by mistake shows up as
        // well.
        for (int port = 1; port <= 6; ++port) {
            QVERIFY(!deviceIsOpen(port));
        }
    }

    void verifyConnectedLook() {
        QCOMPARE(controls(*form).cmdcon->text(), QString("DESCONECTAR"));
        QVERIFY(controls(*form).cmdenviar->isVisible());
        QVERIFY(controls(*form).Timer1->isActive());
    }

private slots:
    void init() {
        for (auto& device : devices) {
            device = std::make_unique<PtyPair>();
        }
        // Cleared before the window is built, so a message raised while it opens is kept for the
        // test to see.
        reports.clear();
        makeForm();
    }
    void cleanup() {
        form.reset();
        for (auto& device : devices) {
            device.reset();
        }
    }

    void connectOnCom3OpensPortThree() {
        choose(3);
        click();
        verifyConnectedLook();
        QVERIFY(deviceIsOpen(3));
        for (int other : {1, 2, 4, 5, 6}) {
            QVERIFY(!deviceIsOpen(other));
        }
        QVERIFY(reports.isEmpty());
    }

    // The box is up once the click has returned: it does not hold the window's events up
    // while it waits for its answer.
    void realMessageBoxIsSpanishAndTitledLikeTheWindow() {
        // With no handler the window shows its real message box.
        window.desktop->onReport = nullptr;
        click();  // no entry chosen
        verifyDisconnectedLook();
        QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QCOMPARE(box->windowTitle(), form->windowTitle());
        QVERIFY2(box->text().contains("Elija uno de la lista"), qPrintable(box->text()));
        QCOMPARE(box->buttons().value(0)->text(), QString("Aceptar"));
        QVERIFY(box->isVisible());
        // Becomes null when the box is deleted, which is how the test sees it go; the plain
        // pointer must not be used after the key press.
        QPointer<QMessageBox> answered = box;
        QTest::keyClick(box, Qt::Key_Return);
        QTRY_VERIFY(!answered);  // gone once answered
        QVERIFY(!QApplication::activeModalWidget());
    }

    // Another user names a process freely (15 bytes of /proc/PID/comm): the box shows the name
    // as it is, never as a heading or a link, and so does a question.
    void outsideTextIsShownAsPlainTextInEveryBox_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("heading") << QByteArray("<h1><u>FALSO");
        QTest::newRow("link") << QByteArray("<a href=//e.co>");
    }
    void outsideTextIsShownAsPlainTextInEveryBox() {
        QFETCH(QByteArray, name);
        const HolderNamed holder(devices[2]->slavePath(), name);
        QVERIFY(holder.holds());
        window.desktop->onReport = nullptr;
        choose(3);
        click();
        verifyDisconnectedLook();
        QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY2(box->text().contains(QString::fromLatin1(name) + ", PID "),
                 qPrintable(box->text()));
        verifyShownAsPlainText(box, QString::fromLatin1(name));
        box->close();

        bool asked = false;
        QTimer::singleShot(0, form.get(), [&] {
            auto* question = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(question);
            asked = true;
            verifyShownAsPlainText(question, QString::fromLatin1(name));
            question->reject();
        });
        QtDesktop(form.get())
            .confirm(u"¿Seguro? " + QString::fromLatin1(name).toStdU16String(), u"Sí", u"No");
        QVERIFY(asked);
    }

    void closingTheWindowWhileConnectedReleasesThePort() {
        choose(3);
        click();
        QVERIFY(deviceIsOpen(3));
        form->close();
        form.reset();  // as when the program ends after its last window closed
        QVERIFY(!deviceIsOpen(3));
        // Index 2 is the pty of COM3; the hang-up is seen from the device's end of the line.
        QVERIFY(devices[2]->sawHangUp());
    }
};

VINTRALA_WINDOW_TEST_MAIN(ConnectionTest)
#include "form1_connection_test.moc"
