#include "link_label.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

class LinkLabelAccessible : public QAccessibleWidget {
public:
    explicit LinkLabelAccessible(LinkLabel* label) : QAccessibleWidget(label, QAccessible::Link) {}

    QString text(QAccessible::Text which) const override {
        // A name set on the widget wins; without one the label's text is read out.
        if (which == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            return static_cast<LinkLabel*>(widget())->text();
        }
        return QAccessibleWidget::text(which);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.linked = true;
        return state;
    }
    // The one action: no focus action, since a label never takes the focus.
    QStringList actionNames() const override { return {LinkLabel::openActionName()}; }
    QString localizedActionName(const QString& name) const override { return name; }
    QString localizedActionDescription(const QString& name) const override {
        return name == LinkLabel::openActionName()
                   ? QStringLiteral("Abre la página en el navegador")
                   : QString();
    }
    void doAction(const QString& name) override {
        if (name == LinkLabel::openActionName()) {
            static_cast<LinkLabel*>(widget())->open();
        }
    }
};

QAccessibleInterface* linkLabelAccessible(const QString& className, QObject* object) {
    // Factories are asked about other classes too; null leaves those to the next factory.
    if (className == QLatin1String("LinkLabel") && object->isWidgetType()) {
        return new LinkLabelAccessible(static_cast<LinkLabel*>(object));
    }
    return nullptr;
}

}  // namespace

LinkLabel::LinkLabel(QWidget* parent) : QLabel(parent) {
    QAccessible::installFactory(linkLabelAccessible);  // a factory it holds already it ignores
}

QString LinkLabel::openActionName() {
    return QStringLiteral("Abrir");
}
