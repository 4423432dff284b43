// The library's controls a form designer must offer, and what each one is made of.
#pragma once

#include <array>

namespace zemlo::designer_test {

struct TExpectedControl {
  const char* ClassName;
  const char* QtBase;
  bool Container;
  const char* DefaultName;  // the library's name for the first one dropped on a form
};

inline constexpr std::array<TExpectedControl, 12> ExpectedControls{{
    {"zemlo::TZEdit", "QLineEdit", false, "e_10_Ezer_Forintot_Fizetek_1"},
    {"zemlo::TZLabel", "QLabel", false, "l_10_Ezer_Forintot_Fizetek_1"},
    {"zemlo::TZButton", "QPushButton", false, "btn_10_Ezer_Forintot_Fizetek_1"},
    {"zemlo::TZComboBox", "QComboBox", false, "cbox_10_Ezer_Forintot_Fizetek_1"},
    {"zemlo::TZListBox", "QListWidget", false, "lbox_10_Ezer_Forintot_Fizetek_1"},
    {"zemlo::TZPanel", "QFrame", true, "pan_10_Ezer_Forintot_Fizetek_1"},
    {"zemlo::TZGroupBox", "QGroupBox", true, "grp_10_Ezer_Forintot_Fizetek_1"},
    {"zemlo::TZPageControl", "QTabWidget", true, "pctrl_10_Ezer_Forintot_Fizetek_1"},
    {"zemlo::TZTabSheet", "QWidget", true, "_10_Ezer_Forintot_Fizetek_1"},
    {"zemlo::TZTreeView", "QTreeWidget", false, "tree_10_Ezer_Forintot_Fizetek_1"},
    {"zemlo::TZScrollBox", "QScrollArea", true, "scrbox_10_Ezer_Forintot_Fizetek_1"},
    {"zemlo::TZDBGrid", "QTableView", false, "dbgrd_10_Ezer_Forintot_Fizetek_1"},
}};

}  // namespace zemlo::designer_test
