// Click of cmdcon: the one place where the line is opened or closed, ENVIAR is shown or hidden
// and the poll timer is started or stopped. The caption is the only record of the state.
#include <QComboBox>
#include <QPushButton>
#include <QTimer>

#include "form1.h"
#include "messages.h"
#include "write_notifier.h"

void Form1::toggleConnection() {
    if (cmdcon->text() == kConnectCaption) {
        connectPort();
    } else if (cmdcon->text() == kDisconnectCaption) {
        const std::int16_t number = puerto.commPort();
        const std::string path = puerto.devicePath();
        if (const std::size_t unsent = disconnectPort(); unsent > 0) {
            report(unsentOutputMessage(number, path, unsent));
        }
    }
}

void Form1::connectPort() {
    // The chosen entry's position decides the port; -1 (none chosen) gives 0.
    const auto number = static_cast<std::int16_t>(cmbsel->currentIndex() + 1);
    puerto.setCommPort(number);
    if (const serial::Error error = puerto.setPortOpen(true)) {
        report(openFailureMessage(number, puerto.devicePath(), error));
        return;  // nothing visible has changed yet, so the disconnected look stands
    }
    decoder_.reset();
    cmdenviar->show();
    Timer1->start();
    cmdcon->setText(kDisconnectCaption);
}

std::size_t Form1::disconnectPort() {
    // The poll and the send button go before the line does, so neither can reach a closed port.
    Timer1->stop();
    writeNotifier_.reset();  // before its descriptor goes
    cmdenviar->hide();
    puerto.setPortOpen(false);
    cmdcon->setText(kConnectCaption);
    return puerto.discardedOnClose();
}

void Form1::dropLostLine(const serial::Error& error) {
    if (cmdcon->text() != kDisconnectCaption) {
        return;  // already down: one loss, one message
    }
    const std::int16_t number = puerto.commPort();
    const std::string path = puerto.devicePath();
    const std::size_t unsent = disconnectPort();
    // Told only after the window has settled, since the box runs its own event loop.
    report(lostLineMessage(number, path, error, unsent));
}
