// The real window on ports the test chose, shown, with every message it reports kept instead of
// shown in a box.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "form1.h"
#include "form1_controls.h"
#include "test_desktop.h"

namespace testing_support {

// A port table with `first` for COM1 onwards and `rest` for every port after them.
inline serial::PortTable portTable(const std::vector<std::string>& first, const std::string& rest) {
    serial::PortTable table;
    table.fill(rest);
    for (std::size_t i = 0; i < first.size() && i < table.size(); ++i) {
        table[i] = first[i];
    }
    return table;
}

// A window on a desktop the test can catch things on.
template <typename Form = Form1>
std::unique_ptr<Form> makeForm1(const serial::PortTable& table, TestDesktop*& desktop) {
    auto owned = std::make_unique<TestDesktop>();
    desktop = owned.get();
    auto form = std::make_unique<Form>(table, std::move(owned));
    desktop->setOwner(form.get());
    return form;
}

// A shown window whose desktop keeps the addresses of the pages it is asked to open.
inline std::unique_ptr<Form1> showKeepingPages(const serial::PortTable& table,
                                               TestDesktop*& desktop, QStringList& opened) {
    auto form = makeForm1(table, desktop);
    opened.clear();
    desktop->onOpenPage = [&opened](const QString& url) { opened << url; };
    form->show();
    return form;
}

// The window, keeping every text it was given to show, and the bytes behind each, one after
// another.
class RecordingForm1 : public Form1 {
public:
    using Form1::Form1;
    QString shown;
    QByteArray shownBytes;

    void setReceivedText(const std::u16string& text, std::string_view bytes) override {
        shown += QString::fromStdU16String(text);
        shownBytes.append(bytes.data(), static_cast<qsizetype>(bytes.size()));
        Form1::setReceivedText(text, bytes);
    }
};

class WindowUnderTest {
public:
    std::unique_ptr<RecordingForm1> form;
    TestDesktop* desktop = nullptr;  // owned by the form
    QStringList reports;

    Form1& open(const serial::PortTable& table) {
        form = makeForm1<RecordingForm1>(table, desktop);
        reports.clear();
        desktop->onReport = [this](const QString& message) { reports << message; };
        form->show();
        return *form;
    }
    void close() {
        form.reset();
        desktop = nullptr;
    }
};

}  // namespace testing_support
