// The receive box's layout rule (tests/arrival_order.h) over random mixes of plain text, tabs,
// control characters, accents, wide signs and right-to-left letters, and the send box's order
// along its line for the same text. Each pair of input bytes is one character: a kind, then
// which one of that kind.
#include <QApplication>
#include <array>
#include <cstdint>
#include <cstdlib>

#include "arrival_order.h"
#include "send_box.h"
#include "tail_label.h"

namespace {

constexpr std::size_t kMaxCharacters = 40;

QString character(std::uint8_t kind, std::uint8_t which) {
    switch (kind % 8) {
        case 0:  // printable ASCII, spaces among it
            return QString(QChar(0x20 + which % 95));
        case 1:
            return QStringLiteral("\t");
        case 2: {  // C0 but the line breaks, DEL, C1
            static const std::array<char16_t, 62> controls = [] {
                std::array<char16_t, 62> all{};
                std::size_t n = 0;
                for (char16_t c = 0; c < 0x20; ++c) {
                    if (c != u'\t' && c != u'\n' && c != u'\r') {
                        all[n++] = c;
                    }
                }
                for (char16_t c = 0x7F; c < 0xA0; ++c) {
                    all[n++] = c;
                }
                return all;
            }();
            return QString(QChar(controls[which % controls.size()]));
        }
        case 3:  // combining accents and enclosing marks
            return QString(QChar(which % 2 ? 0x0300 + which % 0x70 : 0x20D0 + which % 0x21));
        case 4: {  // wide signs: CJK, emoji, emoji joined by ZWJ, full-width forms
            const char32_t wide[] = {0x4E00u + which, 0x1F600u + which % 0x50, 0x200D,
                                     0xFF01u + which % 0x5E};
            const char32_t c = wide[which % 4];
            return QString::fromUcs4(&c, 1);
        }
        case 5:  // Hebrew, Arabic letters and Arabic-Indic digits
            return QString(QChar(which % 3 == 0   ? 0x05D0 + which % 27
                                 : which % 3 == 1 ? 0x0627 + which % 36
                                                  : 0x0660 + which % 10));
        case 6: {  // marks that reorder text, and joiners
            const char16_t reorder[] = {0x200E, 0x200F, 0x061C, 0x202A, 0x202B, 0x202C,
                                        0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069,
                                        0x200C, 0x200B, 0xFEFF, 0x00AD};
            return QString(QChar(reorder[which % 16]));
        }
        default:  // Latin-1 letters and signs
            return QString(QChar(0xA0 + which % 0x60));
    }
}

TailLabel* label = nullptr;
SendBox* box = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // Made after the application and destroyed before it.
    static QApplication app(*argc, *argv);
    static TailLabel shown;
    label = &shown;
    static SendBox edited;
    box = &edited;
    box->resize(8000, 30);
    label->setFrameStyle(QFrame::Box | QFrame::Plain);
    label->resize(8000, 97);  // wide enough for any input on one line: 80 tabs take 6400
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QString text;
    for (std::size_t i = 0; i + 1 < size && text.size() < 2 * kMaxCharacters; i += 2) {
        text += character(data[i], data[i + 1]);
    }
    if (text.isEmpty()) {
        return 0;
    }
    bool inOrder = testing_support::paintsInArrivalOrder(*label, text);
    // The send box shapes its text as the toolkit's line edit does, ligatures and all, so only
    // the order along the line holds there.
    box->setText(text);
    for (qsizetype i = 0; inOrder && i < text.size(); ++i) {
        const QRectF room = box->characterRect(i);
        inOrder =
            !room.isNull() && (i == 0 || testing_support::inOrder(box->characterRect(i - 1), room));
        if (!inOrder) {
            qWarning("send box: character %lld out of order", static_cast<long long>(i));
        }
    }
    if (!inOrder) {
        qWarning("text: %s", qPrintable(QString::fromLatin1(text.toUtf8().toHex(' '))));
        std::abort();
    }
    return 0;
}
