#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>

#include "app/start.h"

int main(int, char** argv) {
  // One arena: the picture threads hold no heaps of freed picture buffers of their own, and the
  // application object can hand all freed memory back (malloc_trim) once rescaling pauses.
  mallopt(M_ARENA_MAX, 1);
  // Standard output may be a pipe whose reader has gone: the console then just loses its lines
  // instead of the program being killed. Started e-books get the default back.
  std::signal(SIGPIPE, SIG_IGN);
  int status = 1;
  try {
    app::Environment environment;
    environment.argv0 = argv[0];
    status = app::start_program(environment);
  } catch (const std::exception& error) {
    std::cerr << error.what() << std::endl;
    status = 1;
  }
  // Worker threads still running end with the program, without waiting for them.
  std::cout.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}
