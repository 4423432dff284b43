// Writes what the X display shows, or a rectangle of it, as an image file whose format the
// name's suffix picks: PPM for the end-to-end tests on a virtual display, which read it without
// an image library, PNG for the pictures in the docs.
//
//   screen_grab FILE [X Y WIDTH HEIGHT]
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

int main(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  if (argc != 2 && argc != 6) return 2;
  QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
  if (argc == 6) {
    screen = screen.copy(QString(argv[2]).toInt(), QString(argv[3]).toInt(),
                         QString(argv[4]).toInt(), QString(argv[5]).toInt());
  }
  return screen.convertToFormat(QImage::Format_RGB888).save(QString::fromLocal8Bit(argv[1])) ? 0
                                                                                             : 1;
}
