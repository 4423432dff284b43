// The library's controls a form designer must offer, and what each one is made of.
#pragma once

#include <array>

namespace zemlo::designer_test {

struct TExpectedControl {
  const char* ClassName;
  const char* QtBase;
  bool Container;
  const char* DefaultName;  // the library's name for the first one dropped on a form
  const char* Fronts;       // some of the library's own properties a form designer edits
};

inline constexpr std::array<TExpectedControl, 12> ExpectedControls{{
    {"zemlo::TZEdit", "QLineEdit", false, "e_10_Ezer_Forintot_Fizetek_1",
     "Topic IsRequired IsRecommended EmptyColor SoftDisabled ExtEnabled CharCase2"},
    {"zemlo::TZLabel", "QLabel", false, "l_10_Ezer_Forintot_Fizetek_1",
     "LanguageID DefCaption Topic PrefixColor UseLink"},
    {"zemlo::TZButton", "QPushButton", false, "btn_10_Ezer_Forintot_Fizetek_1",
     "LanguageID DefCaption Topic SoftDisabled ExtEnabled CorelLike"},
    {"zemlo::TZComboBox", "QComboBox", false, "cbox_10_Ezer_Forintot_Fizetek_1",
     "Topic IsRequired SoftDisabled ExtEnabled ReadOnly"},
    {"zemlo::TZListBox", "QListWidget", false, "lbox_10_Ezer_Forintot_Fizetek_1",
     "LanguageID DefaultItems Topic IsRequired SoftDisabled"},
    {"zemlo::TZPanel", "QFrame", true, "pan_10_Ezer_Forintot_Fizetek_1",
     "LanguageID DefCaption Topic SoftDisabled ExtEnabled"},
    {"zemlo::TZGroupBox", "QGroupBox", true, "grp_10_Ezer_Forintot_Fizetek_1",
     "LanguageID DefCaption Topic SoftDisabled ExtEnabled"},
    {"zemlo::TZPageControl", "QTabWidget", true, "pctrl_10_Ezer_Forintot_Fizetek_1",
     "Topic SoftDisabled ExtEnabled ROwnerDraw"},
    {"zemlo::TZTabSheet", "QWidget", true, "_10_Ezer_Forintot_Fizetek_1",
     "LanguageID DefCaption Topic SoftDisabled"},
    {"zemlo::TZTreeView", "QTreeWidget", false, "tree_10_Ezer_Forintot_Fizetek_1",
     "Topic SoftDisabled"},
    {"zemlo::TZScrollBox", "QScrollArea", true, "scrbox_10_Ezer_Forintot_Fizetek_1",
     "SoftDisabled SoftDisabledAutoControl"},
    {"zemlo::TZDBGrid", "QTableView", false, "dbgrd_10_Ezer_Forintot_Fizetek_1",
     "Topic LineNumbers"},
}};

}  // namespace zemlo::designer_test
