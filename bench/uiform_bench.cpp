// A library form of 200 controls (forms/form200.ui) made from its description at run time by
// the form loader, against the same form's uic-compiled code set up with SetupForm, both with a
// language source that has every text. Forms are made and freed in turn, so a busy moment of the
// machine lands on both; the medians and their ratio are printed.
//
// Then the first form of a process against the later ones: fresh processes of this program
// make the form a number of times, either way, and report the first time and the median of the
// rest. The loader's first form must not cost much more than its later ones (Qt's own loader
// would first load every Designer plugin on the machine), nor more than uic's first.
//
//   uiform_bench [forms of each]
#include <QApplication>
#include <QProcess>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_language_source.h"
#include "ui/uZFormLoader.h"
#include "ui/uZForms.h"
#include "ui/uZLanguageSource.h"
#include "ui_form200.h"

namespace {

using TClock = std::chrono::steady_clock;

const QString FormFile = QStringLiteral(FORM200_UI);

std::unique_ptr<QWidget> Compiled() {
  auto form = std::make_unique<zemlo::TZForm>(nullptr, zemlo::TZForm::TCreateNew());
  Ui::Form200 ui;
  zemlo::SetupForm(ui, form.get());
  return form;
}

std::unique_ptr<QWidget> Loaded() { return zemlo::LoadForm(FormFile); }

// Milliseconds to make the form; it is freed outside the timing.
double TimeMaking(const std::function<std::unique_ptr<QWidget>()>& make) {
  const TClock::time_point start = TClock::now();
  std::unique_ptr<QWidget> form = make();
  const double elapsed = std::chrono::duration<double, std::milli>(TClock::now() - start).count();
  if (form->findChildren<QWidget*>().size() < 200) std::abort();
  return elapsed;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One fresh process's part: the first making, then the median of `later` more. "warm-loader"
// loads after one compiled form has made Qt load its styles and fonts, which the first form of
// a process pays for either way, so what is left is the loader's own first time.
int FirstAndLater(const std::string& way, int later) {
  const auto make = way == "uic" ? Compiled : Loaded;
  if (way == "warm-loader") Compiled();
  const double first = TimeMaking(make);
  std::vector<double> times;
  for (int round = 0; round < later; ++round) times.push_back(TimeMaking(make));
  std::printf("%.3f %.3f\n", first, Median(times));
  return 0;
}

struct TFirstAndLater {
  double First;
  double Later;
};

// The medians over `processes` fresh processes of this program.
TFirstAndLater FreshProcesses(const char* way, int processes) {
  std::vector<double> firsts;
  std::vector<double> laters;
  for (int run = 0; run < processes; ++run) {
    QProcess child;
    child.start(QApplication::applicationFilePath(), {QStringLiteral("--first"), way});
    if (!child.waitForFinished(60000) || child.exitCode() != 0) std::abort();
    double first = 0;
    double later = 0;
    if (std::sscanf(child.readAllStandardOutput().constData(), "%lf %lf", &first, &later) != 2)
      std::abort();
    firsts.push_back(first);
    laters.push_back(later);
  }
  return {Median(firsts), Median(laters)};
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
  QApplication application(argc, argv);
  zemlo::bench::TBenchLanguageSource source(100);
  source.SetLanguageIndex(0);
  if (argc == 3 && std::string(argv[1]) == "--first") return FirstAndLater(argv[2], 20);

  const int rounds = argc > 1 ? std::atoi(argv[1]) : 51;
  // Qt's styles and fonts are loaded by the first form of the process, outside the timing.
  TimeMaking(Compiled);
  TimeMaking(Loaded);
  std::vector<double> compiled;
  std::vector<double> loaded;
  for (int round = 0; round < rounds; ++round) {
    compiled.push_back(TimeMaking(Compiled));
    loaded.push_back(TimeMaking(Loaded));
  }
  const double compiledMedian = Median(compiled);
  const double loadedMedian = Median(loaded);
  std::printf("form of 200 controls, median of %d:\n", rounds);
  std::printf("  uic-compiled code (peer):  %7.3f ms\n", compiledMedian);
  std::printf("  loaded from .ui (ours):    %7.3f ms  (%.2f x the compiled code, goal <= 1.5 x)\n",
              loadedMedian, loadedMedian / compiledMedian);

  std::printf("first form of a fresh process against the later ones, medians of 9 processes:\n");
  const struct {
    const char* Way;
    const char* Title;
  } ways[] = {
      {"uic", "uic-compiled code (peer)"},
      {"loader", "loaded from .ui (ours)"},
      {"warm-loader", "loaded after a compiled form"},
  };
  for (const auto& way : ways) {
    const TFirstAndLater fresh = FreshProcesses(way.Way, 9);
    std::printf("  %-29s first %7.3f ms, later %7.3f ms, %+.3f ms\n", way.Title, fresh.First,
                fresh.Later, fresh.First - fresh.Later);
  }
  std::printf("  (goal: the loader's first at most 20 ms more than its later ones)\n");
  return 0;
}
