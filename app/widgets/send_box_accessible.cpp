#include "send_box_accessible.h"

#include <QAccessibleWidget>
#include <algorithm>
#include <limits>

#include "send_box.h"

namespace {

class SendBoxAccessible : public QAccessibleWidget,
                          public QAccessibleTextInterface,
                          public QAccessibleEditableTextInterface {
public:
    explicit SendBoxAccessible(QWidget* widget)
        : QAccessibleWidget(widget, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) {
            return static_cast<QAccessibleTextInterface*>(this);
        }
        if (type == QAccessible::EditableTextInterface) {
            return static_cast<QAccessibleEditableTextInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value) {
            return box()->text();
        }
        return QAccessibleWidget::text(kind);
    }
    void setText(QAccessible::Text kind, const QString& text) override {
        if (kind == QAccessible::Value) {
            box()->setText(text);
        } else {
            QAccessibleWidget::setText(kind, text);
        }
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.editable = true;
        state.selectableText = true;
        return state;
    }

    // QAccessibleTextInterface
    void selection(int index, int* start, int* end) const override {
        *start = *end = 0;
        if (index == 0 && box()->hasSelectedText()) {
            *start = offset(box()->selectionStart());
            *end = offset(box()->selectionEnd());
        }
    }
    int selectionCount() const override { return box()->hasSelectedText() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int index) override {
        if (index == 0) {
            box()->deselect();
        }
    }
    void setSelection(int index, int start, int end) override {
        if (index == 0) {
            box()->setSelection(start, end - start);
        }
    }
    int cursorPosition() const override { return offset(box()->cursorPosition()); }
    void setCursorPosition(int position) override { box()->setCursorPosition(position); }
    QString text(int start, int end) const override {
        return box()->text().mid(start, std::max(0, end - start));
    }
    int characterCount() const override { return offset(box()->text().size()); }
    // On the screen, as the toolkit's own line edit answers; empty for a character out of view.
    QRect characterRect(int index) const override {
        const QRect room = box()->characterRect(index).toAlignedRect();
        return room.isEmpty() ? QRect() : room.translated(box()->mapToGlobal(QPoint(0, 0)));
    }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int start, int) override { box()->setCursorPosition(start); }
    QString attributes(int position, int* start, int* end) const override {
        *start = *end = position;
        return {};
    }

    // QAccessibleEditableTextInterface
    void deleteText(int start, int end) override { replaceText(start, end, {}); }
    void insertText(int position, const QString& text) override {
        replaceText(position, position, text);
    }
    void replaceText(int start, int end, const QString& text) override {
        box()->setSelection(start, end - start);
        box()->insert(text);
    }

private:
    SendBox* box() const { return static_cast<SendBox*>(widget()); }
    static int offset(qsizetype position) {
        return static_cast<int>(std::min<qsizetype>(position, std::numeric_limits<int>::max()));
    }
};

}  // namespace

QAccessibleInterface* sendBoxAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("SendBox") && object && object->isWidgetType()) {
        return new SendBoxAccessible(static_cast<QWidget*>(object));
    }
    return nullptr;
}
