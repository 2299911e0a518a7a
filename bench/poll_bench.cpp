// What one receive tick costs on the window's thread, and how fast bytes become text.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QPushButton>
#include <QTimer>
#include <memory>

#include "form1.h"
#include "form1_controls.h"
#include "pty_pair.h"
#include "tail_label.h"
#include "text_decoder.h"

using testing_support::controls;

namespace {

// Mostly ASCII with some Spanish letters and symbols, as a device log would be.
std::string sampleText(std::size_t size) {
    const std::string line =
        "Temperatura: 25\xC2\xB0"
        "C, humedad 40 %, se\xC3\xB1"
        "al OK \xE2\x82\xAC\r\n";
    std::string text;
    while (text.size() < size) {
        text += line;
    }
    text.resize(size);
    return text;
}

struct ConnectedWindow {
    testing_support::PtyPair device;
    std::unique_ptr<Form1> form;

    ConnectedWindow() {
        serial::PortTable table;
        table.fill(device.slavePath());
        form = std::make_unique<Form1>(table);
        form->setMessageReporter([](const QString&) {});
        form->show();
        controls(*form).cmbsel->setCurrentIndex(0);
        controls(*form).cmdcon->click();
        controls(*form).Timer1->stop();  // the benchmark drives the ticks itself
    }

    // Waits until the line holds `count` bytes, so the tick finds them all at once.
    void waitBuffered(int count) {
        const int fd = static_cast<int>(form->terminal().puerto.nativeHandle());
        int buffered = 0;
        while (ioctl(fd, FIONREAD, &buffered) == 0 && buffered < count) {
            poll(nullptr, 0, 1);
        }
    }
};

void BM_IdleTick(benchmark::State& state) {
    ConnectedWindow window;
    for (auto _ : state) {
        window.form->terminal().transfer.poll();
    }
}
BENCHMARK(BM_IdleTick);

// From the line to the label, for what a pty can hold at once: the read watcher's gathering,
// then the tick.
void BM_TickWithData(benchmark::State& state) {
    ConnectedWindow window;
    const std::string data = sampleText(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        window.device.write(data);
        window.waitBuffered(static_cast<int>(data.size()));
        state.ResumeTiming();
        window.form->terminal().transfer.gatherReceived();
        window.form->terminal().transfer.poll();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TickWithData)->Arg(64)->Arg(4000);

// Decoding and showing a tick's worth of text, painted as the user would see it. A pty hands
// over at most 4 KB per read, so larger ticks are fed straight to the window.
void BM_TakeAndPaint(benchmark::State& state) {
    ConnectedWindow window;
    const std::string data = sampleText(static_cast<std::size_t>(state.range(0)));
    QImage canvas(controls(*window.form).lblmostrar->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        window.form->terminal().transfer.takeReceived(data);
        controls(*window.form).lblmostrar->render(&canvas);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TakeAndPaint)->Arg(64)->Arg(4096)->Arg(65536);

void BM_Decode(benchmark::State& state) {
    const std::string data = sampleText(1 << 20);
    terminal::TextDecoder decoder;
    for (auto _ : state) {
        benchmark::DoNotOptimize(decoder.decode(data));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_Decode);

void BM_DecodeAscii(benchmark::State& state) {
    const std::string data(1 << 20, 'a');
    terminal::TextDecoder decoder;
    for (auto _ : state) {
        benchmark::DoNotOptimize(decoder.decode(data));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_DecodeAscii);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
