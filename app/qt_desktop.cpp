#include "qt_desktop.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>

#include "page_opener.h"

namespace {

// Messages carry text from outside (a process name anyone may set, a path, the system's words),
// which a box left to guess would draw as markup: a heading, or a link a click opens.
void showAsPlainText(QMessageBox& box) {
    box.setTextFormat(Qt::PlainText);
}

}  // namespace

QtDesktop::QtDesktop(QWidget* owner) : owner_(owner) {}

QString QtDesktop::title() const {
    return owner_ ? owner_->windowTitle() : QString();
}

void QtDesktop::report(const std::u16string& message) {
    // One message at a time, and the newest: what made an older one true has since changed
    // (a refused send was still waiting when the line was lost). The box does not wait for its
    // answer, so nothing runs inside the report and the window goes on as it was left.
    if (shown_) {
        shown_->close();
    }
    if (question_) {
        question_->close();  // answered as «keep»: what it asked about has changed
    }
    auto* box = new QMessageBox(QMessageBox::Warning, title(), QString::fromStdU16String(message),
                                QMessageBox::Ok, owner_);
    showAsPlainText(*box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(owner_ ? Qt::WindowModal : Qt::ApplicationModal);
    shown_ = box;
    box->show();
}

bool QtDesktop::confirm(const std::u16string& question, const std::u16string& proceed,
                        const std::u16string& keep) {
    QMessageBox box(QMessageBox::Question, title(), QString::fromStdU16String(question),
                    QMessageBox::NoButton, owner_);
    showAsPlainText(box);
    QPushButton* yes =
        box.addButton(QString::fromStdU16String(proceed), QMessageBox::DestructiveRole);
    QPushButton* no = box.addButton(QString::fromStdU16String(keep), QMessageBox::RejectRole);
    box.setDefaultButton(no);  // Enter keeps things as they are
    box.setEscapeButton(no);
    question_ = &box;
    box.exec();
    return box.clickedButton() == yes;
}

void QtDesktop::closeWindowOnceRead() {
    QWidget* window = owner_;
    if (!window) {
        return;
    }
    // A box already answered goes only later (it deletes itself on close): it is read.
    if (shown_ && shown_->isVisible()) {
        QObject::connect(shown_, &QMessageBox::finished, window, [window] { window->close(); });
    } else {
        QTimer::singleShot(0, window, [window] { window->close(); });
    }
}

std::u16string QtDesktop::chooseFileToSave() {
    // The desktop's own dialog, which also asks before it replaces a file.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty()) {
        folder = QDir::homePath();
    }
    const QString chosen =
        QFileDialog::getSaveFileName(owner_, QStringLiteral("Guardar lo recibido"),
                                     QDir(folder).filePath(QStringLiteral("recibido.txt")));
    return QDir::toNativeSeparators(chosen).toStdU16String();
}

void QtDesktop::openPage(const std::string& url, std::intptr_t owner) {
    openWebPage(url, owner);
}
