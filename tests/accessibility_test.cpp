// What a screen reader gets from the window: the role, name and description of each control, and
// the update the receive box sends when its text changes. The update needs an assistive
// technology bus to be active; tests/with_atspi_bus.sh provides one under Xvfb.
#include <unistd.h>

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <algorithm>
#include <filesystem>
#include <memory>

#include "form1.h"
#include "form1_controls.h"
#include "pty_pair.h"
#include "tail_label.h"
#include "temp_dir.h"
#include "window_test_main.h"

using testing_support::controls;

using testing_support::PtyPair;
namespace fs = std::filesystem;

namespace {

// The parts of an event the checks need, copied because the event itself may be gone once the
// handler returns. The object pointer is only compared, never followed.
struct SeenEvent {
    QObject* object;
    QAccessible::Event type;
};
// Global because the update handler is a plain function pointer and can carry no state; cleanup
// empties it so no test sees another's events.
QList<SeenEvent> seenEvents;

void recordEvent(QAccessibleEvent* event) {
    seenEvents.append({event->object(), event->type()});
}

}  // namespace

// Each test gets a window of its own, freshly built and not yet connected, whose port entry 0
// leads to a pty standing in for the device.
class AccessibilityTest : public QObject {
    Q_OBJECT

private:
    // Built in this order and released in the reverse, so the form goes before the device it may
    // hold open, and the link's directory goes last.
    std::unique_ptr<testing_support::TempDir> dir;
    std::unique_ptr<PtyPair> device;
    std::unique_ptr<Form1> form;

    static QAccessibleInterface* of(QObject* object) {
        return QAccessible::queryAccessibleInterface(object);
    }

private slots:
    void init() {
        dir = std::make_unique<testing_support::TempDir>();
        device = std::make_unique<PtyPair>();
        fs::create_symlink(device->slavePath(), *dir / "ttyUSB0");
        serial::PortTable table;
        // Every entry gets a path where nothing exists, then entry 0 the link, so the test
        // machine's own ports play no part.
        table.fill((*dir / "missing").string());
        table[0] = (*dir / "ttyUSB0").string();
        form = std::make_unique<Form1>(table);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }
    void cleanup() {
        // The handler goes first, so that what tearing the form down reports is not recorded.
        QAccessible::installUpdateHandler(nullptr);
        seenEvents.clear();
        form.reset();
        device.reset();
        dir.reset();
    }

    void receiveBoxIsAStaticTextNamedByWhatItShows() {
        QAccessibleInterface* box = of(controls(*form).lblmostrar);
        QVERIFY(box);
        QCOMPARE(box->role(), QAccessible::StaticText);
        // Nothing has arrived yet, and the name is the shown text, so it is empty; the description
        // tells the user which box this is.
        QCOMPARE(box->text(QAccessible::Name), QString());
        QCOMPARE(box->text(QAccessible::Description), QString("Texto recibido del dispositivo"));

        controls(*form).cmbsel->setCurrentIndex(0);
        QTest::mouseClick(controls(*form).cmdcon, Qt::LeftButton);
        // The literal is split after \xB0 because a hex escape takes all the hex digits that
        // follow, and C is one. The bytes C2 B0 make °, CR LF becomes one line break, and BEL
        // shows as the symbol ␇.
        device->write(
            "Lectura 1: 23.4 \xC2\xB0"
            "C\r\nfin\x07");
        QTRY_COMPARE(box->text(QAccessible::Name), QString("Lectura 1: 23.4 °C\nfin␇"));
        QVERIFY(box->state().readOnly || !box->state().editable);
        QCOMPARE(box->rect().size(), QSize(185, 97));
    }

    // Rows are looked up by object name. The form is not connected in any of them, so cmdcon still
    // reads CONECTAR.
    void controlsHaveSpanishNamesThatSayWhatTheyAreFor_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QAccessible::Role>("role");
        QTest::addColumn<QString>("name");
        QTest::newRow("txtenviar")
            << "txtenviar" << QAccessible::EditableText << "Texto que se envía";
        QTest::newRow("Text1") << "Text1" << QAccessible::EditableText
                               << "Nota sobre el origen del programa";
        QTest::newRow("cmdcon") << "cmdcon" << QAccessible::Button << "CONECTAR";
        QTest::newRow("Label3") << "Label3" << QAccessible::StaticText << "Recibido";
        QTest::newRow("Frame1") << "Frame1" << QAccessible::Grouping << "Puerto";
    }
    void controlsHaveSpanishNamesThatSayWhatTheyAreFor() {
        QFETCH(QString, control);
        QFETCH(QAccessible::Role, role);
        QFETCH(QString, name);
        QAccessibleInterface* face = of(form->findChild<QWidget*>(control));
        QVERIFY(face);
        QCOMPARE(face->role(), role);
        QCOMPARE(face->text(QAccessible::Name), name);
    }

    // Qt names an editable combo box on Linux by its field's text and lets the label it is the
    // buddy of name it instead; on other systems it reads the accessible name.
    void portFieldIsNamedPuerto() {
        QAccessibleInterface* field = of(controls(*form).cmbsel);
        QCOMPARE(field->role(), QAccessible::ComboBox);
        QCOMPARE(controls(*form).cmbsel->accessibleName(), QString("Puerto"));
        const auto labels = field->relations(QAccessible::Label);
        QStringList names;
        // Each relation pairs the related interface with its kind; only the label's name matters,
        // and there must be exactly one.
        for (const auto& [label, relation] : labels) {
            names << label->text(QAccessible::Name);
        }
        QCOMPARE(names, QStringList{"Puerto"});
        QVERIFY(field->text(QAccessible::Name) == "Puerto" ||
                field->text(QAccessible::Name) == controls(*form).cmbsel->currentText());
    }

    void linkSaysItOpensThePage() {
        QAccessibleInterface* link = of(controls(*form).Label1);
        QCOMPARE(link->text(QAccessible::Name), controls(*form).Label1->text());
        QVERIFY2(link->text(QAccessible::Description).contains("abre la página"),
                 qPrintable(link->text(QAccessible::Description)));
    }

    // The receive box tells an active screen reader each time its text changes.
    void receiveBoxSendsAnUpdateWhenItsTextChanges() {
        // With the variable set, a bus that stays inactive for 5 seconds is a failure; without it,
        // an inactive bus skips the test, since no update would be sent.
        if (qEnvironmentVariableIsSet("VINTRALA_EXPECT_ATSPI")) {
            QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 5000);
        } else if (!QAccessible::isActive()) {
            QSKIP("no assistive technology bus (run through tests/with_atspi_bus.sh)");
        }
        QAccessible::installUpdateHandler(recordEvent);
        controls(*form).cmbsel->setCurrentIndex(0);
        QTest::mouseClick(controls(*form).cmdcon, Qt::LeftButton);
        // Connecting may send events too; the counts below start after it.
        seenEvents.clear();
        device->write("hola");
        QTRY_COMPARE(controls(*form).lblmostrar->text(), QString("hola"));
        // Counts since the last clear, so the expected value grows: 1 after hola, still 1 after
        // the quiet wait, 2 after adios.
        auto nameChanges = [&] {
            return std::count_if(seenEvents.begin(), seenEvents.end(), [&](const SeenEvent& seen) {
                return seen.object == controls(*form).lblmostrar &&
                       seen.type == QAccessible::NameChanged;
            });
        };
        QCOMPARE(nameChanges(), 1);
        QTest::qWait(200);  // quiet ticks change nothing, so they tell nothing
        QCOMPARE(nameChanges(), 1);
        device->write("adios");
        QTRY_COMPARE(controls(*form).lblmostrar->text(), QString("adios"));
        QCOMPARE(nameChanges(), 2);
        QCOMPARE(of(controls(*form).lblmostrar)->text(QAccessible::Name), QString("adios"));
    }
};

VINTRALA_WINDOW_TEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
