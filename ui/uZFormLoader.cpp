#include "ui/uZFormLoader.h"

#include <QtDesigner/private/ui4_p.h>
#include <QFile>
#include <QMetaProperty>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolBox>
#include <QXmlStreamReader>
#include <QtDesigner/QFormBuilder>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/base/controls.h"
#include "ui/uZButtons.h"
#include "ui/uZComCtrls.h"
#include "ui/uZDBGrids.h"
#include "ui/uZForms.h"
#include "ui/uZLanguageSource.h"
#include "ui/uZStdCtrls.h"

namespace zemlo {

namespace {

constexpr QLatin1StringView LibraryNamespace("zemlo::");

[[noreturn]] void Fail(const QString& description, const QString& problem) {
  throw EZFormLoadError(QStringLiteral("Form %1: %2").arg(description, problem).toStdString());
}

// --- The library's classes ---

using TWidgetFactory = QWidget* (*)(QWidget* parent);

template <class TControl>
QWidget* Make(QWidget* parent) {
  return new TControl(parent);
}

QWidget* MakeForm(QWidget* parent) { return new TZForm(parent, TZForm::TCreateNew()); }

struct TLibraryClass {
  const QMetaObject& Meta;
  TWidgetFactory Factory;
};

const TLibraryClass LibraryClasses[] = {
    {TZEdit::staticMetaObject, Make<TZEdit>},
    {TZComboBox::staticMetaObject, Make<TZComboBox>},
    {TZListBox::staticMetaObject, Make<TZListBox>},
    {TZLabel::staticMetaObject, Make<TZLabel>},
    {TZPanel::staticMetaObject, Make<TZPanel>},
    {TZGroupBox::staticMetaObject, Make<TZGroupBox>},
    {TZButton::staticMetaObject, Make<TZButton>},
    {TZPageControl::staticMetaObject, Make<TZPageControl>},
    {TZTabSheet::staticMetaObject, Make<TZTabSheet>},
    {TZTreeView::staticMetaObject, Make<TZTreeView>},
    {TZScrollBox::staticMetaObject, Make<TZScrollBox>},
    {TZDBGrid::staticMetaObject, Make<TZDBGrid>},
    {TZForm::staticMetaObject, MakeForm},
};

// A library class, written with its namespace as uic needs it or without as the class registry
// names it.
TWidgetFactory LibraryFactory(const QString& className) {
  const QStringView bare = QStringView(className).startsWith(LibraryNamespace)
                               ? QStringView(className).mid(LibraryNamespace.size())
                               : QStringView(className);
  for (const TLibraryClass& known : LibraryClasses) {
    if (bare == QLatin1StringView(known.Meta.className()).mid(LibraryNamespace.size()))
      return known.Factory;
  }
  return nullptr;
}

// A class of the registry that makes widgets.
QWidget* MakeRegistered(const QString& className, QWidget* parent) {
  const TClassFactory factory = FindClass(className.toStdString());
  if (!factory) return nullptr;
  QObject* made = factory(parent);
  auto* widget = qobject_cast<QWidget*>(made);
  if (!widget) delete made;
  return widget;
}

// --- The description as written ---

// A property of a widget as the description gives it: its value's element and text.
struct TWrittenProperty {
  QString Object;
  QString Name;
  QString Kind;
  QString Text;
  bool Dynamic = false;
  qint64 Line = 0;
};

// Reads the description once before the form builder does: the builder recurses into nested
// elements and trusts names and values, so what would make it fail badly is found here.
class TDescriptionScan {
 public:
  TDescriptionScan(const QByteArray& bytes, const QString& description)
      : FXml(bytes), FDescription(description) {}

  std::vector<TWrittenProperty> Scan() {
    while (!FXml.atEnd()) {
      const QXmlStreamReader::TokenType token = FXml.readNext();
      if (token == QXmlStreamReader::StartElement) {
        Enter();
      } else if (token == QXmlStreamReader::EndElement) {
        Leave();
      } else if (token == QXmlStreamReader::Characters && FProperty && FDepth == FValueDepth) {
        FProperty->Text += FXml.text();
      }
    }
    if (FXml.hasError())
      Fail(FDescription, QStringLiteral("not a well-formed form description (line %1, column %2: "
                                        "%3)")
                             .arg(FXml.lineNumber())
                             .arg(FXml.columnNumber())
                             .arg(FXml.errorString()));
    if (!FSawRoot) Fail(FDescription, QStringLiteral("no form in the description"));
    return std::move(FProperties);
  }

 private:
  void Enter() {
    ++FDepth;
    if (FDepth > MaxFormNesting)
      Fail(FDescription, QStringLiteral("elements nested deeper than %1 levels (line %2)")
                             .arg(MaxFormNesting)
                             .arg(FXml.lineNumber()));
    const QStringView element = FXml.name();
    if (FDepth == 1) {
      if (element != u"ui")
        Fail(FDescription, QStringLiteral("the root element is <%1>, not <ui>").arg(element));
      FSawRoot = true;
    } else if (FDepth == 2 && element == u"class") {
      if (FSawClass) Fail(FDescription, At(QStringLiteral("the form's class is named twice")));
      FSawClass = true;
    } else if (FDepth == 4 && element == u"class") {
      DeclareCustomClass();
    } else if (element == u"widget" || element == u"layout" || element == u"action") {
      EnterObject(element);
    } else if (element == u"property" && FDepth == FObjectDepth + 1) {
      EnterProperty();
    } else if (FProperty && FDepth == FPropertyDepth + 1) {
      FProperty->Kind = element.toString();
      FValueDepth = FDepth;
    }
  }

  void Leave() {
    if (FDepth == FPropertyDepth) {
      FProperties.push_back(std::move(*FProperty));
      FProperty.reset();
      FPropertyDepth = FValueDepth = -1;
    }
    if (FDepth == FObjectDepth) {
      FObjectDepth = FObjectStack.back();
      FObjectStack.pop_back();
      FObject = FObjectNames.back();
      FObjectNames.pop_back();
    }
    --FDepth;
  }

  void EnterObject(QStringView element) {
    const QXmlStreamAttributes attributes = FXml.attributes();
    const QString name = attributes.value(QLatin1StringView("name")).toString();
    if (element == u"widget" && attributes.value(QLatin1StringView("class")).isEmpty())
      Fail(FDescription, At(QStringLiteral("a widget without a class")));
    if (!name.isEmpty() && !FNames.insert(name).second)
      Fail(FDescription, At(QStringLiteral("two objects are named \"%1\"").arg(name)));
    FObjectStack.push_back(FObjectDepth);
    FObjectNames.push_back(FObject);
    // Only a widget's properties are checked against its class; a layout's and an action's are
    // left to the builder.
    FObjectDepth = FDepth;
    FObject = element == u"widget" ? name : QString();
  }

  void EnterProperty() {
    if (FObject.isEmpty()) return;
    const QXmlStreamAttributes attributes = FXml.attributes();
    FProperty = TWrittenProperty{
        FObject, attributes.value(QLatin1StringView("name")).toString(), {},
        {},      attributes.value(QLatin1StringView("stdset")) == u"0",  FXml.lineNumber()};
    FPropertyDepth = FDepth;
  }

  // A custom widget's class (ui > customwidgets > customwidget > class), declared once.
  void DeclareCustomClass() {
    const qint64 line = FXml.lineNumber();
    const QString name = FXml.readElementText(QXmlStreamReader::SkipChildElements);
    --FDepth;  // reading the text took its end element too
    if (!FCustomClasses.insert(name).second)
      Fail(FDescription,
           QStringLiteral("the class %1 is declared twice (line %2)").arg(name).arg(line));
  }

  QString At(const QString& problem) const {
    return QStringLiteral("%1 (line %2)").arg(problem).arg(FXml.lineNumber());
  }

  QXmlStreamReader FXml;
  const QString& FDescription;
  int FDepth = 0;
  bool FSawRoot = false;
  bool FSawClass = false;
  std::set<QString> FNames;
  std::set<QString> FCustomClasses;
  int FObjectDepth = -1;
  QString FObject;
  std::vector<int> FObjectStack;
  std::vector<QString> FObjectNames;
  std::optional<TWrittenProperty> FProperty;
  int FPropertyDepth = -1;
  int FValueDepth = -1;
  std::vector<TWrittenProperty> FProperties;
};

// --- Property types ---

bool IsIntegral(QMetaType type) {
  switch (type.id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
      return true;
    default:
      return false;
  }
}

bool IsText(QMetaType type) {
  return type == QMetaType::fromType<QString>() || type == QMetaType::fromType<std::string>() ||
         type == QMetaType::fromType<QByteArray>() || type.id() == QMetaType::QKeySequence ||
         type.id() == QMetaType::QChar || type.id() == QMetaType::QUrl;
}

// Whether a value written as `kind` fits the property. Kinds the builder converts itself
// (palettes, icons, cursors, dates...) are left to it.
bool KindFits(const QString& kind, const QMetaProperty& property) {
  const QMetaType type = property.metaType();
  if (kind == u"bool") return type.id() == QMetaType::Bool;
  if (kind == u"number") return IsIntegral(type) || property.isEnumType();
  if (kind == u"double") return type.id() == QMetaType::Double || type.id() == QMetaType::Float;
  if (kind == u"string" || kind == u"cstring") return IsText(type);
  if (kind == u"stringlist") return type.id() == QMetaType::QStringList;
  if (kind == u"color") return type.id() == QMetaType::QColor;
  if (kind == u"font") return type.id() == QMetaType::QFont;
  if (kind == u"rect") return type.id() == QMetaType::QRect;
  if (kind == u"size") return type.id() == QMetaType::QSize;
  if (kind == u"point") return type.id() == QMetaType::QPoint;
  if (kind == u"enum" || kind == u"set")
    return property.isEnumType() || property.isFlagType() || IsIntegral(type);
  return true;
}

// Whether a simple value's text reads as its kind.
bool TextFits(const TWrittenProperty& written) {
  const QString text = written.Text.trimmed();
  bool ok = true;
  if (written.Kind == u"bool") return text == u"true" || text == u"false";
  if (written.Kind == u"number") text.toLongLong(&ok);
  if (written.Kind == u"double") text.toDouble(&ok);
  return ok;
}

// The form's widgets by name, looked up once: a search of the form per property would cost more
// than building the form.
std::unordered_map<QString, QObject*> WidgetsByName(QWidget* form) {
  std::unordered_map<QString, QObject*> widgets{{form->objectName(), form}};
  for (QWidget* widget : form->findChildren<QWidget*>())
    widgets.emplace(widget->objectName(), widget);
  return widgets;
}

// A property the builder applies itself rather than through the class.
bool BuilderProperty(const QString& name) { return name == u"buddy"; }

void CheckProperties(QWidget* form, const std::vector<TWrittenProperty>& properties,
                     const QString& description) {
  const std::unordered_map<QString, QObject*> widgets = WidgetsByName(form);
  for (const TWrittenProperty& written : properties) {
    const auto found = widgets.find(written.Object);
    if (found == widgets.end() || BuilderProperty(written.Name)) continue;
    QObject* object = found->second;
    const auto where = [&](const QString& problem) {
      return QStringLiteral("%1 (line %2)").arg(problem).arg(written.Line);
    };
    const QMetaObject* meta = object->metaObject();
    const int index = meta->indexOfProperty(written.Name.toUtf8().constData());
    if (index < 0) {
      if (written.Dynamic) continue;
      Fail(description,
           where(QStringLiteral("%1 (%2) has no property %3")
                     .arg(written.Object, QLatin1String(meta->className()), written.Name)));
    }
    const QMetaProperty property = meta->property(index);
    if (!KindFits(written.Kind, property))
      Fail(description, where(QStringLiteral("property %1 of %2 is a %3, not a %4")
                                  .arg(written.Name, written.Object,
                                       QLatin1String(property.typeName()), written.Kind)));
    if (!TextFits(written))
      Fail(description,
           where(QStringLiteral("property %1 of %2: \"%3\" is not a %4")
                     .arg(written.Name, written.Object, written.Text.left(40), written.Kind)));
  }
}

// --- The builder ---

// Qt's form builder making the library's classes. It loads no Designer plugins (QUiLoader would
// load every one in Designer's plugin folder when made, pulling in Qt Quick), and a class it
// cannot make is an error, never a plain Qt widget in its place.
class TZFormBuilder : public QFormBuilder {
 public:
  const QString& Error() const noexcept { return FError; }
  // Builds the form from the builder's document of a description, read before.
  QWidget* Build(DomUI& document, QWidget* parent) { return create(&document, parent); }

 protected:
  QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override {
    QWidget* made = MakeLibraryWidget(className, PageParent(parent));
    if (!made) made = MakeQtWidget(className, parent, name);
    if (!made) {
      Note(QStringLiteral("unknown class %1 (object \"%2\")").arg(className, name));
      // The builder goes on with a stand-in, which the failed load deletes with the form.
      made = new QWidget(parent);
    }
    made->setObjectName(name);
    return made;
  }

  QLayout* createLayout(const QString& className, QObject* parent, const QString& name) override {
    QLayout* made = QFormBuilder::createLayout(className, parent, name);
    if (!made) Note(QStringLiteral("unknown layout %1 (object \"%2\")").arg(className, name));
    return made;
  }

 private:
  // A page joins its page control when added, as the builder does with its own pages.
  static QWidget* PageParent(QWidget* parent) {
    const bool pages = qobject_cast<QTabWidget*>(parent) || qobject_cast<QStackedWidget*>(parent) ||
                       qobject_cast<QToolBox*>(parent);
    return pages ? nullptr : parent;
  }

  static QWidget* MakeLibraryWidget(const QString& className, QWidget* parent) {
    if (const TWidgetFactory factory = LibraryFactory(className)) return factory(parent);
    return MakeRegistered(className, parent);
  }

  // One of Qt's own widgets, exactly of the class asked for: the builder would otherwise make
  // the base class of a custom widget it does not know.
  QWidget* MakeQtWidget(const QString& className, QWidget* parent, const QString& name) {
    if (!className.startsWith(u'Q') && className != u"Line") return nullptr;
    QWidget* made = QFormBuilder::createWidget(className, parent, name);
    if (made && className != u"Line" &&
        className != QLatin1String(made->metaObject()->className())) {
      delete made;
      return nullptr;
    }
    return made;
  }

  void Note(const QString& error) {
    if (FError.isEmpty()) FError = error;
  }

  QString FError;
};

// A description read: what the loader found in it and the form builder's document of it.
struct TReadDescription {
  QByteArray Bytes;
  std::vector<TWrittenProperty> Properties;
  std::unique_ptr<DomUI> Document;
};

std::unique_ptr<DomUI> ReadDocument(const QByteArray& bytes, const QString& description) {
  QXmlStreamReader xml(bytes);
  while (!xml.atEnd() && xml.readNext() != QXmlStreamReader::StartElement) {
  }
  auto document = std::make_unique<DomUI>();
  document->read(xml);
  if (xml.hasError())
    Fail(description,
         QStringLiteral("not a well-formed form description (%1)").arg(xml.errorString()));
  return document;
}

// The descriptions read last. Reading a description's text costs as much as building its
// controls, and an application opens the same forms again and again; the builder's document is
// Qt Designer's private class, which the form builder builds from without changing it.
std::shared_ptr<const TReadDescription> ReadOnce(const QByteArray& bytes,
                                                 const QString& description) {
  static std::deque<std::shared_ptr<const TReadDescription>> recent;
  constexpr std::size_t Kept = 8;
  for (const auto& read : recent) {
    if (read->Bytes == bytes) return read;
  }
  auto read = std::make_shared<TReadDescription>();
  read->Properties = TDescriptionScan(bytes, description).Scan();
  read->Document = ReadDocument(bytes, description);
  read->Bytes = bytes;
  recent.push_front(read);
  if (recent.size() > Kept) recent.pop_back();
  return read;
}

QByteArray ReadDescription(const QString& fileName) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly))
    Fail(fileName, QStringLiteral("cannot be read (%1)").arg(file.errorString()));
  if (file.size() > MaxFormDescriptionSize)
    Fail(fileName, QStringLiteral("larger than %1 bytes").arg(MaxFormDescriptionSize));
  // A file that grows while read is cut at the limit and then fails as too large.
  QByteArray bytes = file.read(MaxFormDescriptionSize + 1);
  if (bytes.size() > MaxFormDescriptionSize)
    Fail(fileName, QStringLiteral("larger than %1 bytes").arg(MaxFormDescriptionSize));
  return bytes;
}

// Outside a library form ParentExtKeys would switch off; a form part (a page loaded on its own)
// keeps it on for the form it joins.
void FollowFormExtendedKeys(QWidget* form) {
  if (!qobject_cast<TZForm*>(form->window())) return;
  for (QObject* control : form->findChildren<QObject*>()) {
    if (GetPublishedProperty(control, "ParentExtKeys").toBool())
      SetPublishedProperty(control, "ParentExtKeys", true);
  }
}

// A description sets a container's properties before it makes the container's controls, so the
// container's soft-disabled and enabled states have reached none of them yet.
void HandOnContainerState(QWidget* control) {
  if (GetPublishedProperty(control, "SoftDisabled").toBool())
    SetPublishedProperty(control, "SoftDisabled", true);
  const QVariant enabled = GetPublishedProperty(control, "Enabled");
  if (enabled.isValid() && !enabled.toBool()) SetPublishedProperty(control, "Enabled", false);
}

// uic writes captions with the Qt classes' own setters, which the library's links do not hear
// of; the text a caption link has no default for is the description's.
void TakeDescriptionCaptions(QWidget* form) {
  for (TZCustomCtrlCaption* link : form->findChildren<TZCustomCtrlCaption*>()) {
    if (link->CopyControlCaption() && link->DefCaption().empty())
      link->SetDefCaption(ControlText(link->Control()));
  }
}

// A form designer links a label to its field as the label's buddy.
void TakeBuddiesAsFocusControls(QWidget* form) {
  for (TZLabel* label : form->findChildren<TZLabel*>()) {
    if (label->buddy() && !label->FocusControl()) label->SetFocusControl(label->buddy());
  }
}

void ApplyLanguageLinks(QWidget* form) {
  for (TZLanguageLink* link : form->findChildren<TZLanguageLink*>()) {
    if (!link->IsLinked()) continue;
    link->Changing();
    link->Changed();
  }
}

}  // namespace

void RegisterFormPropertyTypes() {
  static const bool registered = [] {
    QMetaType::registerConverter<QString, std::string>(&QString::toStdString);
    QMetaType::registerConverter<std::string, QString>(&QString::fromStdString);
    return true;
  }();
  (void)registered;
}

void FormLoaded(QWidget* form) {
  HandOnContainerState(form);
  for (QWidget* control : form->findChildren<QWidget*>()) HandOnContainerState(control);
  FollowFormExtendedKeys(form);
  TakeDescriptionCaptions(form);
  TakeBuddiesAsFocusControls(form);
  ApplyLanguageLinks(form);
}

std::unique_ptr<QWidget> LoadForm(const QString& fileName, QWidget* parent) {
  return LoadForm(ReadDescription(fileName), fileName, parent);
}

std::unique_ptr<QWidget> LoadForm(const QByteArray& bytes, const QString& description,
                                  QWidget* parent) {
  if (bytes.size() > MaxFormDescriptionSize)
    Fail(description, QStringLiteral("larger than %1 bytes").arg(MaxFormDescriptionSize));
  const std::shared_ptr<const TReadDescription> read = ReadOnce(bytes, description);
  RegisterFormPropertyTypes();
  TZFormBuilder builder;
  std::unique_ptr<QWidget> form;
  {
    const TComponentLoading loading;
    form.reset(builder.Build(*read->Document, parent));
  }
  if (!builder.Error().isEmpty()) Fail(description, builder.Error());
  if (!form) Fail(description, QStringLiteral("no form in the description"));
  CheckProperties(form.get(), read->Properties, description);
  FormLoaded(form.get());
  return form;
}

}  // namespace zemlo
