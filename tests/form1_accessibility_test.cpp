// What a screen reader gets from the window: the role, name and description of each control, the
// actions it can take without the mouse, and the update the receive box sends when its text
// changes. The update and what the AT-SPI bridge carries need an assistive technology bus;
// tests/with_atspi_bus.sh provides one under Xvfb, where the same suite runs a second time.
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <algorithm>
#include <filesystem>
#include <memory>

#include "atspi_reader.h"
#include "form1.h"
#include "form1_controls.h"
#include "home_page.h"
#include "pty_pair.h"
#include "tail_label.h"
#include "temp_dir.h"
#include "window_test_main.h"
#include "window_under_test.h"

using testing_support::AtspiReader;
using testing_support::controls;
using testing_support::PtyPair;
namespace fs = std::filesystem;

namespace {

// Drives the real window over a pseudo-terminal and checks what Qt's accessibility interfaces, and
// an AT-SPI bus when one is active, report about its controls. A fresh pty, port table and window
// are built before each test; the tests then look controls up by name, query their interfaces and
// feed the receive box by connecting and writing to the device. Update events pass through a plain
// callback into one file-wide list, which has to be emptied between tests because its entries hold
// raw object pointers. Bus tests first wait for accessibility to become active and only then look
// for the application on the bus.
struct SeenEvent {
    QObject* object;
    QAccessible::Event type;
};
// File-wide because the handler given to installUpdateHandler is a plain function pointer and
// cannot capture the test object.
QList<SeenEvent> seenEvents;

// Keeps just the object and the type, not the event pointer: the event belongs to its sender and
// may be gone once this returns.
void recordEvent(QAccessibleEvent* event) {
    seenEvents.append({event->object(), event->type()});
}

}  // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT

private:
    // Declared in the order they are built, so that even without cleanup the window would go
    // first, then the pty, then the directory holding the link to it.
    std::unique_ptr<testing_support::TempDir> dir;
    std::unique_ptr<PtyPair> device;
    std::unique_ptr<Form1> form;
    testing_support::TestDesktop* desktop = nullptr;
    // The link tests compare this whole list with a single address, so a page opened twice fails
    // as surely as one not opened.
    QStringList opened;

    // Gives null for a null object or one without an interface. Qt keeps ownership of the result,
    // so callers must not delete it.
    static QAccessibleInterface* of(QObject* object) {
        return QAccessible::queryAccessibleInterface(object);
    }

    // True on a real bus; a bus that was expected must come up.
    static bool atspiActive() {
        // Activation arrives through the event loop, so an expected bus gets up to five seconds. A
        // timeout returns false and fails the calling test instead of letting it skip.
        if (qEnvironmentVariableIsSet("VINTRALA_EXPECT_ATSPI")) {
            return QTest::qWaitFor([] { return QAccessible::isActive(); }, 5000);
        }
        return QAccessible::isActive();
    }
    // The bridge registers the application shortly after the window shows.
    std::unique_ptr<AtspiReader> reader() {
        std::unique_ptr<AtspiReader> atspi;
        const bool found = QTest::qWaitFor(
            [&] {
                // Each poll replaces the previous reader, so nothing found too early is kept while
                // the application is still registering.
                atspi = std::make_unique<AtspiReader>(form.get());
                return !atspi->service().isEmpty();
            },
            5000);
        // After a timeout `atspi` still holds a reader with no service; null is returned in its
        // place so that the caller's QVERIFY stops the test.
        return found ? std::move(atspi) : nullptr;
    }
    // Connects first, and the button is a toggle, so call this once per test from a disconnected
    // window: a second call would disconnect. The wait compares raw bytes, which makes control
    // characters count too. A failed comparison leaves only this helper, not the calling test.
    void receive(const QByteArray& bytes) {
        controls(*form).cmbsel->setCurrentIndex(0);
        QTest::mouseClick(controls(*form).cmdcon, Qt::LeftButton);
        device->write(bytes.toStdString());
        QTRY_COMPARE(controls(*form).lblmostrar->rawBytes(), bytes);
    }

private slots:
    void init() {
        dir = std::make_unique<testing_support::TempDir>();
        device = std::make_unique<PtyPair>();
        // The window opens the pty through a link named like a serial device, so the link must
        // exist before anything connects.
        fs::create_symlink(device->slavePath(), *dir / "ttyUSB0");
        serial::PortTable table;
        // Every entry first gets a path that does not exist, then entry 0 is overwritten. Only
        // COM1 can be opened; filling after the assignment would lose the link.
        table.fill((*dir / "missing").string());
        table[0] = (*dir / "ttyUSB0").string();
        form = testing_support::showKeepingPages(table, desktop, opened);
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }
    void cleanup() {
        // The handler goes before the window does, so that destroying the controls records
        // nothing, and the list is emptied before its object pointers dangle. The window then lets
        // the port go while the pty still exists.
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
        // Nothing has been received yet, so the name is empty while the description already says
        // what the box is for.
        QCOMPARE(box->text(QAccessible::Name), QString());
        QCOMPARE(box->text(QAccessible::Description), QString("Texto recibido del dispositivo"));

        controls(*form).cmbsel->setCurrentIndex(0);
        QTest::mouseClick(controls(*form).cmdcon, Qt::LeftButton);
        // The literal is split because a hex escape takes every hex digit after it: written
        // together, \xB0C would be read as one oversized escape. The bytes C2 B0 are the degree
        // sign in UTF-8.
        device->write(
            "Lectura 1: 23.4 \xC2\xB0"
            "C\r\nfin\x07");
        // The name follows the displayed form, not the raw text: CR LF becomes a single line break
        // and byte 07 becomes its visible symbol.
        QTRY_COMPARE(box->text(QAccessible::Name), QString("Lectura 1: 23.4 °C\nfin␇"));
        QVERIFY(box->state().readOnly || !box->state().editable);
        QCOMPARE(box->rect().size(), QSize(185, 97));
    }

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
        // Looked up as a plain QWidget because the rows mix control types. A name that matches
        // nothing gives a null widget, then a null interface, and stops at the next check.
        QAccessibleInterface* face = of(form->findChild<QWidget*>(control));
        QVERIFY(face);
        QCOMPARE(face->role(), role);
        QCOMPARE(face->text(QAccessible::Name), name);
    }

    // Qt itself would name an editable combo box on Linux by its field's text.
    void portFieldIsNamedPuertoWithTheEntryAsItsValue() {
        QComboBox* cmbsel = controls(*form).cmbsel;
        QAccessibleInterface* field = of(cmbsel);
        QCOMPARE(field->role(), QAccessible::ComboBox);
        QCOMPARE(field->text(QAccessible::Name), QString("Puerto"));
        // With no port chosen the value is the entry of 34 dashes that the field shows.
        QCOMPARE(field->text(QAccessible::Value), QString(34, QLatin1Char('-')));
        cmbsel->setCurrentIndex(2);
        QCOMPARE(field->text(QAccessible::Name), QString("Puerto"));
        QCOMPARE(field->text(QAccessible::Value), QString("COM3"));
        // Typing after COM3 gives COM3x: the value follows the field's text, not the selected list
        // entry, while the name stays apart from both.
        QTest::keyClicks(cmbsel, "x");
        QCOMPARE(field->text(QAccessible::Value), QString("COM3x"));
        // Two children in a fixed order, the list with its six ports and then the line edit. The
        // bus test relies on the same order when it takes the second child as the text.
        QCOMPARE(field->childCount(), 2);
        QCOMPARE(field->child(1)->object(), cmbsel->lineEdit());
        QCOMPARE(field->child(0)->role(), QAccessible::List);
        QCOMPARE(field->child(0)->childCount(), 6);
    }

    void windowIsAWindowNamedByItsTitle() {
        QAccessibleInterface* window = of(form.get());
        QCOMPARE(window->role(), QAccessible::Window);
        QCOMPARE(window->text(QAccessible::Name), form->windowTitle());
    }

    // The link never takes the focus; its action opens the page through the same path as a click.
    void linkIsALinkThatOpensThePageFromItsAction() {
        QAccessibleInterface* link = of(controls(*form).Label1);
        QCOMPARE(link->role(), QAccessible::Link);
        QCOMPARE(link->text(QAccessible::Name), controls(*form).Label1->text());
        QVERIFY2(link->text(QAccessible::Description).contains("abre la página"),
                 qPrintable(link->text(QAccessible::Description)));
        QCOMPARE(controls(*form).Label1->focusPolicy(), Qt::NoFocus);
        QAccessibleActionInterface* actions = link->actionInterface();
        QVERIFY(actions);
        QCOMPARE(actions->actionNames(), QStringList{"Abrir"});
        // Actions are called by name here, so the string must match the listed one exactly; over
        // the bus they are called by index.
        actions->doAction("Abrir");
        QCOMPARE(opened, QStringList{QString::fromLatin1(terminal::kHomePageUrl)});
    }

    // The receive box never takes the focus either: its menu's entries are its actions.
    void receiveBoxCopiesThroughItsActions() {
        QAccessibleActionInterface* actions = of(controls(*form).lblmostrar)->actionInterface();
        QVERIFY(actions);
        QCOMPARE(actions->actionNames(), QStringList());
        receive("hola\x07");
        QCOMPARE(actions->actionNames(),
                 (QStringList{"Copiar", "Copiar como hexadecimal", "Guardar lo recibido…"}));
        actions->doAction("Copiar");
        QCOMPARE(QApplication::clipboard()->text(), QString("hola\x07"));
        actions->doAction("Copiar como hexadecimal");
        QCOMPARE(QApplication::clipboard()->text(), QString("68 6F 6C 61 07"));
    }

    // What a screen reader reads and does over AT-SPI, the same as above through Qt's bridge.
    void atspiCarriesRolesNamesAndActions() {
        if (!qEnvironmentVariableIsSet("VINTRALA_EXPECT_ATSPI") && !QAccessible::isActive()) {
            QSKIP("no assistive technology bus (run through tests/with_atspi_bus.sh)");
        }
        QVERIFY(atspiActive());
        auto atspi = reader();
        QVERIFY(atspi);
        const QString window = AtspiReader::pathOf(form.get());
        QCOMPARE(atspi->roleName(window), QString("frame"));
        QCOMPARE(atspi->name(window), form->windowTitle());

        const QString field = AtspiReader::pathOf(controls(*form).cmbsel);
        QCOMPARE(atspi->roleName(field), QString("combo box"));
        QCOMPARE(atspi->name(field), QString("Puerto"));
        controls(*form).cmbsel->setCurrentIndex(0);
        QCOMPARE(atspi->name(field), QString("Puerto"));
        const QStringList parts = atspi->children(field);
        QCOMPARE(parts.size(), 2);
        QCOMPARE(atspi->roleName(parts[1]), QString("text"));
        QCOMPARE(atspi->text(parts[1]), QString("COM1"));

        const QString link = AtspiReader::pathOf(controls(*form).Label1);
        QCOMPARE(atspi->roleName(link), QString("link"));
        QCOMPARE(atspi->name(link), controls(*form).Label1->text());
        QCOMPARE(atspi->actions(link),
                 (QList<AtspiReader::Action>{{"Abrir", "Abre la página en el navegador"}}));
        QVERIFY(atspi->doAction(link, 0));
        QCOMPARE(opened, QStringList{QString::fromLatin1(terminal::kHomePageUrl)});

        const QString box = AtspiReader::pathOf(controls(*form).lblmostrar);
        receive("hola");
        const auto copies = atspi->actions(box);
        QCOMPARE(copies.size(), 3);
        QCOMPARE(copies[0].name, QString("Copiar"));
        QCOMPARE(copies[1].name, QString("Copiar como hexadecimal"));
        QVERIFY(atspi->doAction(box, 1));
        QCOMPARE(QApplication::clipboard()->text(), QString("68 6F 6C 61"));
        QVERIFY(atspi->doAction(box, 0));
        QCOMPARE(QApplication::clipboard()->text(), QString("hola"));
    }

    // The receive box tells an active screen reader each time its text changes.
    void receiveBoxSendsAnUpdateWhenItsTextChanges() {
        if (qEnvironmentVariableIsSet("VINTRALA_EXPECT_ATSPI")) {
            QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 5000);
        } else if (!QAccessible::isActive()) {
            QSKIP("no assistive technology bus (run through tests/with_atspi_bus.sh)");
        }
        // Installed before connecting; the list is then cleared just before the write, so events
        // from choosing a port and connecting do not count.
        QAccessible::installUpdateHandler(recordEvent);
        controls(*form).cmbsel->setCurrentIndex(0);
        QTest::mouseClick(controls(*form).cmdcon, Qt::LeftButton);
        seenEvents.clear();
        device->write("hola");
        QTRY_COMPARE(controls(*form).lblmostrar->text(), QString("hola"));
        // Counts only name changes of the receive box, since other controls and other event types
        // reach the same handler. The total is cumulative: one after "hola", two after "adios".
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
#include "form1_accessibility_test.moc"
