// Sending on a click of cmdenviar and receiving on each tick of Timer1.
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "form1.h"
#include "tail_label.h"
#include "write_notifier.h"

void Form1::sendText() {
    lastSentText = txtenviar->text();
    const QByteArray bytes = lastSentText.toUtf8();
    if (const serial::Error error = puerto.output({bytes.constData(), std::size_t(bytes.size())})) {
        dropLostLine(error);
        return;
    }
    watchForWritable();
}

void Form1::pollReceived() {
    std::string bytes;
    const serial::Error error = puerto.input(bytes);
    takeReceived(bytes);
    if (error) {
        dropLostLine(error);  // after showing the last bytes the device managed to send
    }
}

void Form1::takeReceived(std::string_view bytes) {
    const std::u16string text = decoder_.decode(bytes);
    lastReceivedText = QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
    if (!lastReceivedText.isEmpty()) {
        lblmostrar->setText(lastReceivedText);
    }
}

void Form1::watchForWritable() {
    const std::intptr_t waitOn = puerto.writeWaitHandle();
    if (waitOn == -1) {
        return;
    }
    if (!writeNotifier_) {
        // The notifier wakes the event loop only while output is queued, so an idle connection
        // costs nothing between ticks. The line keeps one handle to wait on while it is open.
#ifdef _WIN32
        writeNotifier_ = std::make_unique<WriteNotifier>(reinterpret_cast<HANDLE>(waitOn));
        connect(writeNotifier_.get(), &QWinEventNotifier::activated, this,
                &Form1::writeQueuedOutput);
#else
        writeNotifier_ =
            std::make_unique<WriteNotifier>(static_cast<qintptr>(waitOn), QSocketNotifier::Write);
        connect(writeNotifier_.get(), &QSocketNotifier::activated, this, &Form1::writeQueuedOutput);
#endif
    }
    writeNotifier_->setEnabled(true);
}

void Form1::writeQueuedOutput() {
    if (const serial::Error error = puerto.flushOutput()) {
        dropLostLine(error);
        return;
    }
    if (writeNotifier_ && puerto.writeWaitHandle() == -1) {
        writeNotifier_->setEnabled(false);  // a signalled event would otherwise fire forever
    }
}
