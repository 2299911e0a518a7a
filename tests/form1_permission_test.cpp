// A line the user may not open: the window says so and hints at the group that owns it, where
// joining that group would help. Root opens anything, so when the tests run as root this
// process first becomes an ordinary user.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <memory>

#include "form1.h"
#include "form1_controls.h"
#include "pty_pair.h"
#include "qt_desktop.h"
#include "startup.h"
#include "window_under_test.h"

using testing_support::controls;

class PermissionTest : public QObject {
    Q_OBJECT

private slots:
    // A group is named only where its members may open the device; the command to join it
    // stands on a line of its own.
    void permissionDeniedNamesTheCauseAndAGroupThatHelps_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("groupHelps");
        QTest::newRow("the group may read and write") << 0060 << true;
        QTest::newRow("the group may only read") << 0040 << false;
        QTest::newRow("nobody may") << 0 << false;
    }
    void permissionDeniedNamesTheCauseAndAGroupThatHelps() {
        QFETCH(int, mode);
        QFETCH(bool, groupHelps);
        testing_support::PtyPair device;
        QCOMPARE(::chmod(device.slavePath().c_str(), static_cast<mode_t>(mode)), 0);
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
        const QString& report = reports.first();
        for (const QString& words : {QString("COM3"), QString::fromStdString(device.slavePath()),
                                     QString("permiso denegado")}) {
            QVERIFY2(report.contains(words), qPrintable(report));
        }
        struct stat node {};
        QCOMPARE(::stat(device.slavePath().c_str(), &node), 0);
        const group* owner = ::getgrgid(node.st_gid);
        const QString group = QString::fromStdString(owner ? owner->gr_name : "");
        QVERIFY(!group.isEmpty());
        QVERIFY(group != "root");  // a pty made by this ordinary user
        if (groupHelps) {
            QVERIFY2(report.contains(QString("grupo «%1»").arg(group)), qPrintable(report));
            const QString command = QString("sudo usermod -aG %1 $USER").arg(group);
            QVERIFY2(report.split('\n').contains(command), qPrintable(report));
            // In the real box the command's line is wider than the label never gets, so it is
            // never broken.
            QtDesktop desktop(&form);
            desktop.report(report.toStdU16String());
            QMessageBox* box = nullptr;
            QTRY_VERIFY((box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())));
            QTRY_VERIFY(box->isVisible());
            const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            QVERIFY(label);
            QVERIFY2(
                label->contentsRect().width() >= label->fontMetrics().horizontalAdvance(command),
                qPrintable(QString::number(label->contentsRect().width())));
            box->close();
        } else {
            QVERIFY2(!report.contains("grupo «") && !report.contains("usermod"),
                     qPrintable(report));
            QVERIFY2(report.contains("unirse a uno no basta"), qPrintable(report));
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

#include "form1_permission_test.moc"
