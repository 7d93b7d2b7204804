#include "application.h"
#include "tform1.h"

#include <QApplication>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    cams::prepareApplication(app);

    TForm1 Form1;
    Form1.show();
    cams::setIconOnceShown(Form1);
    return app.exec();
}
