/*
 * Sets the built-in settings, then hands the command line to run::Main.
 */
#include "gantry/constant/constant.h"
#include "gantry/run/run.h"

int main(int argc, char** argv) {
  gantry::constant::Init(GANTRY_NGINX_ROOT);
  return gantry::run::Main(argc, argv);
}
