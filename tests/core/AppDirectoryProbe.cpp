// Prints the application directory as a program outside the build tree sees it.
#include "core/AppDirectory.h"

#include <cstdio>

int main() {
    std::puts(qPrintable(quillon::applicationDirectory()));
    return 0;
}
