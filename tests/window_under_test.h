// The real window on ports the test chose, shown, with every message it reports kept instead of
// shown in a box.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "form1.h"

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

class WindowUnderTest {
public:
    std::unique_ptr<Form1> form;
    QStringList reports;

    Form1& open(const serial::PortTable& table) {
        form = std::make_unique<Form1>(table);
        reports.clear();
        form->setMessageReporter([this](const QString& message) { reports << message; });
        form->show();
        return *form;
    }
    void close() { form.reset(); }
};

}  // namespace testing_support
