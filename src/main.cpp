#include "app.h"

int main() {
    return velmora::run();
}
