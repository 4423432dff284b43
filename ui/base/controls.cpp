/*
 * Gives components one way to reach a control's caption, hint, colour and published properties,
 * and keeps the process-wide beep handler and class registry. Property access goes through Qt's
 * meta-object: one finder looks up the name and the getters and the setter build on it, so an
 * unknown name ends in an invalid value, null or false, not in an exception. The caption functions
 * first pick the property by the kind of control. The handler and the registry are shared state
 * with no lock of their own, so calls to them belong on one thread.
 */
#include "ui/base/controls.h"

#include <QApplication>
#include <QDesktopServices>
#include <QGroupBox>
#include <QMetaProperty>
#include <QUrl>
#include <map>

#include "ui/base/application.h"

namespace zemlo {

namespace {

// A null object and an unknown name both give an invalid property, so callers test isValid()
// alone. The index lookup also covers inherited properties.
QMetaProperty FindProperty(const QObject* object, const char* name) {
  const QMetaObject* meta = object ? object->metaObject() : nullptr;
  if (!meta) return {};
  const int index = meta->indexOfProperty(name);
  return index < 0 ? QMetaProperty() : meta->property(index);
}

// The property that holds a control's caption, by kind of control. A control with a text of
// its own keeps it also while it is a window of its own (a page not yet in its page control).
const char* TextPropertyOf(const QWidget* control) {
  if (qobject_cast<const QGroupBox*>(control)) return "title";
  if (control->isWindow() && !HasPublishedProperty(control, "text")) return "windowTitle";
  return "text";
}

std::function<void()> BeepHandler;

// A system colour without a case of its own, such as clWindow, takes the palette's Base role.
QPalette::ColorRole SystemColorRole(TColor color) {
  switch (color) {
    case clBtnFace:
      return QPalette::Button;
    case clHighlight:
      return QPalette::Highlight;
    default:
      return QPalette::Base;
  }
}

// "http:\\host\\page" as the shell reads it: a web address written with Windows separators.
QUrl UrlOf(const std::string& target) {
  QString text = QString::fromStdString(target);
  for (const char* scheme : {"http:", "https:"}) {
    if (text.startsWith(QLatin1String(scheme), Qt::CaseInsensitive)) {
      text.replace(QLatin1Char('\\'), QLatin1Char('/'));
      return QUrl(text, QUrl::TolerantMode);
    }
  }
  // "C:\docs" parses with the one-letter scheme "c" and "notes.txt" with none, so both open as
  // local files.
  const QUrl url(text, QUrl::TolerantMode);
  // A drive letter is not a scheme.
  return url.scheme().size() > 1 ? url : QUrl::fromLocalFile(text);
}

// A local static is built on first use, so static initialisers elsewhere may register classes in
// any order.
std::map<std::string, TClassFactory>& ClassRegistry() {
  static std::map<std::string, TClassFactory> registry;
  return registry;
}

}  // namespace

bool HasPublishedProperty(const QObject* object, const char* name) {
  return FindProperty(object, name).isValid();
}

QVariant GetPublishedProperty(const QObject* object, const char* name) {
  const QMetaProperty property = FindProperty(object, name);
  return property.isValid() ? property.read(object) : QVariant();
}

bool SetPublishedProperty(QObject* object, const char* name, const QVariant& value) {
  const QMetaProperty property = FindProperty(object, name);
  return property.isValid() && property.isWritable() && property.write(object, value);
}

QObject* GetPublishedObject(const QObject* object, const char* name) {
  const QVariant value = GetPublishedProperty(object, name);
  // The flag test rejects values that are not QObject pointers before the conversion is tried.
  if (!value.isValid() || !(value.metaType().flags() & QMetaType::PointerToQObject)) return nullptr;
  return value.value<QObject*>();
}

std::string ControlText(const QWidget* control) {
  if (!control) return {};
  const QVariant text = control->property(TextPropertyOf(control));
  return text.canConvert<QString>() ? text.toString().toStdString() : std::string();
}

void SetControlText(QWidget* control, const std::string& text) {
  if (control) control->setProperty(TextPropertyOf(control), QString::fromStdString(text));
}

std::string ControlHint(const QWidget* control) {
  return control ? control->toolTip().toStdString() : std::string();
}

void SetControlHint(QWidget* control, const std::string& hint) {
  if (control) control->setToolTip(QString::fromStdString(hint));
}

QColor ColorToQColor(TColor color, const QWidget* control) {
  if ((color >> 24) == 0xFF) {
    const QPalette palette = control ? control->palette() : QApplication::palette();
    return palette.color(SystemColorRole(color));
  }
  // Red sits in the low byte: clBlue, 0x00FF0000, gives red 0, green 0, blue 255.
  return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

TColor QColorToColor(const QColor& color) noexcept {
  const QColor rgb = color.toRgb();
  return static_cast<TColor>(rgb.red()) | static_cast<TColor>(rgb.green()) << 8 |
         static_cast<TColor>(rgb.blue()) << 16;
}

void SetControlColor(QWidget* control, TColor color) {
  if (!control) return;
  QPalette palette = control->palette();
  // Resolved with the application's palette, because the control's own may already hold a colour
  // set here earlier.
  const QColor resolved = ColorToQColor(color, nullptr);
  for (const QPalette::ColorRole role : {QPalette::Base, QPalette::Window, QPalette::Button})
    palette.setColor(role, resolved);
  control->setPalette(palette);
  control->setAutoFillBackground(true);
}

void SystemBeep() {
  if (BeepHandler) {
    BeepHandler();
  } else if (TApplication::HasWidgets()) {
    QApplication::beep();
  }
}

void SetSystemBeepHandler(std::function<void()> handler) { BeepHandler = std::move(handler); }

bool ShellOpen(const std::string& target) { return QDesktopServices::openUrl(UrlOf(target)); }

void RegisterClass(const std::string& className, TClassFactory factory) {
  ClassRegistry()[className] = std::move(factory);
}

void UnRegisterClass(const std::string& className) { ClassRegistry().erase(className); }

TClassFactory FindClass(const std::string& className) {
  const auto found = ClassRegistry().find(className);
  return found == ClassRegistry().end() ? TClassFactory() : found->second;
}

}  // namespace zemlo
