// The bare Qt side of bench/startup_window.sh: a QMainWindow with a
// QWebEngineView showing the HTML file given (the demo form's page), shown,
// and "ready" on standard output with the milliseconds since the process
// began once the view has loaded the page; then it ends. Not a Google
// Benchmark program: the script times it from the outside, as it times the
// program itself.
#include <QApplication>
#include <QFile>
#include <QMainWindow>
#include <QTimer>
#include <QUrl>
#include <QWebEngineView>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>

namespace {

// Milliseconds since the process began (its start time in /proc).
double SinceStart() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Field 22 (start time in clock ticks since boot) counts from after the
  // command's closing parenthesis.
  std::size_t pos = text.rfind(')');
  for (int field = 2; field < 22 && pos != std::string::npos; ++field) pos = text.find(' ', pos + 1);
  const double startTicks = pos == std::string::npos ? 0 : std::stod(text.substr(pos + 1));
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return (now.tv_sec + now.tv_nsec / 1e9) * 1000.0 - startTicks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PAGE.html\n", argv[0]);
    return 2;
  }
  QApplication app(argc, argv);
  QFile file(QString::fromLocal8Bit(argv[1]));
  if (!file.open(QIODevice::ReadOnly)) return 1;
  const QString html = QString::fromUtf8(file.readAll());
  QMainWindow window;
  auto* view = new QWebEngineView(&window);
  window.setCentralWidget(view);
  window.resize(1024, 768);
  QObject::connect(view, &QWebEngineView::loadFinished, [&](bool Ok) {
    std::printf("%s %.0f\n", Ok ? "ready" : "failed", SinceStart());
    std::fflush(stdout);
    QTimer::singleShot(0, &app, [&] { app.exit(Ok ? 0 : 1); });
  });
  window.show();
  view->setHtml(html, QUrl("http://127.0.0.1/"));
  return app.exec();
}
