// Writes what the X display shows as a binary PPM image, which the demo's end-to-end test
// reads without an image library.
//
//   screen_grab FILE.ppm
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

int main(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  if (argc < 2) return 2;
  const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
  return screen.convertToFormat(QImage::Format_RGB888).save(QString::fromLocal8Bit(argv[1]), "PPM")
             ? 0
             : 1;
}
