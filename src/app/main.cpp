/*
 * Passes the command line to velmora::run() and ends with its status.
 */
#include "app.h"
#include "program_end.h"

int main(int argc, char** argv) {
    velmora::end_program(velmora::run(argc, argv));
}
