#include "qt_desktop.h"

#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include "page_opener.h"

namespace {

QString toQString(const std::u16string& text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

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
    auto* box =
        new QMessageBox(QMessageBox::Warning, title(), toQString(message), QMessageBox::Ok, owner_);
    showAsPlainText(*box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(owner_ ? Qt::WindowModal : Qt::ApplicationModal);
    shown_ = box;
    box->show();
}

bool QtDesktop::confirm(const std::u16string& question, const std::u16string& proceed,
                        const std::u16string& keep) {
    QMessageBox box(QMessageBox::Question, title(), toQString(question), QMessageBox::NoButton,
                    owner_);
    showAsPlainText(box);
    QPushButton* yes = box.addButton(toQString(proceed), QMessageBox::DestructiveRole);
    QPushButton* no = box.addButton(toQString(keep), QMessageBox::RejectRole);
    box.setDefaultButton(no);  // Enter keeps things as they are
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

void QtDesktop::openPage(const std::string& url, std::intptr_t owner) {
    openWebPage(url, owner);
}
