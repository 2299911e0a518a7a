// The pretend device behind `make demo`, through the real window: it answers with the text it
// heard in capitals, accents and all.
#include <unistd.h>

#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <filesystem>
#include <memory>

#include "form1.h"
#include "form1_controls.h"
#include "pty_pair.h"
#include "tail_label.h"
#include "temp_dir.h"
#include "window_test_main.h"
#include "window_under_test.h"

namespace fs = std::filesystem;

using testing_support::controls;

class DemoTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testing_support::TempDir> dir;
    QProcess device;
    std::unique_ptr<Form1> form;

private slots:
    void init() {
        dir = std::make_unique<testing_support::TempDir>();
        const fs::path link = *dir / "demo";
        device.start(QStringLiteral(VINTRALA_DEVICE_SIMULATOR),
                     {QString::fromStdString(link.string())});
        const bool started = device.waitForStarted();
        if (!started && testing_support::runsUnderEmulation()) {
            QSKIP(
                "the emulator refuses how Qt starts a process (clone with CLONE_PIDFD and "
                "CLONE_VFORK)");
        }
        QVERIFY(started);
        QTRY_VERIFY(fs::is_symlink(link));
        serial::PortTable table;
        table.fill((*dir / "missing").string());
        table[0] = link.string();
        testing_support::TestDesktop* desktop = nullptr;
        form = testing_support::makeForm1(table, desktop);
        desktop->onReport = [](const QString& message) { QFAIL(qPrintable(message)); };
        form->show();
        controls(*form).cmbsel->setCurrentIndex(0);
        QTest::mouseClick(controls(*form).cmdcon, Qt::LeftButton);
        QCOMPARE(controls(*form).cmdcon->text(), QString("DESCONECTAR"));
    }
    void cleanup() {
        form.reset();
        device.terminate();
        QVERIFY(device.waitForFinished());
        dir.reset();
    }

    void answersInCapitals_data() {
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("answer");
        QTest::newRow("ascii") << "hola"
                               << "HOLA";
        QTest::newRow("spanish") << "hola señor, ¿qué tal?"
                                 << "HOLA SEÑOR, ¿QUÉ TAL?";
        // The ß is expected back unchanged, while the Greek letters do get their capitals.
        QTest::newRow("more of Unicode") << "añoñería ç ü ø ß αβγ"
                                         << "AÑOÑERÍA Ç Ü Ø ß ΑΒΓ";
    }
    void answersInCapitals() {
        QFETCH(QString, sent);
        QFETCH(QString, answer);
        controls(*form).txtenviar->setText(sent);
        QTest::mouseClick(controls(*form).cmdenviar, Qt::LeftButton);
        // The answer arrives through the event loop, so this retries until the label matches.
        QTRY_COMPARE(controls(*form).lblmostrar->text(), answer);
    }

    // Left alone, the device reports a reading every few seconds, written the Spanish way: a
    // decimal comma, and a no-break space between the number and its unit.
    void reportsItsReadingInSpanish() {
        // Accepts 20,0 to 29,9, as in "Lectura 1: temperatura 21,5 °C", followed by CR and LF. The
        // anchors rule out other text around it.
        const QRegularExpression reading(
            QStringLiteral("^Lectura 1: temperatura 2\\d,\\d\u00A0°C\r\n$"));
        // Eight seconds, since QTRY_VERIFY's usual five could be short for a device that speaks
        // every few seconds.
        QTRY_VERIFY_WITH_TIMEOUT(
            controls(*form).lblmostrar->text().startsWith(QStringLiteral("Lectura")), 8000);
        const QString shown = controls(*form).lblmostrar->text();
        QVERIFY2(reading.match(shown).hasMatch(), qPrintable(shown));
    }
};

VINTRALA_WINDOW_TEST_MAIN(DemoTest)
#include "demo_test.moc"
