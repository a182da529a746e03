#include "tk/interp.h"
int main(int, char** argv) {
  tk::Interp interp(argv[0]);
  interp.run_event_loop();
}
