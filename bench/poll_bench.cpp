// What one receive tick costs on the window's thread, and how fast bytes become text.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QPushButton>
#include <QTimer>
#include <memory>

#include "fake_watcher.h"
#include "form1.h"
#include "form1_controls.h"
#include "pty_pair.h"
#include "tail_label.h"
#include "terminal.h"
#include "text_decoder.h"
#include "window_under_test.h"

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

// The window, counting the bytes behind the texts it is given to show.
class CountingForm1 : public Form1 {
public:
    using Form1::Form1;
    std::size_t shownBytes = 0;

    void setReceivedText(const std::u16string& shown, std::string_view bytes) override {
        shownBytes += bytes.size();
        Form1::setReceivedText(shown, bytes);
    }
};

// The real window's controls, driven by a terminal of the benchmark's own, so that it sets the
// pace of the ticks instead of the event loop.
struct ConnectedWindow : terminal::Desktop {
    testing_support::PtyPair device;
    testing_support::FakeWatcher watcher;
    std::unique_ptr<CountingForm1> form;
    std::unique_ptr<terminal::Terminal> terminal;

    ConnectedWindow() {
        serial::PortTable table;
        table.fill(device.slavePath());
        testing_support::TestDesktop* unused = nullptr;
        form = testing_support::makeForm1<CountingForm1>(table, unused);
        form->show();
        terminal = std::make_unique<terminal::Terminal>(*form, *this, table);
        controls(*form).cmbsel->setCurrentIndex(0);
        terminal->connectClicked();
        form->setTimerEnabled(false);  // the benchmark drives the ticks itself
    }

    ~ConnectedWindow() override { terminal.reset(); }

    void report(const std::u16string&) override {}
    std::u16string chooseFileToSave() override { return {}; }
    void closeWindowOnceRead() override {}
    bool confirm(const std::u16string&, const std::u16string&, const std::u16string&) override {
        return true;
    }
    void openPage(const std::string&, std::intptr_t) override {}
    serial::Watcher& lineWatcher() override { return watcher; }
};

void BM_IdleTick(benchmark::State& state) {
    ConnectedWindow window;
    for (auto _ : state) {
        window.terminal->timerTicked();
    }
}
BENCHMARK(BM_IdleTick);

// From the line to the label: from the device's write, the port's reader and the ticks that
// show it, ticking flat out; a character the sample cuts at its end may wait for the next one.
void BM_TickWithData(benchmark::State& state) {
    ConnectedWindow window;
    const std::string data = sampleText(static_cast<std::size_t>(state.range(0)));
    constexpr std::size_t kLongestCut = 3;
    std::size_t written = 0;
    for (auto _ : state) {
        window.device.write(data);
        written += data.size();
        while (window.form->shownBytes + kLongestCut < written) {
            window.terminal->timerTicked();
        }
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TickWithData)->Arg(64)->Arg(4000);

// Decoding and showing a tick's worth of text, painted as the user would see it. A pty hands
// over at most 4 KB per read, so larger ticks are fed straight to the window.
void BM_TakeAndPaint(benchmark::State& state) {
    ConnectedWindow window;
    const std::string data = sampleText(static_cast<std::size_t>(state.range(0)));
    terminal::TextDecoder decoder;
    QImage canvas(controls(*window.form).lblmostrar->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        window.form->setReceivedText(decoder.decode(data), data);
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
