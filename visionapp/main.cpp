/*
 * Passes the command line on; RunOcelix's result becomes the exit status.
 */
#include "ProgramEntry.h"

int main(int argc, char** argv) { return RunOcelix(argc, argv); }
