/*
 * Hands the command line to run and returns its result.
 */
#include "app/startup.h"

int main(int argc, char** argv) { return korvane::app::run(argc, argv); }
