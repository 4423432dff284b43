// The flat, Qt-typed faces of what a library control keeps in its own types: the identifier and
// default text of its language link, its help topic, its required field's state and colours,
// and its colours. A form designer shows and edits these, and a form description sets them:
// Qt Designer cannot show a std::string, hides a control's sub-objects and shows a TColor as a
// bare number. The controls publish them beside their model, which stays as it is.
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <string>

#include "ui/base/controls.h"

namespace zemlo {

// The help topic, kept as the library's text and published as a QString.
class TZTopicFront {
 public:
  const std::string& Topic() const noexcept { return FTopic; }
  QString TopicText() const { return QString::fromStdString(FTopic); }
  void SetTopicText(const QString& topic) { FTopic = topic.toStdString(); }

 private:
  std::string FTopic;
};

// The colour of a caption's accelerator character.
class TZPrefixColorFront {
 public:
  TColor PrefixColor() const noexcept { return FPrefixColor; }
  QColor PrefixColorFront() const { return ColorToQColor(FPrefixColor); }
  void SetPrefixColorFront(const QColor& color) { FPrefixColor = QColorToColor(color); }

 private:
  TColor FPrefixColor = clRed;
};

// The identifier of the control's language link (its Language()).
template <class TControl>
class TZLanguageFront {
 public:
  int LanguageID() const { return Self().Language()->LanguageID(); }
  void SetLanguageID(int id) { Self().Language()->SetLanguageID(id); }

 protected:
  const TControl& Self() const { return static_cast<const TControl&>(*this); }
};

// The identifier and default text of a caption link.
template <class TControl>
class TZCaptionFront : public TZLanguageFront<TControl> {
 public:
  QString DefCaption() const {
    return QString::fromStdString(this->Self().Language()->DefCaption());
  }
  void SetDefCaption(const QString& text) {
    this->Self().Language()->SetDefCaption(text.toStdString());
  }
};

// The identifier and default items of a list's strings link.
template <class TControl>
class TZStringsFront : public TZLanguageFront<TControl> {
 public:
  QStringList DefaultItems() const { return this->Self().Language()->DefaultItemList(); }
  void SetDefaultItems(const QStringList& items) {
    this->Self().Language()->SetDefaultItemList(items);
  }
};

// Whether the control's highlight (its Highlite()) marks its label while it has the focus.
template <class TControl>
class TZHighliteFront {
 public:
  bool HighliteEnabled() const { return Self().Highlite()->Enabled(); }
  void SetHighliteEnabled(bool enabled) { Self().Highlite()->SetEnabled(enabled); }

 private:
  const TControl& Self() const { return static_cast<const TControl&>(*this); }
};

// The state and colours of the control's required field (its Required()).
template <class TControl>
class TZRequiredFront {
 public:
  bool IsRequired() const { return Field().Required(); }
  void SetIsRequired(bool required) { Field().SetRequired(required); }
  bool IsRecommended() const { return Field().Recommended(); }
  void SetIsRecommended(bool recommended) { Field().SetRecommended(recommended); }
  QColor EmptyColorFront() const { return ColorToQColor(Field().EmptyColor()); }
  void SetEmptyColorFront(const QColor& color) { Field().SetEmptyColor(QColorToColor(color)); }
  QColor RecommendedColorFront() const { return ColorToQColor(Field().RecommendedColor()); }
  void SetRecommendedColorFront(const QColor& color) {
    Field().SetRecommendedColor(QColorToColor(color));
  }
  QColor NonEmptyColorFront() const { return ColorToQColor(Field().NonEmptyColor()); }
  void SetNonEmptyColorFront(const QColor& color) {
    Field().SetNonEmptyColor(QColorToColor(color));
  }

 private:
  const TControl& Self() const { return static_cast<const TControl&>(*this); }
  auto& Field() const { return *Self().Required(); }
};

}  // namespace zemlo
