/*
 * Gives list-only combo boxes an interface whose name and value are told apart. Qt calls the
 * factory with a class name and object; null leaves the choice to other factories.
 */
#include "gui/combo_box_name.h"

#include <QAccessibleWidget>
#include <QComboBox>

namespace {

class NamedComboBox final : public QAccessibleWidget
{
public:
    explicit NamedComboBox(QComboBox *combo)
        : QAccessibleWidget(combo, QAccessible::ComboBox)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        const auto *combo = static_cast<const QComboBox *>(widget());
        switch (t) {
        // With accessible name "Resolution" and item "1920x1080", the name is "Resolution" and the
        // value "1920x1080"; without one, both are the item.
        case QAccessible::Name:
            return combo->accessibleName().isEmpty() ? combo->currentText() : combo->accessibleName();
        case QAccessible::Value:
            return combo->currentText();
        default:
            return QAccessibleWidget::text(t);
        }
    }
};

QAccessibleInterface *namedComboBox(const QString &className, QObject *object)
{
    auto *combo = qobject_cast<QComboBox *>(object);
    // The null test must come before isEditable(), which needs a combo box.
    if (className != QLatin1String("QComboBox") || !combo || combo->isEditable())
        return nullptr; // an editable one is named by its text, as Qt does
    return new NamedComboBox(combo);
}

} // namespace

void nameComboBoxesByTheirAccessibleName()
{
    static const bool installed = [] {
        QAccessible::installFactory(namedComboBox);
        return true;
    }();
    Q_UNUSED(installed);
}
