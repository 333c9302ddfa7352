// The floor for a windowed start: a Qt Widgets program that shows one empty window of the main
// window's size and waits.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.setFixedSize(257, 441);
    window.show();
    return application.exec();
}
