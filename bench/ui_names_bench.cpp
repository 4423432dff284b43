// The library's default component names at 1,000, 10,000 and 100,000 buttons of one owner:
// naming the next button ("ZButton1" becomes btn_10_Ezer_Forintot_Fizetek_<N+1>) against, in
// the same run, the naive way: for each candidate number from 1, a scan of the owner's children
// for that name. Beside them: the average cost per button while the owner fills up, against Qt
// alone giving the same names with setObjectName, and the first naming on an owner whose
// buttons Qt named (it builds the owner's index).
#include <QCoreApplication>
#include <QObject>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "ui/uZVclUtils.h"

namespace zemlo::names_bench {

class TZButton : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
};

}  // namespace zemlo::names_bench

namespace {

using zemlo::names_bench::TZButton;
using TClock = std::chrono::steady_clock;

const QString DesignerName = QStringLiteral("ZButton1");
const QString Stem = QStringLiteral("btn") + QString::fromUtf8(zemlo::DefaultNameMarker.data(),
                                                               zemlo::DefaultNameMarker.size());

double MicrosecondsSince(TClock::time_point start) {
  return std::chrono::duration<double, std::micro>(TClock::now() - start).count();
}

// The naive rule: one scan of the children per candidate number.
void NameByScanning(QObject& owner, QObject& button) {
  for (unsigned long long number = 1;; ++number) {
    const QString candidate = Stem + QString::number(number);
    const QObjectList& children = owner.children();
    const bool taken = std::any_of(children.begin(), children.end(), [&](const QObject* child) {
      return child->objectName() == candidate;
    });
    if (!taken) return button.setObjectName(candidate);
  }
}

// Microseconds per naming of a new button on an owner of `count` named ones; the button is made
// before and freed after the clock runs, so the owner stays at `count`.
template <typename TNaming>
double MicrosecondsPerNextNaming(QObject& owner, int repeats, TNaming name) {
  double total = 0;
  for (int r = 0; r < repeats; ++r) {
    const std::unique_ptr<QObject> button(new TZButton(&owner));
    const TClock::time_point start = TClock::now();
    name(*button);
    total += MicrosecondsSince(start);
  }
  return total / repeats;
}

// Microseconds per button while `count` buttons are made on `owner`, each named by `name`.
template <typename TNaming>
double MicrosecondsPerFill(QObject& owner, int count, TNaming name) {
  const TClock::time_point start = TClock::now();
  for (int number = 1; number <= count; ++number) name(*new TZButton(&owner), number);
  return MicrosecondsSince(start) / count;
}

void NameAsDesigned(QObject& button) { zemlo::SetComponentName(&button, DesignerName); }

void MeasureAt(int count, bool withNaive) {
  QObject owner;
  const double fill =
      MicrosecondsPerFill(owner, count, [](QObject& button, int) { NameAsDesigned(button); });
  const double next = MicrosecondsPerNextNaming(owner, 2000, NameAsDesigned);
  const int naiveRepeats = count <= 1000 ? 20 : 1;
  const double naive = withNaive ? MicrosecondsPerNextNaming(
                                       owner, naiveRepeats,
                                       [&owner](QObject& button) { NameByScanning(owner, button); })
                                 : 0;

  // The same names given by Qt alone, so no index exists until the first naming builds it.
  QObject namedBefore;
  const double qtFill = MicrosecondsPerFill(namedBefore, count, [](QObject& button, int number) {
    button.setObjectName(Stem + QString::number(number));
  });
  const double first = MicrosecondsPerNextNaming(namedBefore, 1, NameAsDesigned);

  std::printf("%9d | %10.2f us | %13s | %10.2f us | %10.2f us | %12.0f us\n", count, next,
              withNaive ? qPrintable(QStringLiteral("%1 us").arg(naive, 0, 'f', 0)) : "not run",
              fill, qtFill, first);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  std::printf("%9s | %13s | %13s | %13s | %13s | %15s\n", "buttons", "ours: next", "naive: next",
              "ours: fill", "Qt: fill", "ours: first");
  MeasureAt(1'000, true);
  MeasureAt(10'000, true);
  MeasureAt(100'000, false);
  return EXIT_SUCCESS;
}

#include "ui_names_bench.moc"
