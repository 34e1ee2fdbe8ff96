/*
 * Passes the command line to bml::run; once that returns, main ends with status 0.
 */
#include "app/setup.h"

int main(int argc, char** argv) {
  bml::run(argc, argv);
}
