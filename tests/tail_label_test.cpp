// The receive box on its own: characters painted in the order they came, which lines it shows,
// how it copies, and what a screen reader reads from it.
#include "tail_label.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QTest>
#include <memory>

#include "arrival_order.h"
#include "control_marks.h"
#include "widget_test_main.h"

namespace {

// A text with NULs in it, whole.
QString operator""_s(const char16_t* text, std::size_t size) {
    return QString::fromUtf16(text, static_cast<qsizetype>(size));
}

}  // namespace

class TailLabelTest : public QObject {
    Q_OBJECT

private:
    // The size and border the window gives it.
    std::unique_ptr<TailLabel> label;

    QAction* action(const QString& text) const {
        for (QAction* candidate : label->actions()) {
            if (QString(candidate->text()).remove('&') == text) {  // as shown, access key aside
                return candidate;
            }
        }
        return nullptr;
    }

private slots:
    void init() {
        label = std::make_unique<TailLabel>();
        label->setFrameStyle(QFrame::Box | QFrame::Plain);
        label->setLineWidth(1);
        label->resize(185, 97);
        label->show();
        QVERIFY(QTest::qWaitForWindowExposed(label.get()));
        QGuiApplication::clipboard()->clear();
    }
    void cleanup() { label.reset(); }

    // Tabs, marks, accents, wide signs and right-to-left letters take their places one after
    // the other in the order they came, and a character that comes later moves none before it.
    void charactersPaintInArrivalOrder_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("tab among bells") << u"\x07\x07\x07\tZ\x07Y"_s;
        QTest::newRow("colour codes around a tab") << u"\x1b[1mID\tVALOR\x1b[0m"_s;
        QTest::newRow("tabs at and past a stop") << u"12345678\t\t\x1b\tx\ty"_s;
        QTest::newRow("accents") << u"e\u0301\u0302\x07\u0301a\t\u0300"_s;
        QTest::newRow("wide signs") << u"\u6F22\u5B57\x1b\U0001F600\U0001F468\u200D\U0001F469x"_s;
        QTest::newRow("right to left")
            << u"ab \u05E9\u05DC\u05D5\u05DD 12\x07\u0645\u0631\u062D\u0628\u0627\tz"_s;
        QTest::newRow("reordering marks") << u"a\u202Eabc\u202C\u2067d\u05D0\u2069\u200F!"_s;
        QTest::newRow("C1 controls") << u"\u009b31m\u0085fin\u0090"_s;
        QTest::newRow("nothing but marks") << u"\0\x01\x7f\x1f\x1b"_s;
    }
    void charactersPaintInArrivalOrder() {
        QFETCH(QString, text);
        label->resize(1200, 97);
        QVERIFY(testing_support::paintsInArrivalOrder(*label, text));
        // What is painted is what was laid out: every mark's box alone in its place, and every
        // letter inked inside its own room.
        label->setText(text);
        const QImage shown = label->grab().toImage();
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QRect room = label->characterRect(i).toAlignedRect();
            if (text.at(i) != u'\t' &&
                !control_marks::abbreviation(text.at(i).unicode()).isEmpty()) {
                TailLabel alone;
                alone.resize(label->size());
                alone.setFrameStyle(label->frameStyle());
                alone.setText(QString(text.at(i)));
                const QRect own = alone.characterRect(0).toAlignedRect();
                QCOMPARE(room.size(), own.size());
                QVERIFY2(shown.copy(room) == alone.grab().toImage().copy(own),
                         qPrintable(QStringLiteral("mark %1 of %2").arg(i).arg(text.size())));
            } else if (text.at(i).isLetterOrNumber()) {
                QVERIFY2(testing_support::inked(shown, room), qPrintable(QString::number(i)));
            }
        }
    }

    void eachLineBreakKindBreaksOnce_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("CR LF") << QString("uno\r\ndos") << QStringList{"uno", "dos"};
        QTest::newRow("CR") << QString("uno\rdos") << QStringList{"uno", "dos"};
        QTest::newRow("LF") << QString("uno\ndos") << QStringList{"uno", "dos"};
        QTest::newRow("LF CR is two") << QString("uno\n\rdos") << QStringList{"uno", "", "dos"};
        QTest::newRow("ends with a break") << QString("uno\r\n") << QStringList{"uno", ""};
        QTest::newRow("other controls stay on the line") << u"a\0b\x1b"
                                                            "c\x7f"_s
                                                         << QStringList{"a␀b␛c␡"};
    }
    void eachLineBreakKindBreaksOnce() {
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        label->setText(text);
        QCOMPARE(label->visibleLines(), lines);
    }

    void aLongLineWrapsAtWordsWithinTheBox() {
        const QString text =
            QStringLiteral("Lectura del sensor numero 12: temperatura 23,4 grados");
        label->setText(text);
        const QStringList lines = label->visibleLines();
        QVERIFY2(lines.size() >= 2, qPrintable(lines.join('|')));
        QCOMPARE(lines.join(QString()), text);
        const QFontMetrics metrics(label->font());
        for (const QString& line : lines) {
            QVERIFY2(metrics.horizontalAdvance(line.trimmed()) <= label->contentsRect().width(),
                     qPrintable(line));
            QVERIFY2(!line.startsWith(' ') || line == lines.first(), qPrintable(line));
        }
        // A narrower box wraps the same text again.
        label->resize(110, 97);
        QVERIFY2(label->visibleLines().size() > lines.size(),
                 qPrintable(label->visibleLines().join('|')));
        QCOMPARE(label->visibleLines().join(QString()), text);
    }

    void theNewestLinesStayInView() {
        QString text;
        for (int line = 0; line < 500; ++line) {
            text += QStringLiteral("linea %1\r\n").arg(line);
        }
        label->setText(text + "ultima");
        const QStringList lines = label->visibleLines();
        const int spacing = QFontMetrics(label->font()).lineSpacing();
        QVERIFY(lines.size() >= 3);
        // As many of the newest lines as fit inside the border, none blank.
        QVERIFY(lines.size() * spacing <= label->contentsRect().height());
        QVERIFY((lines.size() + 1) * spacing > label->contentsRect().height() - 4);
        QCOMPARE(lines.last(), QString("ultima"));
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
            QCOMPARE(lines.at(i), QStringLiteral("linea %1").arg(500 - lines.size() + 1 + i));
        }
    }

    // Copiar gives the text as it came, control characters and line breaks as themselves.
    void copyGivesTheTextAsItCame() {
        QAction* copy = action("Copiar");
        QVERIFY(copy);
        QVERIFY(!copy->isEnabled());  // nothing to copy yet
        const QString text = QString(u"se\u00f1or\r\n\0\x1b[1mfin\t\x7f"_s);
        label->setText(text);
        QVERIFY(copy->isEnabled());
        copy->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), text);
    }

    void copyAsHexGivesTheBytesTheTextCameFrom() {
        QAction* hex = action("Copiar como hexadecimal");
        QVERIFY(hex);
        QVERIFY(!hex->isEnabled());
        label->setText("HOLA", QByteArray("HOLA"));
        QVERIFY(hex->isEnabled());
        hex->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("48 4F 4C 41"));
        // Bytes no text shows: a NUL, a line end, one that is no UTF-8.
        label->setText(u"\0\r\n\u00ff"_s, QByteArray("\x00\x0d\x0a\xff", 4));
        hex->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("00 0D 0A FF"));
        QCOMPARE(label->rawBytes(), QByteArray("\x00\x0d\x0a\xff", 4));
        // A text given without its bytes leaves nothing to copy as bytes.
        label->setText("otra");
        QVERIFY(!hex->isEnabled());
        QVERIFY(label->rawBytes().isEmpty());
    }

    // What a screen reader hears: each line break once, every other control character as its
    // Control Pictures character, so a NUL cannot cut the text short.
    void aScreenReaderHearsBreaksAndControls_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("heard");
        QTest::newRow("CR LF is one break") << QString("a\r\nb") << QString("a\nb");
        QTest::newRow("CR alone breaks") << QString("a\rb") << QString("a\nb");
        QTest::newRow("LF alone breaks") << QString("a\nb") << QString("a\nb");
        QTest::newRow("LF CR is two breaks") << QString("a\n\rb") << QString("a\n\nb");
        QTest::newRow("NUL") << u"ab\0cd"_s << QString("ab␀cd");
        QTest::newRow("escape and bell") << QString("\x1b[0m\a") << QString("␛[0m␇");
        QTest::newRow("DEL") << QString("x\x7f") << QString("x␡");
        QTest::newRow("tab stays") << QString("a\tb") << QString("a\tb");
        // Marks with no Control Picture are heard as painted, not passed raw to the reader.
        QTest::newRow("C1, reordering and separator marks")
            << u"a\u202Eb\u009b1m\u2028\u0085"_s << QString("aRLObCSI1mLSEPNEL");
        QTest::newRow("markup is just text") << QString("<b>x</b>") << QString("<b>x</b>");
    }
    void aScreenReaderHearsBreaksAndControls() {
        QFETCH(QString, text);
        QFETCH(QString, heard);
        label->setText(text);
        QCOMPARE(QAccessible::queryAccessibleInterface(label.get())->text(QAccessible::Name),
                 heard);
    }

    // The reader hears the lines in view, no more: `separator` is what stands between two of
    // them in the text, a line break or nothing where a line wraps.
    void aScreenReaderReadsTheShownEnd_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("separator");
        QTest::newRow("a break and a control") << QString("hola\r\n\x1b[0m") << QString("\n");
        QString lines;
        for (int line = 0; line < 20; ++line) {
            lines += QStringLiteral("linea %1\n").arg(line);
        }
        QTest::newRow("short lines taller than the box") << lines + "fin" << QString("\n");
        QTest::newRow("one endless line") << QString(20000, u'x') << QString();
        // Cut after a high surrogate if counted in code units from the end.
        QTest::newRow("signs of two code units")
            << u"\U0001D400"_s.repeated(5000) + "z" << QString();
    }
    void aScreenReaderReadsTheShownEnd() {
        QFETCH(QString, text);
        QFETCH(QString, separator);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(label.get());
        QVERIFY(accessible);
        QCOMPARE(accessible->role(), QAccessible::StaticText);
        label->setText(QString("hola\r\n\x1b[0m"));
        QCOMPARE(accessible->text(QAccessible::Name), QString("hola\n␛[0m"));

        label->setText(text);
        const QString heard = accessible->text(QAccessible::Name);
        QCOMPARE(heard, label->visibleLines().join(separator));
        QVERIFY(heard.endsWith(text.right(3)));
        QVERIFY(!heard.at(0).isLowSurrogate());
        label->setText(QString());
        QCOMPARE(accessible->text(QAccessible::Name), QString());
    }
};

VINTRALA_WIDGET_TEST_MAIN(TailLabelTest)
#include "tail_label_test.moc"
