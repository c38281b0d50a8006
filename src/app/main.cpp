#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream(stderr) << "quenlark: the project window is not built yet; the model and media "
                           "layers are, and scripts/test exercises them.\n";
    return 0;
}
