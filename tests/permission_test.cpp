// A line the user may not open: the window says so and hints at the group that owns it. Root
// opens anything, so when the tests run as root this process first becomes an ordinary user.
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <memory>

#include "form1.h"
#include "form1_controls.h"
#include "pty_pair.h"
#include "startup.h"
#include "window_under_test.h"

using testing_support::controls;

class PermissionTest : public QObject {
    Q_OBJECT

private slots:
    void permissionDeniedNamesTheCauseAndTheGroup() {
        testing_support::PtyPair device;
        QCOMPARE(::chmod(device.slavePath().c_str(), 0), 0);
        serial::PortTable table;
        table.fill(device.slavePath());
        testing_support::WindowUnderTest window;
        Form1& form = window.open(table);
        const QStringList& reports = window.reports;
        controls(form).cmbsel->setCurrentIndex(2);
        QTest::mouseClick(controls(form).cmdcon, Qt::LeftButton);
        QCOMPARE(controls(form).cmdcon->text(), QString("CONECTAR"));
        QVERIFY(controls(form).cmdenviar->isHidden());
        QVERIFY(!controls(form).Timer1->isActive());
        QCOMPARE(reports.size(), 1);
        const QString group = QString::fromStdString(serial::deviceOwnerGroup(device.slavePath()));
        QVERIFY(!group.isEmpty());
        for (const QString& words :
             {QString("COM3"), QString::fromStdString(device.slavePath()),
              QString("permiso denegado"), QString("grupo «%1»").arg(group)}) {
            QVERIFY2(reports.first().contains(words), qPrintable(reports.first()));
        }
    }
};

int main(int argc, char* argv[]) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
        return 2;
    }
    QApplication app(argc, argv);
    installSpanishTranslations(app);
    PermissionTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "permission_test.moc"
