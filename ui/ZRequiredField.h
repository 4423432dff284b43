// Required and recommended input fields: an input control that must (or should) be filled in
// shows it in its colour while empty, and a required one beeps when the user leaves it empty.
// A field's colours follow the library-wide shared colours until the field is given its own.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <vector>

#include "ui/base/controls.h"

namespace zemlo {

// The colours after construction and of the shared colours when first used.
inline constexpr TColor DefaultEmptyColor = 0x00B0B0FF;
inline constexpr TColor DefaultRecommendedColor = 0x008CDCFB;
inline constexpr TColor DefaultNonEmptyColor = clWindow;

// The required state of one input control, owned by it (its QObject parent).
class TZCustomRequiredField : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool Required READ Required WRITE SetRequired)
  Q_PROPERTY(bool Recommended READ Recommended WRITE SetRecommended)
  Q_PROPERTY(bool BeepOnEmpty READ BeepOnEmpty WRITE SetBeepOnEmpty)
 public:
  explicit TZCustomRequiredField(QWidget* control);
  ~TZCustomRequiredField() override;

  QWidget* Control() const noexcept { return FControl; }
  bool Required() const noexcept { return FRequired; }
  void SetRequired(bool required);
  bool Recommended() const noexcept { return FRecommended; }
  void SetRecommended(bool recommended);
  bool BeepOnEmpty() const noexcept { return FBeepOnEmpty; }
  void SetBeepOnEmpty(bool beep) noexcept { FBeepOnEmpty = beep; }
  // The empty state last applied.
  bool Empty() const noexcept { return FEmpty; }
  // True once the field is in the library-wide list of required fields.
  bool Registered() const noexcept { return FRegistered; }

  virtual bool IsEmpty() const = 0;
  // Stores the empty state and shows it; nothing while the control is soft-disabled, whose
  // state is applied again when soft disabling ends.
  void ApplyState(bool empty);
  // The control's text or selection changed: applies IsEmpty() to a required or recommended
  // field.
  void Refresh();
  // The control loses the focus: a required field left empty beeps.
  void ExitCheck() const;
  virtual void Assign(const TZCustomRequiredField* other);

 protected:
  bool ControlSoftDisabled() const;
  // Shows the empty state just stored.
  virtual void ShowState() {}

 private:
  void UpdateState();
  void Register();

  QPointer<QWidget> FControl;
  bool FRequired = false;
  bool FRecommended = false;
  bool FBeepOnEmpty = true;
  bool FEmpty = false;
  bool FRegistered = false;
};

class TZCustomColoredRequiredField : public TZCustomRequiredField {
  Q_OBJECT
 public:
  explicit TZCustomColoredRequiredField(QWidget* control);
  ~TZCustomColoredRequiredField() override;

  TColor EmptyColor() const noexcept { return FEmptyColor; }
  void SetEmptyColor(TColor color);
  TColor RecommendedColor() const noexcept { return FRecommendedColor; }
  void SetRecommendedColor(TColor color);
  TColor NonEmptyColor() const noexcept { return FNonEmptyColor; }
  void SetNonEmptyColor(TColor color);
  // On: the field joins the shared colours and takes them; off: it keeps its own.
  bool UseGlobalColors() const noexcept { return FUseGlobalColors; }
  void SetUseGlobalColors(bool use);

  void Assign(const TZCustomRequiredField* other) override;
  // The colour the field's state shows.
  TColor StateColor() const noexcept { return StateSlot(); }

 protected:
  // Writes the colour to the control: its published Color, or its background.
  virtual void SetControlColor(TColor color);
  void ShowState() override { SetControlColor(StateColor()); }

 private:
  const TColor& StateSlot() const noexcept;
  void SetColor(TColor& field, TColor color, TColor shared);

  TColor FEmptyColor = DefaultEmptyColor;
  TColor FRecommendedColor = DefaultRecommendedColor;
  TColor FNonEmptyColor = DefaultNonEmptyColor;
  bool FUseGlobalColors = false;
};

class TZColoredRequiredField : public TZCustomColoredRequiredField {
  Q_OBJECT
  Q_PROPERTY(zemlo::TColor EmptyColor READ EmptyColor WRITE SetEmptyColor)
  Q_PROPERTY(zemlo::TColor RecommendedColor READ RecommendedColor WRITE SetRecommendedColor)
  Q_PROPERTY(zemlo::TColor NonEmptyColor READ NonEmptyColor WRITE SetNonEmptyColor)
  Q_PROPERTY(bool UseGlobalColors READ UseGlobalColors WRITE SetUseGlobalColors)
  Q_PROPERTY(zemlo::TColor GlobalEmptyColor READ GlobalEmptyColor WRITE SetGlobalEmptyColor)
  Q_PROPERTY(zemlo::TColor GlobalRecommendedColor READ GlobalRecommendedColor WRITE
                 SetGlobalRecommendedColor)
  Q_PROPERTY(
      zemlo::TColor GlobalNonEmptyColor READ GlobalNonEmptyColor WRITE SetGlobalNonEmptyColor)
 public:
  using TZCustomColoredRequiredField::TZCustomColoredRequiredField;

  // The shared colours, read and written through any field.
  TColor GlobalEmptyColor() const;
  void SetGlobalEmptyColor(TColor color);
  TColor GlobalRecommendedColor() const;
  void SetGlobalRecommendedColor(TColor color);
  TColor GlobalNonEmptyColor() const;
  void SetGlobalNonEmptyColor(TColor color);
};

// Empty while the line edit's or the combo box's text is.
class TZEditRequiredField : public TZColoredRequiredField {
  Q_OBJECT
 public:
  using TZColoredRequiredField::TZColoredRequiredField;
  bool IsEmpty() const override;
};

class TZComboBoxRequiredField : public TZColoredRequiredField {
  Q_OBJECT
 public:
  using TZColoredRequiredField::TZColoredRequiredField;
  bool IsEmpty() const override;
};

// Empty while nothing is selected (with multiple selection) or there is no current item.
class TZListBoxRequiredField : public TZColoredRequiredField {
  Q_OBJECT
 public:
  using TZColoredRequiredField::TZColoredRequiredField;
  bool IsEmpty() const override;
};

// The shared colours and the fields that follow them. Writing a colour that changes hands all
// three colours to every following field.
class TZGlobalColorUsers {
 public:
  TColor EmptyColor() const noexcept { return FEmptyColor; }
  void SetEmptyColor(TColor color);
  TColor RecommendedColor() const noexcept { return FRecommendedColor; }
  void SetRecommendedColor(TColor color);
  TColor NonEmptyColor() const noexcept { return FNonEmptyColor; }
  void SetNonEmptyColor(TColor color);

  void Add(TZCustomColoredRequiredField* field);
  void Remove(TZCustomColoredRequiredField* field) noexcept;
  const std::vector<TZCustomColoredRequiredField*>& Users() const noexcept { return FUsers; }
  // Gives the shared colours to one field.
  void ApplyTo(TZCustomColoredRequiredField& field) const;

 private:
  void SetColor(TColor& shared, TColor color);

  TColor FEmptyColor = DefaultEmptyColor;
  TColor FRecommendedColor = DefaultRecommendedColor;
  TColor FNonEmptyColor = DefaultNonEmptyColor;
  std::vector<TZCustomColoredRequiredField*> FUsers;
};

// The shared colours, made on first use.
TZGlobalColorUsers& GlobalColorUsers();
// Every field that has been made required or recommended and still exists.
std::vector<TZCustomRequiredField*> RequiredFields();

// Shut-down: frees the shared colours and the list of required fields, when they were made.
// Fields that outlive it leave nothing behind.
void FinalizeRequiredField() noexcept;

}  // namespace zemlo
