/*
 * Draws the bar's two parts by hand and presents them to screen readers. PartRect is the single
 * source of geometry: painting, hit-testing in PartAt, tooltips and the accessible rectangles all
 * derive from part0RightEdge_ and the bar's current width. The first StatusBar constructed
 * installs an accessibility factory, which gives the bar a StatusBarAccessible whose children are
 * PartAccessible objects registered in Qt's cache. SetPartText repaints only the changed part and,
 * while accessibility is active, sends NameChanged for that part's child.
 */
#include "app/status_bar.h"

#include <qdrawutil.h>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace ombrik {

namespace {

// Horizontal inset, in pixels, of a part's text from its panel's left and right edges.
constexpr int kTextPadding = 2;

// One part of the bar as a screen reader sees it: a text, with the part's tooltip.
class PartAccessible final : public QAccessibleInterface {
 public:
  // Holds no object of its own (object() is null); each answer is read from the bar by part index
  // at the time it is asked for.
  PartAccessible(StatusBar& bar, int part) : bar_(bar), part_(part) {}

  bool isValid() const override { return true; }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return parent()->window(); }
  // Qt's cache creates the bar's interface through the factory below on the first query.
  QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(&bar_); }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* focusChild() const override { return nullptr; }

  QString text(QAccessible::Text t) const override {
    // The status texts are padded with spaces for the eye; a listener needs none of them.
    if (t == QAccessible::Name) return bar_.PartText(part_).trimmed();
    if (t == QAccessible::Description) return bar_.PartToolTip(part_);
    return {};
  }
  void setText(QAccessible::Text, const QString&) override {}
  // Accessibility wants screen coordinates, so the part's local rectangle is moved to global.
  // Example: part 1 with edge 200, on a bar whose left is at screen x 100, starts at screen x 300.
  QRect rect() const override {
    const QRect local = bar_.PartRect(part_);
    return QRect(bar_.mapToGlobal(local.topLeft()), local.size());
  }
  QAccessible::Role role() const override { return QAccessible::StaticText; }
  QAccessible::State state() const override {
    QAccessible::State s;
    s.readOnly = true;
    s.invisible = !bar_.isVisible();
    return s;
  }

 private:
  StatusBar& bar_;
  int part_;
};

// The bar itself: role status bar, its parts as children. The parts' interfaces are registered
// with Qt's accessibility cache while the bar's interface lives.
class StatusBarAccessible final : public QAccessibleWidget {
 public:
  // Each part's interface is registered once; the ids are kept so that child lookup and deletion
  // go through the cache.
  explicit StatusBarAccessible(StatusBar* bar) : QAccessibleWidget(bar, QAccessible::StatusBar) {
    for (int part = 0; part < StatusBar::kPartCount; ++part) {
      auto* child = new PartAccessible(*bar, part);
      partIds_[part] = QAccessible::registerAccessibleInterface(child);
    }
  }
  // Deleting by id also removes the interfaces from Qt's cache.
  ~StatusBarAccessible() override {
    for (const QAccessible::Id id : partIds_) QAccessible::deleteAccessibleInterface(id);
  }

  int childCount() const override { return StatusBar::kPartCount; }
  QAccessibleInterface* child(int index) const override {
    if (index < 0 || index >= StatusBar::kPartCount) return nullptr;
    return QAccessible::accessibleInterface(partIds_[index]);
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    for (int part = 0; part < StatusBar::kPartCount; ++part) {
      if (QAccessible::accessibleInterface(partIds_[part]) == child) return part;
    }
    return -1;
  }
  // A point outside both parts gives PartAt -1, and child(-1) answers null.
  QAccessibleInterface* childAt(int x, int y) const override {
    const QPoint local = widget()->mapFromGlobal(QPoint(x, y));
    return child(static_cast<const StatusBar*>(widget())->PartAt(local.x()));
  }

 private:
  std::array<QAccessible::Id, StatusBar::kPartCount> partIds_{};
};

// Answers null for any other class, so Qt falls back to its other factories.
QAccessibleInterface* StatusBarAccessibleFactory(const QString& className, QObject* object) {
  if (className == QLatin1String(StatusBar::staticMetaObject.className()) && object && object->isWidgetType()) {
    return new StatusBarAccessible(static_cast<StatusBar*>(object));
  }
  return nullptr;
}

}  // namespace

StatusBar::StatusBar(QWidget* parent) : QWidget(parent) {
  // A function-local static runs installFactory exactly once per process, on the first bar
  // constructed.
  static const bool factoryInstalled = (QAccessible::installFactory(&StatusBarAccessibleFactory), true);
  (void)factoryInstalled;
  setFocusPolicy(Qt::NoFocus);
  setMouseTracking(true);
}

void StatusBar::SetPartEdges(int part0RightEdge) {
  part0RightEdge_ = part0RightEdge;
  update();
}

// Part 0 spans x 0 up to the edge, and part 1 from the edge to the bar's right side. Example:
// width 500 and edge 200 give part 1 QRect(200, 0, 300, h). Any other index gives an empty
// rectangle.
QRect StatusBar::PartRect(int part) const {
  if (part == 0) return QRect(0, 0, part0RightEdge_, height());
  if (part == 1) return QRect(part0RightEdge_, 0, width() - part0RightEdge_, height());
  return {};
}

// QRect::right() is left + width - 1, so both bounds are inclusive. With edge 200, x 199 falls in
// part 0 and x 200 in part 1.
int StatusBar::PartAt(int x) const {
  for (int part = 0; part < kPartCount; ++part) {
    const QRect r = PartRect(part);
    if (x >= r.left() && x <= r.right()) return part;
  }
  return -1;
}

void StatusBar::SetPartText(int part, const QString& text) {
  // An out-of-range part or an unchanged text does nothing, so repeating the same status causes no
  // repaint and no accessibility event.
  if (part < 0 || part >= kPartCount || texts_[part] == text) return;
  texts_[part] = text;
  update(PartRect(part));
  if (QAccessible::isActive()) {
    if (QAccessibleInterface* partInterface = QAccessible::queryAccessibleInterface(this)->child(part)) {
      QAccessibleEvent changed(partInterface, QAccessible::NameChanged);
      QAccessible::updateAccessibility(&changed);
    }
  }
}

// Out-of-range parts, including PartAt's -1, read as empty.
QString StatusBar::PartText(int part) const { return part >= 0 && part < kPartCount ? texts_[part] : QString(); }

void StatusBar::SetPartToolTip(int part, const QString& tip) {
  if (part >= 0 && part < kPartCount) tips_[part] = tip;
}

QString StatusBar::PartToolTip(int part) const { return part >= 0 && part < kPartCount ? tips_[part] : QString(); }

void StatusBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  for (int part = 0; part < kPartCount; ++part) {
    // Each part is a sunken panel with a small gap to the next, as status bars look.
    const QRect panel = PartRect(part).adjusted(0, 2, part + 1 < kPartCount ? -2 : 0, 0);
    qDrawShadePanel(&painter, panel, palette(), true, 1);
    // The text is inset inside the panel's shading and elided at the right with an ellipsis when
    // it is wider than the panel.
    const QRect textRect = panel.adjusted(kTextPadding, 1, -kTextPadding, -1);
    const QString shown = fontMetrics().elidedText(texts_[part], Qt::ElideRight, textRect.width());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
  }
}

void StatusBar::mouseDoubleClickEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  // The position is in the bar's own coordinates, not the window's.
  emit doubleClicked(at.x(), at.y(), event->modifiers());
  event->accept();
}

bool StatusBar::event(QEvent* event) {
  // The tip depends on the part under the cursor; an empty tip hides any tip already shown. True
  // is returned either way, so QWidget's own tooltip handling never runs; passing the part's
  // rectangle makes Qt hide the tip once the cursor leaves that part.
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QString tip = PartToolTip(PartAt(help->pos().x()));
    if (tip.isEmpty()) {
      QToolTip::hideText();
      event->ignore();
    } else {
      QToolTip::showText(help->globalPos(), tip, this, PartRect(PartAt(help->pos().x())));
    }
    return true;
  }
  return QWidget::event(event);
}

}  // namespace ombrik
