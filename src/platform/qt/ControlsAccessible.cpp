// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/ControlsAccessible.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include "platform/qt/Controls.h"

namespace {

// A static text: its text is its name; the dialog may add a description (rising or falling).
class StaticAccessible : public QAccessibleWidget {
 public:
  explicit StaticAccessible(StaticControl* label) : QAccessibleWidget(label, QAccessible::StaticText) {}
  QString text(QAccessible::Text t) const override {
    auto* label = static_cast<StaticControl*>(widget());
    // A name set on the widget itself wins: only when accessibleName() is empty does the label's
    // text serve as its name.
    if (t == QAccessible::Name && label->accessibleName().isEmpty()) return label->Text();
    if (t == QAccessible::Description) {
      const QString description = label->Description();
      // An empty description falls through to Qt's own answer below.
      if (!description.isEmpty()) return description;
    }
    return QAccessibleWidget::text(t);
  }
};

QAccessibleInterface* ControlsFactory(const QString& className, QObject* object) {
  // Qt asks with each class name up the object's inheritance chain, so matching this one name also
  // serves subclasses.
  if (className == QLatin1String("StaticControl"))
    if (auto* label = qobject_cast<StaticControl*>(object)) return new StaticAccessible(label);
  // Null tells Qt to go on to other factories or a base class.
  return nullptr;
}

}  // namespace

void InstallControlsAccessibility() {
  // The local static's initializer runs on the first call only, so later dialogs add no second
  // factory.
  static const bool installed = [] {
    QAccessible::installFactory(&ControlsFactory);
    return true;
  }();
  (void)installed;
}
