#include "app.h"
#include "program_end.h"

int main(int, char**) {
    velmora::end_program(velmora::run());
}
