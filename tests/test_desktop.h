// The window's real desktop (message boxes, the browser, Qt's event loop for the line), where a
// test may catch what the user would be told, asked or shown instead.
#pragma once

#include <QString>
#include <functional>

#include "qt_desktop.h"

namespace testing_support {

class TestDesktop : public QtDesktop {
public:
    std::function<void(const QString& message)> onReport;    // null: the real box
    std::function<bool(const QString& question)> onConfirm;  // null: the real question
    std::function<void(const QString& url)> onOpenPage;      // null: the real browser
    std::function<QString()> onChooseFile;                   // null: the real save dialog

    void report(const std::u16string& message) override {
        if (onReport) {
            onReport(QString::fromStdU16String(message));
        } else {
            QtDesktop::report(message);
        }
    }
    bool confirm(const std::u16string& question, const std::u16string& proceed,
                 const std::u16string& keep) override {
        return onConfirm ? onConfirm(QString::fromStdU16String(question))
                         : QtDesktop::confirm(question, proceed, keep);
    }
    std::u16string chooseFileToSave() override {
        return onChooseFile ? onChooseFile().toStdU16String() : QtDesktop::chooseFileToSave();
    }
    void openPage(const std::string& url, std::intptr_t owner) override {
        if (onOpenPage) {
            onOpenPage(QString::fromStdString(url));
        } else {
            QtDesktop::openPage(url, owner);
        }
    }
};

}  // namespace testing_support
