// The floor of camedit-cli's start: a program linked with Qt Core as
// camedit-cli is (so the loader maps and relocates the same libraries),
// which touches one Qt function and ends. camedit_startup_bench --cli pairs
// camedit-cli with it (bench/README.md).

#include <QString>

int main(int argc, char *argv[]) {
    return QString::fromUtf8(argv[argc - 1]).isEmpty() ? 1 : 0;
}
