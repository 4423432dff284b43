// What the library's components need of every control beyond Qt: published properties found
// by name, a control's text and hint whatever its kind, and the class registry that lets a
// form description name a class.
#pragma once

#include <QColor>
#include <QObject>
#include <QVariant>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

namespace zemlo {

// True when the object's class publishes a property of that name (a Q_PROPERTY; dynamic
// properties are not published).
bool HasPublishedProperty(const QObject* object, const char* name);
// The published property's value, or an invalid value when there is none.
QVariant GetPublishedProperty(const QObject* object, const char* name);
// Writes a published property; false when there is none or it does not take the value.
bool SetPublishedProperty(QObject* object, const char* name, const QVariant& value);
// The object a published property of object type holds (a language link, a highlight), or
// null when there is no such property or it holds none.
QObject* GetPublishedObject(const QObject* object, const char* name);
template <class T>
T* GetPublishedObject(const QObject* object, const char* name) {
  return qobject_cast<T*>(GetPublishedObject(object, name));
}

// The text a control shows as its caption: a window's title, a group box's title, or the
// "text" of labels, buttons and edits. Empty for a control without one.
std::string ControlText(const QWidget* control);
void SetControlText(QWidget* control, const std::string& text);
// A control's hint ("short|long"), kept as its tool tip.
std::string ControlHint(const QWidget* control);
void SetControlHint(QWidget* control, const std::string& hint);

// A colour as the class library writes it: 0x00BBGGRR, or a system colour (the high byte
// 0xFF) that a control's palette resolves, so a control follows the desktop's theme.
using TColor = std::uint32_t;
inline constexpr TColor clWindow = 0xFF000005;
inline constexpr TColor clBtnFace = 0xFF00000F;
inline constexpr TColor clHighlight = 0xFF00000D;
inline constexpr TColor clBlue = 0x00FF0000;
inline constexpr TColor clRed = 0x000000FF;
// The colour a TColor stands for in the control's palette (its window's when null).
QColor ColorToQColor(TColor color, const QWidget* control = nullptr);
// A colour as a TColor: always a plain RGB value, so a colour picked in a form designer stays.
TColor QColorToColor(const QColor& color) noexcept;
// Paints the control's background (the face an edit or a list shows) in the colour.
void SetControlColor(QWidget* control, TColor color);

// The system beep. Tests hear it through their own handler; an empty one restores the
// platform's.
void SystemBeep();
void SetSystemBeepHandler(std::function<void()> handler);

// Opens a document, a folder or an address with the desktop's program for it, as the shell's
// open operation does. Backslashes after a web scheme ("http:\\host") read as slashes.
bool ShellOpen(const std::string& target);

// Makes an instance of a registered class, owned by `parent` (a control's parent control).
using TClassFactory = std::function<QObject*(QObject* parent)>;
// Registers a class under its name; registering a name again replaces its factory.
void RegisterClass(const std::string& className, TClassFactory factory);
void UnRegisterClass(const std::string& className);
// The factory of a registered class, or null.
TClassFactory FindClass(const std::string& className);

}  // namespace zemlo
