#include "named_combo_box.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QKeySequence>
#include <QLineEdit>

namespace {

// Children, states and actions as Qt's own combo box has them: the list, then the entry.
class NamedComboBoxAccessible : public QAccessibleWidget {
public:
    explicit NamedComboBoxAccessible(QComboBox* box)
        : QAccessibleWidget(box, QAccessible::ComboBox) {}

    // The cast holds because the constructor takes nothing but a QComboBox.
    QComboBox* box() const { return static_cast<QComboBox*>(widget()); }

    int childCount() const override { return box()->isEditable() ? 2 : 1; }
    QAccessibleInterface* child(int index) const override {
        if (index == 0) {
            return QAccessible::queryAccessibleInterface(box()->view());
        }
        // The line edit exists only while the box is editable, so index 1 gives null for a plain
        // box, in step with childCount().
        if (index == 1 && box()->lineEdit()) {
            return QAccessible::queryAccessibleInterface(box()->lineEdit());
        }
        return nullptr;
    }
    // Compares the objects behind the interfaces, not the interface pointers; -1 means the object
    // is no child of this box.
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child->object() == box()->view()) {
            return 0;
        }
        return box()->lineEdit() && child->object() == box()->lineEdit() ? 1 : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        QLineEdit* entry = box()->lineEdit();
        // x and y are screen coordinates, so the entry's rectangle is moved to the screen before
        // the test.
        if (entry && QRect(entry->mapToGlobal(QPoint(0, 0)), entry->size()).contains(x, y)) {
            return child(1);
        }
        return nullptr;
    }
    // The entry has the keyboard while an editable box has the focus.
    QAccessibleInterface* focusChild() const override {
        return box()->isEditable() ? child(1) : nullptr;
    }

    QString text(QAccessible::Text which) const override {
        switch (which) {
            case QAccessible::Name:
                // Qt's own reading when no name was given.
                return widget()->accessibleName().isEmpty() ? box()->currentText()
                                                            : widget()->accessibleName();
            case QAccessible::Value:
                return box()->currentText();
            case QAccessible::Accelerator:
                return QKeySequence(Qt::Key_Down).toString(QKeySequence::NativeText);
            default:
                return QAccessibleWidget::text(which);
        }
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = box()->view()->isVisible();
        state.editable = box()->isEditable();
        return state;
    }

    QStringList actionNames() const override {
        return {showMenuAction(), pressAction(), setFocusAction()};
    }
    QString localizedActionDescription(const QString& name) const override {
        if (name == showMenuAction() || name == pressAction()) {
            return QComboBox::tr("Open the combo box selection popup");
        }
        return QAccessibleWidget::localizedActionDescription(name);
    }
    void doAction(const QString& name) override {
        if (name == showMenuAction() || name == pressAction()) {
            // Both actions toggle: a second press closes the list that the first one opened.
            if (box()->view()->isVisible()) {
                box()->hidePopup();
            } else {
                box()->showPopup();
            }
        } else {
            QAccessibleWidget::doAction(name);
        }
    }
};

// A null result tells Qt to look further for an interface, so other widgets are unaffected.
QAccessibleInterface* namedComboBoxAccessible(const QString& className, QObject* object) {
    // Every combo box: the interface is made once, often before the box is editable or named.
    auto* box = qobject_cast<QComboBox*>(object);
    return className == QLatin1String("QComboBox") && box ? new NamedComboBoxAccessible(box)
                                                          : nullptr;
}

}  // namespace

void installNamedComboBoxAccessible() {
    QAccessible::installFactory(namedComboBoxAccessible);  // a factory it holds already it ignores
}
