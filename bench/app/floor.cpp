// bench_app_floor: the floor of the start-up and memory figures. The least a
// Qt Widgets program with a window like ours does: a QMainWindow of the same
// size with a toolbar of six labelled buttons and a status line, whose middle
// paints a white page once. Runs until it is closed.
#include <QApplication>
#include <QMainWindow>
#include <QPainter>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>

namespace {

class Page : public QWidget {
  protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::white); }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Floor"));
    QToolBar* bar = window.addToolBar(QStringLiteral("Toolbar"));
    bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    const QStyle::StandardPixmap icons[] = {QStyle::SP_FileIcon,     QStyle::SP_TrashIcon,
                                            QStyle::SP_DirIcon,      QStyle::SP_ArrowBack,
                                            QStyle::SP_ArrowForward, QStyle::SP_BrowserReload};
    const char* labels[] = {"New", "Delete", "Board", "Back", "Forward", "Reload"};
    for (int i = 0; i < 6; ++i) bar->addAction(app.style()->standardIcon(icons[i]), labels[i]);
    window.setCentralWidget(new Page);
    window.statusBar()->showMessage(QStringLiteral("Floor"));
    window.setGeometry(140, 140, 560, 520);
    window.show();
    return app.exec();
}
