/*
 * Parses the arguments, runs the command and ends the program with its status; bad arguments print
 * the reason and the usage on standard error.
 */
#include "cli_arguments.h"
#include "cli_console.h"
#include "cli_run.h"
#include "program_end.h"

#include <QCoreApplication>

// velmora-cli: the window's exports from a terminal or a script.
int main(int argc, char** argv) {
    // Kept outside the block, whose end destroys the application before end_program() is called.
    int status = 0;
    {
        QCoreApplication application(argc, argv);
        const velmora::Result<velmora::cli::Arguments> arguments =
            velmora::cli::parse_arguments(application.arguments().mid(1));
        if (!arguments) {
            velmora::cli::write_text(velmora::cli::Stream::Error,
                                     arguments.error() + QStringLiteral("\n\n") + velmora::cli::usage_text());
            status = velmora::cli::EXIT_BAD_ARGUMENTS;
        } else {
            status = velmora::cli::run(arguments.value());
        }
    }
    velmora::end_program(status);
}
