// Pictures of the library's windows on a real X display (Xvfb): a message dialog with three
// buttons and a form showing its translated caption. Each picture is checked where it must be
// right, then written as PNG into the folder given as the first argument.
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/ui/test_language_source.h"
#include "ui/ZRequiredField.h"
#include "ui/uZDBGrids.h"
#include "ui/uZGlobalData.h"
#include "ui/uZLanguageSource.h"
#include "ui/uZMemDataSet.h"
#include "ui/uZStdCtrls.h"

namespace zemlo {
namespace {

// Both counters are shared by every picture function; main prints them and derives the exit code
// from Failed.
int Passed = 0;
int Failed = 0;

// Records a result without stopping, so one run reports as many failures as it can. Callers that
// can't go on write "return Check(false, ...)", which counts the failure and leaves the void
// function in one statement.
void Check(bool ok, const std::string& what) {
  (ok ? Passed : Failed)++;
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
}

// Shows the window and waits until the X server has drawn it.
bool ShowAndPaint(QWidget& window) {
  window.show();
  // Gives up when the window is not exposed within Qt's default timeout, so the caller must not
  // grab the screen after a false result.
  if (!QTest::qWaitForWindowExposed(&window)) return false;
  // repaint draws at once instead of queueing a paint event; processEvents then handles what is
  // still pending before a picture is taken.
  window.repaint();
  QApplication::processEvents();
  return true;
}

QImage GrabScreen() { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); }

// The smallest rectangle around every pixel that differs from the screen's empty background.
QRect DrawnArea(const QImage& screen) {
  // The top left pixel stands for the background, so no window may cover that corner.
  const QRgb background = screen.pixel(0, 0);
  // Starts as a null rectangle, which a union ignores, so the first differing pixel sets the area.
  // A screen of one colour leaves it null.
  QRect area;
  for (int y = 0; y < screen.height(); ++y) {
    for (int x = 0; x < screen.width(); ++x) {
      if (screen.pixel(x, y) != background) area |= QRect(x, y, 1, 1);
    }
  }
  return area;
}

// True when the rectangle's left and right edges are drawn in another colour than the
// dialog's face just outside them, as a button's bevel is.
bool HasDrawnEdges(const QImage& screen, const QRect& rect, QRgb face) {
  // Only the middle row of the rectangle is sampled. The pixel at left - 1 must still have the
  // face colour, which proves that the edge starts exactly at the rectangle and not before it.
  return screen.pixel(rect.left(), rect.center().y()) != face &&
         screen.pixel(rect.right(), rect.center().y()) != face &&
         screen.pixel(rect.left() - 1, rect.center().y()) == face;
}

void MessageDialogPicture(const QDir& folder) {
  TMsgDlgButtons buttons;
  buttons.set(mbYes).set(mbNo).set(mbCancel);
  const std::unique_ptr<TMessageForm> dialog(CreateMessageDialog(
      nullptr, "Save the changes to the servers file before the launcher closes?", mtConfirmation,
      "", mbYes, buttons));
  if (!ShowAndPaint(*dialog)) return Check(false, "the message dialog is shown");
  const QImage screen = GrabScreen();
  const QRect drawn = DrawnArea(screen);
  const QPoint screenCentre(screen.width() / 2, screen.height() / 2);
  // One pixel of tolerance is needed because QRect::center rounds down. On a screen 1024 wide, a
  // dialog 300 wide at x 362 ends at 661 and has its centre at 511, while the screen's is 512.
  Check(std::abs(drawn.center().x() - screenCentre.x()) <= 1 &&
            std::abs(drawn.center().y() - screenCentre.y()) <= 1,
        "the message dialog is centred on the screen");
  Check(drawn.size() == dialog->size(), "the drawn dialog has the dialog's size");

  // Sampled two pixels in from the dialog's bottom left corner, past the outermost edge pixels;
  // the button edges are compared with this colour.
  const QRgb face = screen.pixel(drawn.left() + 2, drawn.bottom() - 2);
  std::vector<QRect> rects;
  for (const char* name : {"Yes", "No", "Cancel"}) {
    // The buttons are found by object name, so the names in this list must match those the dialog
    // gives them.
    const auto* button = dialog->findChild<QPushButton*>(name);
    if (!button) return Check(false, std::string("the button ") + name + " exists");
    // Global coordinates are needed because the rectangles are compared with a grab of the whole
    // screen.
    rects.emplace_back(button->mapToGlobal(QPoint(0, 0)), button->size());
  }
  bool oneRow = true;
  for (const QRect& rect : rects) {
    // Every button is measured against the first one. Once a condition fails, the && skips the
    // pixel tests for the remaining buttons.
    oneRow = oneRow && rect.top() == rects.front().top() && rect.size() == rects.front().size() &&
             HasDrawnEdges(screen, rect, face);
  }
  Check(oneRow, "the three buttons lie in one row, of equal width, drawn where they are");
  // QRect::right is the last column inside the rectangle, so a strict comparison means that
  // neighbours share no column.
  Check(rects[0].right() < rects[1].left() && rects[1].right() < rects[2].left(),
        "the buttons follow in kind order, left to right");
  Check(screen.copy(drawn).save(folder.filePath("message-dialog.png")),
        "message-dialog.png is written");
}

// Xvfb runs without a window manager, so no window has a title bar of its own: the picture
// draws one above the form with the form's title, as a window manager would.
QImage WithTitleBar(QWidget& form) {
  // grab renders the form itself and not the screen, so nothing around the form or over it gets
  // into the picture.
  const QImage client = form.grab().toImage();
  constexpr int titleHeight = 26;
  // A new QImage has undefined pixels. No fill is needed because the title bar and the client
  // image together cover the whole area.
  QImage picture(client.width(), client.height() + titleHeight, QImage::Format_RGB32);
  QPainter painter(&picture);
  const QRect titleBar(0, 0, client.width(), titleHeight);
  painter.fillRect(titleBar, form.palette().color(QPalette::Highlight));
  painter.setPen(form.palette().color(QPalette::HighlightedText));
  QFont bold = form.font();
  bold.setBold(true);
  painter.setFont(bold);
  painter.drawText(titleBar.adjusted(8, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft,
                   form.windowTitle());
  painter.drawImage(0, titleHeight, client);
  return picture;
}

void FormCaptionPicture(const QDir& folder) {
  // Declared before the form so that it outlives it.
  testing::TMemoryLanguageSource source({{4711, "Kundenliste"}});
  TZForm form;
  form.resize(420, 160);
  auto* label = new QLabel("Die Kunden des Servers erscheinen hier.", &form);
  label->move(16, 16);
  form.SetCaptionPrefix(" [Test]");
  form.Language()->SetDefCaption("Customer list");
  form.Language()->SetLanguageID(4711);
  // The caption's default text and its ID are set before the language changes, so this check
  // covers a form that already exists when the switch comes.
  source.SetLanguageIndex(1);
  // The prefix is expected behind the text, and the default "Customer list" must be gone.
  const QString expected = QStringLiteral("Kundenliste [Test]");
  Check(form.windowTitle() == expected,
        "the form's caption is the translated text with the prefix: \"" +
            form.windowTitle().toStdString() + "\"");
  if (!ShowAndPaint(form)) return Check(false, "the form is shown");
  const QImage picture = WithTitleBar(form);
  // Taken near the top right corner, away from the text, which is aligned left and centred
  // vertically.
  const QRgb barColour = picture.pixel(picture.width() - 2, 2);
  int textPixels = 0;
  // Row 13 is the middle of the 26 pixel bar. Each pixel there that differs from the bar's colour
  // adds one.
  for (int x = 0; x < picture.width(); ++x) textPixels += picture.pixel(x, 13) != barColour;
  Check(textPixels > 0, "the title bar shows the caption's text");
  Check(picture.save(folder.filePath("form-caption.png")), "form-caption.png is written");
}

// A labelled edit at a row of the form; the label is the edit's focus control.
TZEdit* LabelledEdit(QWidget* parent, const QString& caption, int row) {
  auto* label = new TZLabel(caption, parent);
  // Rows are 32 pixels apart: row 0 lies at y 20, row 1 at 52 and row 2 at 84, measured from the
  // parent's top.
  label->setGeometry(16, 20 + row * 32, 110, 21);
  auto* edit = new TZEdit(parent);
  edit->setGeometry(130, 20 + row * 32, 200, 21);
  label->SetFocusControl(edit);
  edit->Highlite()->SetEnabled(true);
  return edit;
}

// The colour inside an edit, away from its frame and its text.
QColor FaceOf(const QImage& picture, const QWidget* form, const QWidget* edit) {
  // For an edit 200 by 21 this is the point (188, 10). The texts used here are short and start at
  // the left, so they do not reach it.
  const QPoint inside = edit->mapTo(form, QPoint(edit->width() - 12, edit->height() / 2));
  return QColor(picture.pixel(inside));
}

void RequiredFieldsPicture(const QDir& folder) {
  TZForm form(nullptr, TZForm::TCreateNew());
  form.setWindowTitle("Customer");
  form.resize(360, 250);
  TZEdit* name = LabelledEdit(&form, "&Name:", 0);
  name->Required()->SetRequired(true);
  TZEdit* phone = LabelledEdit(&form, "&Phone:", 1);
  phone->Required()->SetRecommended(true);
  TZEdit* city = LabelledEdit(&form, "&City:", 2);
  city->setText("Szeged");
  auto* group = new TZGroupBox(&form);
  group->SetTitle("Invoice address");
  group->setGeometry(8, 118, 344, 120);
  // The group is the parent here, so the rows count from 0 again inside it.
  TZEdit* street = LabelledEdit(group, "Street:", 0);
  street->setText("Fő utca 1.");
  TZEdit* zip = LabelledEdit(group, "Postcode:", 1);
  zip->Required()->SetRequired(true);
  // The postcode edit is both empty and required, so this also tests precedence: the soft-disabled
  // look must win over the required colour.
  group->SetSoftDisabled(true);
  if (!ShowAndPaint(form)) return Check(false, "the form is shown");
  // Without a window manager nothing else activates the form, and a widget has keyboard focus only
  // in the active window. The repaint after setFocus brings the focused look into the grab.
  QApplication::setActiveWindow(&form);
  city->setFocus();
  form.repaint();
  QApplication::processEvents();
  const QImage picture = form.grab().toImage();
  const QColor window = form.palette().color(QPalette::Base);
  const QColor buttonFace = form.palette().color(QPalette::Button);
  Check(FaceOf(picture, &form, name) == QColor(255, 176, 176),
        "the empty required edit is drawn in 255,176,176");
  Check(FaceOf(picture, &form, phone) == QColor(251, 220, 140),
        "the empty recommended edit is drawn in 251,220,140");
  Check(FaceOf(picture, &form, city) == window, "the filled edit is drawn in the window colour");
  Check(FaceOf(picture, &form, street) == buttonFace && FaceOf(picture, &form, zip) == buttonFace,
        "the soft-disabled group's edits, the required one too, are drawn in the button face");
  // The label is reached through the edit's highlight object, which also shows that
  // SetFocusControl in LabelledEdit linked the two.
  const auto* cityLabel = qobject_cast<const TZLabel*>(city->Highlite()->Control());
  int bluePixels = 0;
  const QRect labelRect(cityLabel->mapTo(&form, QPoint(0, 0)), cityLabel->size());
  for (int y = labelRect.top(); y <= labelRect.bottom(); ++y) {
    for (int x = labelRect.left(); x <= labelRect.right(); ++x) {
      const QColor pixel(picture.pixel(x, y));
      // The comparison adds 0 or 1. The limits leave out black text, grey faces and pale smoothed
      // edges: (0, 0, 255) counts, (128, 128, 255) does not.
      bluePixels += pixel.blue() > 150 && pixel.red() < 100 && pixel.green() < 100;
    }
  }
  Check(bluePixels > 20, "the focused edit's label is drawn in blue");
  Check(WithTitleBar(form).save(folder.filePath("required-fields.png")),
        "required-fields.png is written");
}

// A memory table of customers with an index per sort order of its name.
class TCustomers : public TZMemTable {
 public:
  explicit TCustomers(int count) {
    // The fields and both indexes are defined before Open, and the rows are appended afterwards.
    FieldDefs().Add("ID", ftInteger);
    FieldDefs().Add("Name", ftString, 30);
    IndexDefs().Add("NameUp", "Name");
    IndexDefs().Add("NameDown", "Name", IndexOptions({ixDescending}));
    Open();
    static const char* const Names[] = {"Kovács", "Szabó", "Tóth", "Varga", "Horváth"};
    for (int id = 1; id <= count; ++id) {
      Append();
      FieldByName("ID")->SetAsInteger(id);
      // The number keeps the names distinct although only five surnames rotate: ID 1 becomes
      // "Szabó 1", ID 5 "Kovács 5" and ID 6 "Szabó 6".
      FieldByName("Name")->SetAsString(std::string(Names[id % 5]) + " " + std::to_string(id));
      Post();
    }
    // Appending leaves the table on the last new row, so it is moved back to the start.
    First();
  }
};

// The number of dark pixels in a rectangle of the picture: drawn text or an arrow.
int DarkPixels(const QImage& picture, const QRect& rect) {
  int dark = 0;
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    for (int x = rect.left(); x <= rect.right(); ++x) dark += qGray(picture.pixel(x, y)) < 100;
  }
  return dark;
}

void SortedGridPicture(const QDir& folder) {
  // The count has four digits on purpose; the width check at the end relies on it.
  TCustomers customers(1234);
  TDataSource source(&customers);
  TZForm form(nullptr, TZForm::TCreateNew());
  form.setWindowTitle("Customers");
  form.resize(420, 300);
  auto* grid = new TZDBGrid(&form);
  grid->setGeometry(8, 8, 404, 284);
  grid->SetLineNumbers(true);
  grid->SetLineNumbersTotal(true);
  grid->AddColumn("ID")->SetWidth(70);
  grid->AddColumn("Name")->SetWidth(200);
  // The grid reports the wanted order and this handler does the sorting by choosing an index. A
  // click on the ID title leaves the index as it is. First puts the table on the top row of the
  // new order, which the cell comparison below needs. The captured table is declared before the
  // form and so outlives the grid.
  grid->OnSortChange = [&](QObject*, int column, TSortType order, bool&) {
    if (column == 1) customers.SetIndexName(order == stDescendent ? "NameDown" : "NameUp");
    customers.First();
  };
  grid->SetDataSource(&source);
  if (!ShowAndPaint(form)) return Check(false, "the grid's form is shown");
  QHeaderView* titles = grid->horizontalHeader();
  // Twenty pixels into the section, clear of its border, where a press would start a resize
  // instead of a click.
  const QPoint nameTitle(titles->sectionViewportPosition(1) + 20, titles->height() / 2);
  for (int click = 0; click < 2; ++click)
    QTest::mouseClick(titles->viewport(), Qt::LeftButton, {}, nameTitle);
  Check(grid->SortColumn() == 1 && grid->SortType() == stDescendent,
        "two clicks on the Name title sort it descending");
  // A strict comparison is possible because no two names are equal.
  Check(grid->CellText(0, 1) > grid->CellText(1, 1), "the first rows come in descending order");
  QApplication::setActiveWindow(&form);
  grid->setFocus();
  form.repaint();
  QApplication::processEvents();
  const QImage picture = form.grab().toImage();

  const QPoint titlesAt = titles->mapTo(&form, QPoint(0, 0));
  const int arrowSize = titles->height() - 2;
  // Gives a strip as wide as the arrow that starts fromRight pixels before the section's last
  // column. With a title 21 high the arrow size is 19; for a section covering columns 0 to 199 the
  // strip runs from 180 to 198. The last column stays outside, so a dividing line there is not
  // counted as dark.
  const auto titleArea = [&](int column, int fromRight) {
    const int right =
        titlesAt.x() + titles->sectionViewportPosition(column) + titles->sectionSize(column) - 1;
    return QRect(right - fromRight, titlesAt.y(), arrowSize, titles->height());
  };
  Check(DarkPixels(picture, titleArea(1, arrowSize)) > 10,
        "the sort arrow is drawn at the right end of the Name title");
  // The same strip on the other title must hold no dark pixel at all, which shows that the pixels
  // found above belong to the arrow and not to the title's usual drawing.
  Check(DarkPixels(picture, titleArea(0, arrowSize)) == 0,
        "the ID title, not the sort column, has no arrow");
  QHeaderView* indicator = grid->verticalHeader();
  const QPoint indicatorAt = indicator->mapTo(&form, QPoint(0, 0));
  const QRect firstNumber(indicatorAt.x(), indicatorAt.y(), indicator->width(),
                          indicator->sectionSize(0));
  Check(grid->LineNumberText(0) == "1" && DarkPixels(picture, firstNumber) > 5,
        "the first row's number is drawn in the indicator column");
  // The expected width is measured in the grid's own font, so the check does not depend on which
  // font is installed.
  Check(grid->RecordCountText() == "1234" &&
            grid->IndicatorNumbersWidth() == grid->fontMetrics().horizontalAdvance("0000"),
        "the indicator column is widened by four digits for 1234 records");
  Check(WithTitleBar(form).save(folder.filePath("grid-sorted.png")), "grid-sorted.png is written");
}

}  // namespace
}  // namespace zemlo

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  // Without an argument the pictures go into the current folder.
  const QDir folder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath());
  // Created after QApplication and kept until main ends, so it is there for all four pictures.
  zemlo::TApplication library;
  zemlo::MessageDialogPicture(folder);
  zemlo::FormCaptionPicture(folder);
  zemlo::RequiredFieldsPicture(folder);
  zemlo::SortedGridPicture(folder);
  std::printf("%d passed, %d failed\n", zemlo::Passed, zemlo::Failed);
  // A picture function that left early has counted a failure, so skipped checks cannot end in exit
  // code 0.
  return zemlo::Failed == 0 ? 0 : 1;
}
