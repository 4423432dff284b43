// What the fuzz targets that drive Qt widgets share: one application on the offscreen platform
// for the process, whose modal boxes are answered as soon as they show.
#pragma once

#include <QApplication>
#include <QDialog>

namespace zemlo::fuzzing {

class TModalAnswerer : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* dialog = qobject_cast<QDialog*>(watched);
    if (event->type() == QEvent::Show && dialog && dialog->isModal())
      QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
    return false;
  }
};

// Called once from LLVMFuzzerInitialize. The application gets arguments of its own: Qt would
// take its options out of the fuzzer's.
inline void StartOffscreenApplication(const char* programName) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argumentCount = 1;
  static char* arguments[] = {const_cast<char*>(programName), nullptr};
  static QApplication application(argumentCount, arguments);
  static TModalAnswerer answerer;
  application.installEventFilter(&answerer);
}

}  // namespace zemlo::fuzzing
