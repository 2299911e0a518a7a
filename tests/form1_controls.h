// The window's controls, found by their names as assistive tools and tests find them: the window
// keeps them to itself.
#pragma once

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>
#include <QtGlobal>

#include "send_box.h"
#include "tail_label.h"

namespace testing_support {

struct Form1Controls {
    explicit Form1Controls(const QWidget& form)
        : Text1(find<QTextEdit>(form, "Text1")),
          Timer1(find<QTimer>(form, "Timer1")),
          cmdenviar(find<QPushButton>(form, "cmdenviar")),
          cmdcon(find<QPushButton>(form, "cmdcon")),
          cmbsel(find<QComboBox>(form, "cmbsel")),
          txtenviar(find<SendBox>(form, "txtenviar")),
          Frame1(find<QGroupBox>(form, "Frame1")),
          Label1(find<QLabel>(form, "Label1")),
          lblmostrar(find<TailLabel>(form, "lblmostrar")),
          Label3(find<QLabel>(form, "Label3")),
          Label2(find<QLabel>(form, "Label2")) {}

    QTextEdit* Text1;
    QTimer* Timer1;
    QPushButton* cmdenviar;
    QPushButton* cmdcon;
    QComboBox* cmbsel;
    SendBox* txtenviar;
    QGroupBox* Frame1;
    QLabel* Label1;
    TailLabel* lblmostrar;
    QLabel* Label3;
    QLabel* Label2;

private:
    template <typename Control>
    static Control* find(const QWidget& form, const char* name) {
        auto* control = form.findChild<Control*>(QString::fromLatin1(name));
        // Fatal in every build, not only where Q_ASSERT is compiled in: a control renamed in the
        // form would otherwise surface as a null pointer crash far from its cause.
        if (control == nullptr) {
            qFatal("The window has no control named %s of the expected type", name);
        }
        return control;
    }
};

inline Form1Controls controls(const QWidget& form) {
    return Form1Controls(form);
}

}  // namespace testing_support
