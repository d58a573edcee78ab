/*
 * Answers Qt's requests for the accessible interface of a link label or a group box. Qt hands
 * controlInterface() a class name and the object, and gets one of the two classes here or null.
 * Both keep no state of their own: each answer is read from the widget when asked, so it follows
 * changes to texts and visibility.
 */
#include "gui/accessible_controls.h"

#include <QAccessibleWidget>
#include <QGroupBox>

#include "gui/link_label.h"

namespace {

class SwitchButton final : public QAccessibleWidget
{
public:
    explicit SwitchButton(LinkLabel *label)
        : QAccessibleWidget(label, QAccessible::Button)
    {
        // Objects connected to this signal are reported as controlled by the label.
        addControllingSignal(QStringLiteral("clicked()"));
    }

    QString text(QAccessible::Text t) const override
    {
        const auto *label = static_cast<const LinkLabel *>(widget());
        if (t == QAccessible::Name)
            return label->accessibleName().isEmpty() ? label->text() : label->accessibleName();
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &action) override
    {
        // Emitting the signal itself runs the same connections as a click; other action names do
        // nothing.
        if (action == pressAction())
            emit static_cast<LinkLabel *>(widget())->clicked();
    }
};

class ShownControlsGroup final : public QAccessibleWidget
{
public:
    explicit ShownControlsGroup(QGroupBox *box)
        : QAccessibleWidget(box, QAccessible::Grouping)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        const auto *box = static_cast<const QGroupBox *>(widget());
        if (t == QAccessible::Name && box->accessibleName().isEmpty())
            return box->title().trimmed();
        return QAccessibleWidget::text(t);
    }

    int childCount() const override { return int(shown().size()); }
    QAccessibleInterface *child(int index) const override
    {
        // Indexes count shown controls only: of three with the second hidden, index 1 is the third
        // and index 2 gives null.
        const QList<QWidget *> children = shown();
        return index >= 0 && index < children.size() ? QAccessible::queryAccessibleInterface(children.at(index))
                                                     : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child ? int(shown().indexOf(qobject_cast<QWidget *>(child->object()))) : -1;
    }

private:
    QList<QWidget *> shown() const
    {
        QList<QWidget *> children;
        for (QWidget *w : widget()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            // isHidden() asks about the child itself; isVisible() would also be false whenever an
            // ancestor is hidden.
            if (!w->isWindow() && !w->isHidden())
                children.append(w);
        }
        return children;
    }
};

QAccessibleInterface *controlInterface(const QString &className, QObject *object)
{
    // Qt also asks with the names of base classes, so subclasses get these interfaces too.
    if (className == QLatin1String("LinkLabel"))
        return new SwitchButton(static_cast<LinkLabel *>(object));
    if (className == QLatin1String("QGroupBox"))
        return new ShownControlsGroup(static_cast<QGroupBox *>(object));
    return nullptr;
}

} // namespace

void exposeSwitchesAndShownControlsOnly()
{
    static const bool installed = [] {
        QAccessible::installFactory(controlInterface);
        return true;
    }();
    Q_UNUSED(installed);
}
